/*
 * Turns the lines of one SMTP client into replies, one call at a time. Bytes gather in lines_, and
 * next() takes lines out until one yields a reply, a wait, Work or a close. The state decides who
 * reads a line: in_data_ sends it to the message, auth_ to a running login, otherwise it is a
 * command. MAIL, RCPT and DATA build a transaction in that order, and its end hands out a
 * Delivery. Logins and deliveries are answered later in finished(), which tells them apart by
 * storing_ and checking_.
 */
#include "maildrop/smtp_session.h"

#include <stdexcept>

#include "mail/base64.h"
#include "mail/mail_date.h"
#include "mail/mail_text.h"
#include "maildrop/text.h"
#include "platform/printable.h"

namespace plx::maildrop {
namespace {

// Counts distinct users: rcpt() compares canonical names, so repeating a recipient already listed
// still gets a 250 when the list is full.
constexpr std::size_t kMaxRecipients = 100;

// The path in "FROM:<path> params" or "TO:<path> params": nothing when the shape is wrong.
// `params` receives what follows the path.
std::optional<std::string> take_path(std::string_view argument, std::string_view keyword,
                                     std::string_view& params) {
  if (!starts_with_nocase(argument, keyword)) return std::nullopt;
  argument.remove_prefix(keyword.size());
  while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
  if (argument.empty() || argument.front() != '<') return std::nullopt;
  const std::size_t close = argument.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  // For "<a@b> SIZE=5" the bracket closes at index 4, so the path is the 3 characters "a@b" and
  // params is " SIZE=5", with its leading space.
  std::string_view path = argument.substr(1, close - 1);
  params = argument.substr(close + 1);
  // Parameters must be set apart by a space: "<a@b>SIZE=5" is refused as a whole.
  if (!params.empty() && params.front() != ' ') return std::nullopt;
  // A source route (@a,@b:user@host) is ignored, as RFC 5321 4.1.1.3 allows.
  if (!path.empty() && path.front() == '@') {
    const std::size_t colon = path.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
  // The path is later copied into replies and into the Return-Path line, where a CR or LF would
  // start a line of its own. Octets from 0x80 up are let through.
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') return std::nullopt;
  }
  // "<>" gives an empty string, which is not the same as nothing: mail() accepts it as the null
  // sender.
  return std::string(path);
}

}  // namespace

// tls_ reads settings_, not the parameter, which has been moved from by then. This relies on
// settings_ being declared before tls_ in the class.
SmtpSession::SmtpSession(SessionSettings settings, const UserTable& users, MailStore& store)
    : settings_(std::move(settings)), users_(users), store_(store), tls_(settings_.tls_active) {}

Output SmtpSession::greeting() {
  return {"220 " + settings_.host_name + " ESMTP parlix mail drop\r\n"};
}

Output SmtpSession::timed_out() {
  closed_ = true;
  const char* why = lines_.progress().partial ? " the line took too long" : " idle for too long";
  return {"421 4.4.2 " + settings_.host_name + why + ", closing\r\n", Output::Then::Close};
}

Output SmtpSession::busy() {
  return {"421 4.7.0 Too many connections; try again later\r\n", Output::Then::Close};
}

// Forgets what the client said before the handshake, so it must send EHLO again before MAIL or
// AUTH. failed_logins_ is kept: the count runs for the whole connection.
void SmtpSession::tls_started() {
  tls_ = true;
  helo_.reset();
  extended_ = false;
  authenticated_.reset();
  reset_transaction();
}

Output SmtpSession::receive(std::string_view bytes) {
  if (closed_) return {};
  lines_.append(bytes);
  return next();
}

Output SmtpSession::next() {
  Output out;
  if (closed_) return out;
  // A held login goes straight to check_login(), not back to the brake, so it waits once. That
  // sets Then::Work, which skips the loop below and leaves pipelined commands in lines_ until the
  // check is answered. held_ is emptied first so that the next call does not check the login
  // again.
  if (held_) {
    const HeldLogin login = std::move(*held_);
    held_.reset();
    check_login(login.user, login.password, out);
  }
  // The lines of a message have no reply of their own: they are taken until one comes.
  while (out.then == Output::Then::Read && out.bytes.empty()) {
    // Set before each line is taken, because the line before may have switched between commands
    // and message text.
    lines_.set_limit(in_data_ ? kTextLineLimit : kCommandLineLimit);
    const std::optional<Line> line = lines_.next();
    if (!line) break;
    if (in_data_) {
      data_line(*line, out);
    } else if (auth_ != Auth::None) {
      auth_response(*line, out);
    } else {
      command(*line, out);
    }
  }
  // What a client pipelined after STARTTLS was sent in the clear: it must not count as sent
  // over TLS (RFC 3207 5).
  if (out.then == Output::Then::StartTls) lines_.clear();
  // From here on receive() and next() ignore what the client still sends, including commands
  // already in lines_.
  if (out.then == Output::Then::Close) closed_ = true;
  return out;
}

void SmtpSession::command(const Line& line, Output& out) {
  if (line.too_long) {
    out.bytes += "500 5.5.2 Line too long (the limit is 4096 octets)\r\n";
    return;
  }
  const auto [verb, argument] = split_command(line.text);
  if (verb == "EHLO" || verb == "HELO") {
    ehlo(argument, verb == "EHLO", out);
  } else if (verb == "MAIL") {
    mail(argument, out);
  } else if (verb == "RCPT") {
    rcpt(argument, out);
  } else if (verb == "DATA") {
    if (!argument.empty()) {
      out.bytes += "501 5.5.4 DATA takes no argument\r\n";
    } else if (!sender_) {
      out.bytes += "503 5.5.1 Send MAIL first\r\n";
    } else if (recipients_.empty()) {
      out.bytes += "554 5.5.1 No valid recipients\r\n";
    } else {
      in_data_ = true;
      message_.clear();
      // Lets a "." on the very first line end the message, which is then empty. The flags below
      // are cleared here because reset_transaction() leaves them alone.
      previous_crlf_ = true;
      bad_line_end_ = long_line_ = too_big_ = false;
      out.bytes += "354 End data with <CR><LF>.<CR><LF>\r\n";
    }
  } else if (verb == "RSET") {
    // Ends the transaction only: the greeting, the login and TLS stay as they are.
    reset_transaction();
    out.bytes += "250 2.0.0 OK\r\n";
  } else if (verb == "NOOP") {
    out.bytes += "250 2.0.0 OK\r\n";
  } else if (verb == "QUIT") {
    out.bytes += "221 2.0.0 " + settings_.host_name + " closing\r\n";
    out.then = Output::Then::Close;
  } else if (verb == "STARTTLS") {
    if (!argument.empty()) {
      out.bytes += "501 5.5.4 STARTTLS takes no argument\r\n";
    } else if (tls_) {
      out.bytes += "503 5.5.1 TLS is already active\r\n";
    } else if (!settings_.tls_available) {
      out.bytes += "454 4.7.0 TLS not available\r\n";
    } else {
      out.bytes += "220 2.0.0 Ready to start TLS\r\n";
      // tls_ stays false until the transport calls tls_started(), as the handshake can still fail.
      out.then = Output::Then::StartTls;
    }
  } else if (verb == "AUTH") {
    auth(argument, out);
  } else if (verb == "VRFY") {
    out.bytes += "252 2.5.0 Cannot verify the user; send the message and it will be tried\r\n";
  } else if (verb == "HELP") {
    out.bytes += "214 2.0.0 Commands: EHLO HELO STARTTLS AUTH MAIL RCPT DATA RSET NOOP QUIT\r\n";
  } else if (verb.empty()) {
    out.bytes += "500 5.5.2 Empty command\r\n";
  } else {
    out.bytes += "500 5.5.2 Unknown command\r\n";
  }
}

void SmtpSession::ehlo(std::string_view argument, bool extended, Output& out) {
  if (argument.empty()) {
    out.bytes +=
        "501 5.5.4 Give your host name: " + std::string(extended ? "EHLO" : "HELO") + " name\r\n";
    return;
  }
  // A repeated EHLO or HELO drops an open transaction but keeps the login.
  reset_transaction();
  helo_ = printable_ascii(argument, 100);
  extended_ = extended;
  if (!extended) {
    out.bytes += "250 " + settings_.host_name + "\r\n";
    return;
  }
  std::vector<std::string> lines = {settings_.host_name + " greets " + *helo_,
                                    "SIZE " + std::to_string(settings_.max_message_size),
                                    "8BITMIME", "PIPELINING", "ENHANCEDSTATUSCODES"};
  // The list depends on the state of the connection: a remote client in the clear sees STARTTLS
  // but no AUTH, and after the handshake AUTH but no STARTTLS.
  if (settings_.tls_available && !tls_) lines.push_back("STARTTLS");
  if (plain_text_allowed()) lines.push_back("AUTH PLAIN LOGIN");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A hyphen after the code says that more lines follow; the last line has a space instead.
    out.bytes += (i + 1 < lines.size() ? "250-" : "250 ") + lines[i] + "\r\n";
  }
}

