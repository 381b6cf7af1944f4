// The server side of one POP3 dialogue (RFC 1939 with CAPA and the response codes of RFC 2449,
// STLS of RFC 2595, AUTH PLAIN of RFC 5034). The mailbox is locked for the session; the list
// of messages is taken at login. DELE marks a message, and QUIT removes the marked ones; a
// session that ends any other way removes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maildrop/line_buffer.h"
#include "maildrop/mail_store.h"
#include "maildrop/session.h"
#include "maildrop/user_table.h"

namespace plx::maildrop {

class Pop3Session {
 public:
  Pop3Session(SessionSettings settings, const UserTable& users, MailStore& store,
              MailboxLocks& locks);
  ~Pop3Session();
  Pop3Session(const Pop3Session&) = delete;
  Pop3Session& operator=(const Pop3Session&) = delete;

  Output greeting();
  // Takes what the client sent and answers the first command not answered yet.
  Output receive(std::string_view bytes);
  // Answers the next command that has come whole; no bytes and Then::Read when none has.
  Output next();
  // Answers the login whose check (Work) is done.
  Output finished(const WorkResult& result);
  LineProgress progress() const { return lines_.progress(); }
  void tls_started();
  // What a client hears whose time ran out: idle, or in the middle of a line.
  Output timed_out();
  // What a client hears when the drop has no room for another session.
  static Output busy();

 private:
  struct Entry {
    StoredMessage message;
    bool deleted = false;
  };

  void command(const Line& line, Output& out);
  void authorization(const std::string& verb, std::string_view argument, Output& out);
  void transaction(const std::string& verb, std::string_view argument, Output& out);
  void capabilities(Output& out) const;
  void plain_response(std::string_view text, Output& out);
  // Checks the login, or holds it back while the brake asks for it (see next()).
  void login(std::string_view user, std::string_view password, Output& out);
  // Hands the check out as Work; finished() answers it.
  void check_login(std::string_view user, std::string_view password, Output& out);
  void open_mailbox(const std::string& name, Output& out);
  // The message a number names, or nothing (and an -ERR in `out`).
  Entry* find(std::string_view number, Output& out);
  void quit(Output& out);
  bool plain_text_allowed() const { return tls_ || settings_.peer_loopback; }
  void say(const std::string& line) const;

  SessionSettings settings_;
  const UserTable& users_;
  MailStore& store_;
  MailboxLocks& locks_;
  LineBuffer lines_{kCommandLineLimit};
  bool tls_;
  bool closed_ = false;
  std::optional<std::string> user_;  // given by USER, waiting for PASS
  std::optional<HeldLogin> held_;
  std::optional<std::string> checking_;  // the login whose check is handed out
  bool checking_user_ = false;           // its name is a user
  bool awaiting_plain_ = false;          // after "AUTH PLAIN" without an initial response
  int failed_logins_ = 0;
  std::optional<std::string> mailbox_;  // the user logged in, whose mailbox is locked
  std::vector<Entry> entries_;
};

}  // namespace plx::maildrop
