// The server side of one SMTP dialogue (RFC 5321 with STARTTLS, AUTH PLAIN and LOGIN, SIZE,
// 8BITMIME, PIPELINING, ENHANCEDSTATUSCODES). Mail is accepted for the drop's users only and
// stored before the 250 that ends DATA; nothing is relayed.
//
// Lines of the message must end with CR LF: a bare CR or LF gets the message refused (after its
// end), and only CR LF "." CR LF ends it, so that no other reading of the line ends can cut a
// message short or smuggle a second one in. Commands may end with a bare LF.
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

class SmtpSession {
 public:
  SmtpSession(SessionSettings settings, const UserTable& users, MailStore& store);

  Output greeting();
  // Takes what the client sent and answers the first command not answered yet.
  Output receive(std::string_view bytes);
  // Answers the next command that has come whole; no bytes and Then::Read when none has.
  Output next();
  // Answers the command whose Work (a login or a message) is done.
  Output finished(const WorkResult& result);
  LineProgress progress() const { return lines_.progress(); }
  // The handshake after STARTTLS is done: the dialogue starts anew (RFC 3207 4.2).
  void tls_started();
  // What a client hears whose time ran out: idle, or in the middle of a line.
  Output timed_out();
  // What a client hears when the drop has no room for another session.
  static Output busy();

 private:
  enum class Auth { None, PlainResponse, LoginUser, LoginPassword };

  void command(const Line& line, Output& out);
  void data_line(const Line& line, Output& out);
  void end_of_data(Output& out);
  void ehlo(std::string_view argument, bool extended, Output& out);
  void mail(std::string_view argument, Output& out);
  void rcpt(std::string_view argument, Output& out);
  void auth(std::string_view argument, Output& out);
  void auth_response(const Line& line, Output& out);
  // Checks the login, or holds it back while the brake asks for it (see next()).
  void finish_login(std::string_view user, std::string_view password, Output& out);
  // Hands the check out as Work; checked() answers it.
  void check_login(std::string_view user, std::string_view password, Output& out);
  void checked(bool matches, Output& out);
  bool plain_text_allowed() const { return tls_ || settings_.peer_loopback; }
  void reset_transaction();
  std::string trace_headers() const;
  void say(const std::string& line) const;

  SessionSettings settings_;
  const UserTable& users_;
  MailStore& store_;
  LineBuffer lines_{kCommandLineLimit};
  bool tls_;
  bool closed_ = false;
  std::optional<std::string> helo_;  // the client's name, once greeted
  bool extended_ = false;
  std::optional<std::string> authenticated_;
  Auth auth_ = Auth::None;
  std::string login_user_;
  std::optional<HeldLogin> held_;
  int failed_logins_ = 0;
  // The Work handed out: the login being checked (and whether its name is a user), or the
  // log line of the message being stored.
  std::optional<std::string> checking_;
  bool checking_user_ = false;
  std::optional<std::string> storing_;

  std::optional<std::string> sender_;
  std::vector<std::string> recipients_;  // canonical user names, no repeats

  bool in_data_ = false;
  std::string message_;
  bool previous_crlf_ = true;  // the data line before ended with CR LF (or none came yet)
  bool bad_line_end_ = false;
  bool long_line_ = false;
  bool too_big_ = false;
};

}  // namespace plx::maildrop