void SmtpSession::mail(std::string_view argument, Output& out) {
  if (!helo_) {
    out.bytes += "503 5.5.1 Send EHLO or HELO first\r\n";
    return;
  }
  if (sender_) {
    out.bytes += "503 5.5.1 The sender is already given; RSET starts over\r\n";
    return;
  }
  std::string_view params;
  const std::optional<std::string> path = take_path(argument, "FROM:", params);
  if (!path) {
    out.bytes += "501 5.5.4 Syntax: MAIL FROM:<address>\r\n";
    return;
  }
  if (!path->empty() && !plausible_mailbox(*path)) {
    out.bytes += "553 5.1.7 The sender address is not a mailbox: <" + *path + ">\r\n";
    return;
  }
  for (const std::string_view param : words(params)) {
    // Without "=", find() gives npos and substr() takes the whole word: "SIZE" has the name SIZE
    // and an empty value, "size=1000" the name SIZE and the value "1000".
    const std::string name = upper(param.substr(0, param.find('=')));
    const std::string_view value =
        param.find('=') == std::string_view::npos ? "" : param.substr(param.find('=') + 1);
    if (!extended_) {
      out.bytes += "555 5.5.4 Parameters need EHLO\r\n";
      return;
    }
    if (name == "SIZE") {
      const std::optional<std::size_t> size = parse_size(value);
      if (!size) {
        out.bytes += "501 5.5.4 Bad SIZE value\r\n";
        return;
      }
      // This is only the size the client declares, refused early to spare the transfer.
      // data_line() counts the octets that really come.
      if (*size > settings_.max_message_size) {
        out.bytes += "552 5.3.4 The message is larger than the limit of " +
                     std::to_string(settings_.max_message_size) + " octets\r\n";
        return;
      }
    } else if (name == "BODY") {
      const std::string body = upper(value);
      if (body != "7BIT" && body != "8BITMIME") {
        out.bytes += "501 5.5.4 BODY is 7BIT or 8BITMIME\r\n";
        return;
      }
    } else if (name != "AUTH") {  // AUTH=<...> (RFC 4954 5) is accepted and not used
      out.bytes += "555 5.5.4 Unknown parameter " + printable_ascii(name, 40) + "\r\n";
      return;
    }
  }
  // Set last, so that a MAIL refused for a parameter opens no transaction and the client can send
  // it again without RSET.
  sender_ = *path;
  out.bytes += "250 2.1.0 Sender OK\r\n";
}

