// One Maildir per user under a root directory: <root>/<user>/{tmp,new,cur}. A message is
// written to tmp/, flushed to the disk, renamed into new/ and the directory flushed, so that a
// message once acknowledged survives a crash or a power cut. Messages found in cur/ (moved there
// by another reader) are served as well; the drop itself never moves them.
#pragma once

#include <string>

#include "maildrop/mail_store.h"

namespace plx::maildrop {

class MaildirStore : public MailStore {
 public:
  // `root` is made (mode 0700) when missing; throws MailDropError when that fails.
  explicit MaildirStore(std::string root);

  void deliver(const std::vector<std::string>& users, std::string_view message) override;
  // Oldest first, by file name: the drop's names start with the time of delivery.
  std::vector<StoredMessage> list(const std::string& user) override;
  std::string read(const std::string& user, const std::string& key) override;
  void remove(const std::string& user, const std::string& key) override;

 private:
  void deliver_one(const std::string& user, std::string_view message);
  std::string unique_name();

  std::string root_;
  std::string host_;  // the host name part of new file names
  unsigned long long counter_ = 0;
};

}  // namespace plx::maildrop
