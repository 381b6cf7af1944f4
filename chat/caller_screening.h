// Who may call a waiter: each retrieved message is screened before the control sees it (the
// factory's MessageFilter). Only invitations get through, only fresh ones (arrived after the
// wait began, or within --since minutes before), none that a wait has acted on before, and only
// from a sender the user knows (contacts, --accept-from), with --yes, or after the user said
// yes on the terminal. An invitation let in or turned down by the user is remembered for later
// waits; none that is turned down is ever seen by the control.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat/answered_invitations.h"
#include "chat/chat_options.h"
#include "chat/received_invitation.h"
#include "chat/screen.h"
#include "mail/mail_date.h"

namespace plx::chat {

struct ScreeningRules {
  MailTime began{};                  // when the wait began
  std::chrono::minutes since{0};     // invitations that arrived this long before count too
  std::vector<std::string> known{};  // senders let in without asking
  bool yes = false;                  // let every caller in
  bool can_ask = false;              // the input is a terminal, to ask on
};

// The rules of the command line and the settings: the wait begins now, the senders known are
// the contacts and --accept-from; `can_ask`: the input is a terminal.
ScreeningRules screening_rules(const ChatOptions& options, const ChatSettings& settings,
                               bool can_ask);

class CallerScreening {
 public:
  // How far a server's clock may lag this one's when it stamps an invitation's arrival.
  static constexpr std::chrono::seconds kClockSlack{5};

  // `screen` and `answered` must outlive the screening.
  CallerScreening(Screen& screen, ScreeningRules rules, AnsweredInvitations& answered);

  // Decides on one retrieved message, whose invitation (read_invitation) is `facts`: `decide`
  // is called at once, or once the user has answered.
  void screen(const std::optional<ReceivedInvitation>& facts, std::function<void(bool)> decide);
  // Whether a question waits for the user's answer.
  bool asking() const { return pending_.has_value(); }
  // Takes a typed line as the answer: "y" or "yes" lets the caller in, "n" or "no" turns the
  // call down; anything else asks again.
  void answer(const std::string& line);
  // The caller's address of the invitation let in last; empty before.
  const String& caller() const { return caller_; }

 private:
  struct Pending {
    ReceivedInvitation facts;
    std::function<void(bool)> decide;
  };
  // "Ann <ann@example.org>, calling from 192.0.2.7"
  static std::string who(const ReceivedInvitation& facts);
  void let_in(const ReceivedInvitation& facts, const std::function<void(bool)>& decide,
              const std::string& why);
  void turn_down(const ReceivedInvitation& facts, const std::function<void(bool)>& decide);
  void remember(const std::string& key);
  // Whether this wait has already said why it does not act on `key`; notes it if not.
  bool noted(const std::string& key);

  Screen& screen_;
  ScreeningRules rules_;
  AnsweredInvitations& answered_;
  // Invitations passed over without an answer of the user (too old, no terminal to ask on):
  // not remembered for later waits, which may take them in with --since or --yes.
  std::set<std::string> noted_;
  std::optional<Pending> pending_;
  String caller_;
};

}  // namespace plx::chat