void SmtpSession::rcpt(std::string_view argument, Output& out) {
  if (!sender_) {
    out.bytes += "503 5.5.1 Send MAIL first\r\n";
    return;
  }
  std::string_view params;
  const std::optional<std::string> path = take_path(argument, "TO:", params);
  if (!path || !words(params).empty()) {
    out.bytes += "501 5.5.4 Syntax: RCPT TO:<address>\r\n";
    return;
  }
  if (!plausible_mailbox(*path)) {
    out.bytes += "553 5.1.3 The recipient address is not a mailbox: <" + *path + ">\r\n";
    return;
  }
  // Every domain counts as this drop's own: mail goes to the local part's user or nowhere.
  const std::string local = path->substr(0, path->rfind('@'));
  if (!valid_user_name(local) || !users_.exists(local)) {
    out.bytes += "550 5.1.1 <" + *path + ">: no such user here\r\n";
    return;
  }
  const std::string user = canonical_user(local);
  bool known = false;
  for (const std::string& r : recipients_) known = known || r == user;
  if (!known && recipients_.size() >= kMaxRecipients) {
    out.bytes += "452 4.5.3 Too many recipients\r\n";
    return;
  }
  if (!known) {
    // Called before the recipient is accepted, so that a mailbox that fails is reported for this
    // address alone and the others can still get the message.
    try {
      store_.prepare(user);
    } catch (const std::exception& e) {
      say("cannot take mail for " + user + ": " + e.what());
      out.bytes +=
          "451 4.3.0 <" + *path + ">: the mailbox cannot take mail now; try again later\r\n";
      return;
    }
    recipients_.push_back(user);
  }
  out.bytes += "250 2.1.5 Recipient OK\r\n";
}

