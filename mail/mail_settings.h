// Host-level settings of the mail components that the control's properties do not carry. Set
// once on the factory (AsioComponentFactory::set_mail_settings).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace plx {

// How much one answer of a server may hold: everything it says from the command that asked for
// the answer (or from the connection, for the greeting) to the answer's end, line ends counted.
// A message the answer carries (POP3's RETR, an IMAP literal of BODY[]) counts against
// MailSettings::max_message_bytes instead.
struct ReplyLimits {
  std::size_t lines = 10'000;
  std::size_t bytes = 1024 * 1024;
};

// How the sender and the reader log in.
enum class MailLogin {
  password,   // with the password: AUTH PLAIN or LOGIN, USER/PASS, IMAP LOGIN
  oauth2,     // with an OAuth 2.0 access token that a token command prints; no password is sent
  automatic,  // each with a token where its token command is set, else with the password
};

struct MailSettings {
  // A PEM file of certificates trusted besides the system's store (a private server, the mail
  // drop's own certificate). Empty: the system's store only.
  std::string ca_file;
  // The SMTP login (AUTH PLAIN or LOGIN). An empty user name: the sender does not log in.
  std::string smtp_username;
  std::string smtp_password;

  MailLogin login = MailLogin::automatic;
  // The commands that print the access token of the mailbox (for the reader) and of the SMTP
  // login: a program and its arguments, run without a shell, before each login. The first
  // line it prints is the token. Providers that take no password from programs need them;
  // see token_command.h for how they run.
  std::vector<std::string> token_command;
  std::vector<std::string> smtp_token_command;
  // A token command that runs longer is ended, and the login fails.
  std::chrono::milliseconds token_timeout{std::chrono::seconds(30)};

  // Name look-up, connection and TLS handshake, together.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Each answer of the server, a whole message of POP3 RETR included: a deadline for all of
  // it, which what arrives meanwhile does not put off.
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(60)};
  // The SMTP server's answer to the end of DATA.
  std::chrono::milliseconds end_of_data_timeout{std::chrono::seconds(120)};
  // A POP3 session with nothing to do for this long is ended (QUIT).
  std::chrono::milliseconds pop3_quiet_spell{std::chrono::seconds(15)};
  // The largest message the reader takes; a larger one ends the session with a status text.
  std::size_t max_message_bytes = 16 * 1024 * 1024;
  // The most lines and bytes of one answer (ReplyLimits): a multi-line SMTP reply, a POP3
  // CAPA list, the untagged responses before IMAP's tagged one. More ends the session with a
  // status text. A POP3 UIDL listing may hold a line for each message besides.
  std::size_t max_reply_lines = ReplyLimits{}.lines;
  std::size_t max_reply_bytes = ReplyLimits{}.bytes;
  ReplyLimits reply_limits() const { return {max_reply_lines, max_reply_bytes}; }

  // Sessions of the reader to one server and user open no more often than this (servers on a
  // loopback address: at any time). Providers suspend accounts that log in more often (some
  // allow one POP3 check per 30 or 60 seconds). A refusal that looks like a rate limit
  // stretches it; LOGIN-DELAY announced by a POP3 server is honoured. 0: only what servers ask.
  std::chrono::milliseconds login_interval{std::chrono::seconds(60)};
  // The reader presents only the messages that arrived within this time before each check,
  // newest first: a fresh invitation is message 1 at once, older mail is never downloaded,
  // and an old invitation is never acted on. 0: the whole mailbox.
  std::chrono::seconds recent_window{std::chrono::minutes(15)};
};

// Whether a login with `command` as its token command is an OAuth 2.0 one under `login`.
inline bool logs_in_with_token(MailLogin login, const std::vector<std::string>& command) {
  return login == MailLogin::oauth2 || (login == MailLogin::automatic && !command.empty());
}

// A line of a server's answer longer than this ends the session.
inline constexpr std::size_t kMaxReplyLine = 4096;

}  // namespace plx
