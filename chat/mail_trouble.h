// What parlix-chat says of a mail request that failed, and whether it tries again: the
// failure's kind (mail/mail_failure.h) with the server as the user wrote it, so that the
// common mistakes get a hint that names the fix.
#pragma once

#include <optional>
#include <string>

#include "chat/chat_options.h"
#include "mail/mail_failure.h"

namespace plx::chat {

struct MailTrouble {
  bool transient = false;  // worth another try
  std::string hint;        // empty: none
};

// `server` is the setting as written ("127.0.0.1:1110", "pop3s://pop.example.org"); `role`
// says which one it is (--smtp for call, --pop for wait). A scheme that does not fit the port
// makes any failure of the connection permanent: trying again would meet it again.
MailTrouble mail_trouble(const MailFailure& failure, Role role, const std::string& server,
                         const std::string& ca_file);

}  // namespace plx::chat