void SmtpSession::data_line(const Line& line, Output& out) {
  // Both line ends count: the one before the dot and the one after it. A "." that follows a bare
  // LF is therefore message text, and the message is refused at its real end.
  if (line.crlf && previous_crlf_ && !line.too_long && line.text == ".") {
    in_data_ = false;
    end_of_data(out);
    return;
  }
  if (!line.crlf || line.bare_cr) bad_line_end_ = true;
  previous_crlf_ = line.crlf;
  // The text of an overlong line is dropped, since end_of_data() will refuse the message anyway.
  // Reading goes on so that the rest is not taken for commands.
  if (line.too_long) {
    long_line_ = true;
    return;
  }
  std::string_view text = line.text;
  // Undoes the client's dot stuffing: a line sent as "..a" is stored as ".a".
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  // The 2 is for the CR LF added below. With a limit of 10 and 6 octets held, a line of 2 fits
  // exactly and a line of 3 does not. Once over, too_big_ stays set, the memory is given back and
  // later lines are discarded up to the final dot.
  if (too_big_ || message_.size() + text.size() + 2 > settings_.max_message_size) {
    too_big_ = true;
    message_.clear();
    message_.shrink_to_fit();
    return;
  }
  message_.append(text);
  message_ += "\r\n";
}

void SmtpSession::end_of_data(Output& out) {
  if (too_big_) {
    out.bytes += "552 5.3.4 The message is larger than the limit of " +
                 std::to_string(settings_.max_message_size) + " octets\r\n";
  } else if (long_line_) {
    out.bytes += "550 5.6.0 A line of the message is longer than 998 octets\r\n";
  } else if (bad_line_end_) {
    out.bytes += "550 5.6.0 A bare CR or LF in the message: lines must end with CR LF\r\n";
  } else {
    // Must come before reset_transaction(), which clears the sender and the message used here. The
    // trace headers do not count towards the size limit.
    std::string stored = trace_headers() + message_;
    std::string for_whom;
    for (const std::string& r : recipients_) for_whom += (for_whom.empty() ? "" : ", ") + r;
    // The sender is the client's own text, taken before any login.
    storing_ = "stored a message from <" + printable(*sender_, {.mark = Printing::Mark::Hex}) +
               "> for " + for_whom + " (" + std::to_string(stored.size()) + " octets)";
    out.then = Output::Then::Work;
    out.work = Delivery{recipients_, std::move(stored)};
  }
  // Runs for refused messages as well, so the client's next step is a new MAIL in either case.
  reset_transaction();
}

// The order of the checks decides which reply a client gets. Encryption is checked before the
// mechanism, so no 334 invites a password over a remote connection in the clear.
void SmtpSession::auth(std::string_view argument, Output& out) {
  const std::vector<std::string_view> parts = words(argument);
  if (!helo_) {
    out.bytes += "503 5.5.1 Send EHLO first\r\n";
  } else if (authenticated_) {
    out.bytes += "503 5.5.1 Already authenticated\r\n";
  } else if (sender_) {
    out.bytes += "503 5.5.1 AUTH is not allowed during a mail transaction\r\n";
  } else if (!plain_text_allowed()) {
    out.bytes += "538 5.7.11 Encryption required: send STARTTLS first\r\n";
  } else if (parts.empty() || parts.size() > 2) {
    out.bytes += "501 5.5.4 Syntax: AUTH PLAIN or AUTH LOGIN\r\n";
  } else if (upper(parts[0]) == "PLAIN") {
    if (parts.size() == 2) {
      auth_ = Auth::PlainResponse;
      // A response given with the command takes the same path as one sent on its own line.
      auth_response(Line{std::string(parts[1]), true, false, false}, out);
    } else {
      auth_ = Auth::PlainResponse;
      out.bytes += "334 \r\n";
    }
  } else if (upper(parts[0]) == "LOGIN") {
    auth_ = Auth::LoginUser;
    if (parts.size() == 2) {
      auth_response(Line{std::string(parts[1]), true, false, false}, out);
    } else {
      out.bytes += "334 VXNlcm5hbWU6\r\n";  // "Username:"
    }
  } else {
    out.bytes += "504 5.5.4 Unknown mechanism; use PLAIN or LOGIN\r\n";
  }
}

