// The mail drop beside a private Postfix and Dovecot, for the figures that compare them: the
// same user on both (the drop's "bob", RealMailServers::kBob), whose password (kPassword) both
// keep as a yescrypt hash made by the drop, and mailboxes on the same file system.
#pragma once

#include <memory>
#include <string>

#include "bench/figures.h"
#include "testing/mail/real_mail_servers.h"
#include "testing/maildrop/running_drop.h"
#include "testing/maildrop/test_directory.h"

namespace plx::bench {

struct DropBeside {
  // Null, with the reason in `why`, when Postfix and Dovecot cannot start here.
  static std::unique_ptr<DropBeside> start(std::string& why);

  std::unique_ptr<test::RealMailServers> servers;
  maildrop::test::TestDirectory directory;
  std::unique_ptr<maildrop::test::RunningDrop> drop;
};

// The row of a figure that could not be measured, saying why.
Figure not_measured(const std::string& measure, const std::string& why, Figure goal);

}  // namespace plx::bench
