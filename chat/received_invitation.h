// What a waiter learns of a retrieved message before the control sees it: whether it is an
// invitation, who says they sent it, where the control would connect, when it arrived and the
// key it is remembered by. Everything here comes from the sender, the arrival from the
// receiving server: none of it proves who called.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mail/mail_date.h"
#include "platform/value.h"

namespace plx::chat {

struct ReceivedInvitation {
  String caller_ip;  // what the control finds between the asterisks
  // The From header's display name as it is written, and its address ("ann@example.org");
  // either may be empty, and each is cut after 200 bytes ("...").
  std::string from_name;
  std::string from_address;
  std::optional<MailTime> arrived;  // nothing when the headers do not say
  std::string key;                  // invitation_key of answered_invitations.h
};

// Nothing when `message` is no invitation: it lacks the invitation's sentence, or the control
// would find no address in it.
std::optional<ReceivedInvitation> read_invitation(const String& message);

// Whether `address` is one of `known`, ignoring case; blanks around either do not count.
bool is_known_sender(const std::string& address, const std::vector<std::string>& known);

}  // namespace plx::chat