void SmtpSession::auth_response(const Line& line, Output& out) {
  const Auth step = auth_;
  // Cleared up front so that each early return below ends the exchange and the next line is a
  // command again. Only the user name step of LOGIN sets it anew.
  auth_ = Auth::None;
  if (line.too_long) {
    out.bytes += "500 5.5.2 Line too long (the limit is 4096 octets)\r\n";
    return;
  }
  if (line.text == "*") {
    out.bytes += "501 5.0.0 Authentication cancelled\r\n";
    return;
  }
  const std::optional<std::string> decoded =
      line.text == "=" ? std::optional<std::string>("") : base64_decode(line.text);
  if (!decoded) {
    out.bytes += "501 5.5.2 Cannot decode the response (base64 expected)\r\n";
    return;
  }
  if (step == Auth::LoginUser) {
    login_user_ = *decoded;
    auth_ = Auth::LoginPassword;
    out.bytes += "334 UGFzc3dvcmQ6\r\n";  // "Password:"
    return;
  }
  if (step == Auth::LoginPassword) {
    finish_login(login_user_, *decoded, out);
    // finish_login() has already copied the name into held_ or checking_, so clearing it here
    // loses nothing.
    login_user_.clear();
    return;
  }
  // PLAIN: authorization id NUL user NUL password (RFC 4616).
  const std::size_t first = decoded->find('\0');
  // For NUL "bob" NUL "pw", first is 0 and second is 4: the authorization id is empty, the user is
  // the 3 characters from index 1, and the password starts at index 5.
  const std::size_t second =
      first == std::string::npos ? std::string::npos : decoded->find('\0', first + 1);
  if (second == std::string::npos) {
    out.bytes += "501 5.5.2 Malformed PLAIN response\r\n";
    return;
  }
  const std::string authzid = decoded->substr(0, first);
  const std::string user = decoded->substr(first + 1, second - first - 1);
  // A user may log in only as itself: an authorization id naming another user is refused without
  // checking the password.
  if (!authzid.empty() && canonical_user(authzid) != canonical_user(user)) {
    out.bytes += "535 5.7.8 Authentication credentials invalid\r\n";
    return;
  }
  finish_login(user, decoded->substr(second + 1), out);
}

void SmtpSession::finish_login(std::string_view user, std::string_view password, Output& out) {
  // Leaves `out` at Wait or at Work, without bytes; the reply comes from checked() once the check
  // is done.
  if (!hold_login(settings_, user, password, held_, out)) check_login(user, password, out);
}

void SmtpSession::check_login(std::string_view user, std::string_view password, Output& out) {
  checking_ = std::string(user);
  checking_user_ = hand_out_check(users_, user, password, out);
}

// Answers the one piece of Work handed out. Since next() stops at Then::Work and the transport
// asks nothing meanwhile, a login and a delivery are never pending together.
Output SmtpSession::finished(const WorkResult& result) {
  Output out;
  if (storing_) {
    if (result.ok) {
      say(*storing_);
      out.bytes += "250 2.0.0 Message stored\r\n";
    } else {
      say("cannot store a message: " + result.error);
      out.bytes += "451 4.3.0 The message could not be stored; try again later\r\n";
    }
    storing_.reset();
  } else if (checking_) {
    // Both must hold: a name that is no user fails even if the password matched the dummy hash.
    checked(result.ok && checking_user_, out);
  }
  if (out.then == Output::Then::Close) closed_ = true;
  return out;
}

void SmtpSession::checked(bool matches, Output& out) {
  const std::string user = std::move(*checking_);
  checking_.reset();
  if (matches) {
    authenticated_ = canonical_user(user);
    out.bytes += "235 2.7.0 Authentication successful\r\n";
    return;
  }
  say("failed login for \"" + printable_ascii(user, 64) + "\"");
  login_failed(settings_);
  // The first two failures get a 535 and leave the session open; the third gets the 421 and closes
  // it. A successful login does not set the count back.
  if (++failed_logins_ >= kLoginAttempts) {
    out.bytes += "421 4.7.0 Too many failed logins, closing\r\n";
    out.then = Output::Then::Close;
    return;
  }
  out.bytes += "535 5.7.8 Authentication credentials invalid\r\n";
}

void SmtpSession::reset_transaction() {
  sender_.reset();
  recipients_.clear();
  in_data_ = false;
  message_.clear();
  // clear() alone may keep the capacity, so an idle session could go on holding the memory of a
  // large message.
  message_.shrink_to_fit();
}

// Needs sender_ and helo_ to be set, which holds at the end of DATA: mail() demands a greeting,
// and whatever resets helo_ also drops the transaction. The protocol is ESMTPSA for a login over
// TLS after EHLO, but plain SMTP after HELO, even over TLS.
std::string SmtpSession::trace_headers() const {
  std::string protocol = extended_ ? "ESMTP" : "SMTP";
  if (extended_ && tls_) protocol += "S";
  if (extended_ && authenticated_) protocol += "A";
  return "Return-Path: <" + *sender_ + ">\r\nReceived: from " + *helo_ + " ([" +
         settings_.peer_address + "])\r\n\tby " + settings_.host_name + " with " + protocol +
         ";\r\n\t" + rfc5322_date(settings_.clock()) + "\r\n";
}

void SmtpSession::say(const std::string& line) const {
  // The test is needed because calling an empty std::function throws.
  if (settings_.log) settings_.log("smtp [" + settings_.peer_address + "]: " + line);
}

}  // namespace plx::maildrop
