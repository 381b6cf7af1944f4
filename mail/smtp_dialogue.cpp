/*
 * Drives the sending of one message as a state machine in which the state names the answer being
 * waited for. Arriving bytes are split into lines, lines are gathered into a reply, and a complete
 * reply moves the state on and appends the next command to the output that the transport fetches.
 * The dialogue pauses in two states, for the TLS handshake and for an access token, and goes on
 * when the transport or client calls back. Sent and Failed are final. Server words reach a failure
 * text only after the login's secrets have been hidden in them.
 */
#include "mail/smtp_dialogue.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "mail/base64.h"

namespace plx {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The words of an EHLO line: "AUTH PLAIN LOGIN" -> {"AUTH", "PLAIN", "LOGIN"}, in capitals.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(upper(line.substr(start, i - start)));
  }
  return out;
}

}  // namespace

// Only `setup_` is set from the argument; the reply bound and the secrets read it in their own
// initializers, so it must stay declared before them.
SmtpDialogue::SmtpDialogue(Setup setup) : setup_(std::move(setup)) {
  if (setup_.login && setup_.login->oauth) oauth_.emplace(setup_.login->username);
}

SmtpDialogue::~SmtpDialogue() {
  forget(setup_.message.text);
  if (setup_.login) forget(setup_.login->password);
  forget(output_);
}

void SmtpDialogue::received(std::string_view bytes) {
  // During the handshake the bytes belong to TLS, and after the end nothing is answered any more.
  if (outcome() != Outcome::Running || state_ == State::TlsHandshake) return;
  // Nothing is owed while the access token is awaited; what came before it waits for it.
  if (state_ == State::TokenWanted && !bytes.empty()) return fail(kUnasked, false);
  lines_.add(bytes);
  // The state is tested again for each line, because handling a reply may end the dialogue or
  // pause it with lines still waiting.
  while (outcome() == Outcome::Running && state_ != State::TlsHandshake &&
         state_ != State::TokenWanted) {
    auto line = lines_.next();
    if (!line) break;
    if (take_line(std::string(line->text))) {
      // The reply is taken out and its bound restarted before it is handled, so that the next line
      // begins a new reply.
      const Reply reply = std::exchange(gathering_, Reply{});
      reply_.restart();
      handle(reply);
    }
  }
  if (outcome() == Outcome::Running && lines_.overflowed()) {
    fail("a line of the server's answer is longer than " + std::to_string(kMaxReplyLine) + " bytes",
         false);
  }
}

// "250-SIZE" goes on, "250 SIZE" and a bare "250" end the reply. A failure also returns false, so
// that the caller does not handle half a reply.
bool SmtpDialogue::take_line(const std::string& line) {
  const bool shaped = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                      std::isdigit(static_cast<unsigned char>(line[1])) &&
                      std::isdigit(static_cast<unsigned char>(line[2])) &&
                      (line.size() == 3 || line[3] == ' ' || line[3] == '-') && line[0] >= '2' &&
                      line[0] <= '5';
  if (!shaped) {
    fail("the server's answer is not SMTP: \"" + shown(line) + "\"", false);
    return false;
  }
  // The two extra bytes are the line's CRLF.
  if (!reply_.take(line.size() + 2)) {
    fail(reply_.overflow(waiting_for()), false);
    return false;
  }
  gathering_.code = std::stoi(line.substr(0, 3));
  const std::string text = line.size() > 4 ? line.substr(4) : std::string();
  // Pushed even when empty: a complete reply has at least one line, which the OAuth step relies on
  // when it takes the first.
  gathering_.lines.push_back(text);
  // The code is written once, then the texts are joined: "550-No" and "550 such user" become "550
  // No such user".
  if (gathering_.text.empty()) {
    gathering_.text = line.substr(0, 3);
  }
  if (!text.empty()) gathering_.text += " " + text;
  return line.size() == 3 || line[3] == ' ';
}

// The command comes without its CRLF; `next` is the state that waits for its answer.
void SmtpDialogue::send(std::string command, State next) {
  output_ += command;
  output_ += "\r\n";
  state_ = next;
}

// `say_quit` is false where the server's bytes cannot be followed as SMTP. Output that was already
// waiting stays and goes out before the QUIT.
void SmtpDialogue::fail(std::string text, bool say_quit) {
  if (say_quit) output_ += "QUIT\r\n";
  failure_ = std::move(text);
  state_ = State::Failed;
}

void SmtpDialogue::refuse(const std::string& what, const Reply& reply) {
  fail("the server refused " + what + ": " + shown(reply.text), true);
}

void SmtpDialogue::handle(const Reply& reply) {
  const int code = reply.code;
  switch (state_) {
    case State::Greeting:
      if (code != 220) return refuse("the connection", reply);
      return send("EHLO " + setup_.client_name, State::Ehlo);
    case State::Ehlo:
      if (code == 250) {
        // EHLO is said again after STARTTLS, and what was offered in the clear must not count for
        // the new list.
        starttls_offered_ = eight_bit_mime_ = auth_plain_ = auth_login_ = false;
        auth_oauthbearer_ = auth_xoauth2_ = false;
        // The first line holds the server's greeting, not an extension.
        for (std::size_t i = 1; i < reply.lines.size(); ++i) {
          const auto w = words(reply.lines[i]);
          if (w.empty()) continue;
          if (w[0] == "STARTTLS") starttls_offered_ = true;
          if (w[0] == "8BITMIME") eight_bit_mime_ = true;
          if (w[0] == "AUTH") {
            auth_plain_ = auth_plain_ || std::find(w.begin(), w.end(), "PLAIN") != w.end();
            auth_login_ = auth_login_ || std::find(w.begin(), w.end(), "LOGIN") != w.end();
            auth_oauthbearer_ =
                auth_oauthbearer_ || std::find(w.begin(), w.end(), "OAUTHBEARER") != w.end();
            auth_xoauth2_ = auth_xoauth2_ || std::find(w.begin(), w.end(), "XOAUTH2") != w.end();
          }
        }
        return after_hello();
      }
      // A server that does not know EHLO gets HELO; a 4xx answer is a refusal.
      if (code >= 500) return send("HELO " + setup_.client_name, State::Helo);
      return refuse("EHLO", reply);
    case State::Helo:
      if (code != 250) return refuse("HELO", reply);
      return after_hello();
    case State::StartTls:
      if (code != 220) return refuse("STARTTLS", reply);
      // Whatever came in the clear after the 220 must not count as said over TLS.
      lines_.clear();
      state_ = State::TlsHandshake;
      return;
    case State::AuthPlain:
    case State::AuthLoginDone:
      if (code != 235) return refuse("the login", reply);
      return mail_from();
    case State::AuthLoginUser:
      if (code != 334) return refuse("the login", reply);
      return send(base64_encode(setup_.login->username), State::AuthLoginPassword);
    case State::AuthLoginPassword: {
      if (code != 334) return refuse("the login", reply);
      const std::string password = base64_encode(setup_.login->password);
      // Registered before it is sent, so that an answer that echoes the base64 is already shown
      // without it.
      secrets_.sent(password);
      return send(password, State::AuthLoginDone);
    }
    case State::AuthOAuthStart:
      if (code != 334) return refuse_token(reply);
      return send(oauth_->response(), State::AuthOAuth);
    case State::AuthOAuth:
      // A 334 here carries the server's error, not a request for the token. It has to be answered
      // before the final refusal comes, so the dialogue waits once more.
      if (code == 334) return send(oauth_->answer(reply.lines.front()), State::AuthOAuthError);
      [[fallthrough]];
    case State::AuthOAuthError:
      // Reached from both states: the login may succeed at once or, in principle, after the answer
      // to an error.
      if (code == 235) {
        oauth_->forget();
        return mail_from();
      }
      // Asked for more after the answer to the error: the server is not to be understood.
      if (code == 334) return fail(oauth_->refusal(shown(reply.text)), true);
      return refuse_token(reply);
    case State::MailFrom:
      if (code != 250) return refuse("the sender", reply);
      return send("RCPT TO:<" + setup_.message.to + ">", State::RcptTo);
    case State::RcptTo:
      // 251 also accepts the recipient: the server will forward the message.
      if (code != 250 && code != 251) return refuse("the recipient", reply);
      return send("DATA", State::Data);
    case State::Data:
      if (code != 354) return refuse("the message", reply);
      // The text enters the output only after the 354, so a refused sender or recipient means that
      // it never leaves.
      append_data(output_, setup_.message, eight_bit_mime_);
      forget(setup_.message.text);  // no longer needed: it is in the output
      state_ = State::EndOfData;
      return;
    case State::EndOfData:
      if (code != 250) return refuse("the message", reply);
      // The message counts as sent from here on; the answer to QUIT is not awaited.
      return send("QUIT", State::Sent);
    case State::TlsHandshake:
    case State::TokenWanted:
    case State::Sent:
    case State::Failed:
      return;
  }
}

void SmtpDialogue::refuse_token(const Reply& reply) {
  // Quoted while the token it may echo is still known.
  const std::string words = shown(reply.text);
  // A retry sends no QUIT: the connection stays open and the next token is tried on it.
  if (oauth_->retry()) {
    state_ = State::TokenWanted;
    return;
  }
  fail(oauth_->refusal(words), true);
}

void SmtpDialogue::after_hello() {
  // TLS is taken whenever it is offered, with or without a login. tls_started() sets `tls`, so the
  // second pass after the new EHLO goes on to the login.
  if (!setup_.tls && starttls_offered_) return send("STARTTLS", State::StartTls);
  if (setup_.login) {
    if (!setup_.tls && !setup_.loopback) {
      return fail("the server offers no TLS (STARTTLS); the login is not sent in the clear", true);
    }
    return start_login();
  }
  mail_from();
}

// Reached after the login, or straight after the hello when there is none, so the key is checked
// on both ways.
void SmtpDialogue::mail_from() {
  if (!setup_.tls && !setup_.loopback) {
    if (setup_.key == MessageKey::NeverInClear) {
      return fail(
          "the server offers no TLS (STARTTLS); the invitation's key is not sent in the clear",
          true);
    }
    // Set before MAIL FROM is answered, so it can be true although the server then refuses the
    // message.
    key_went_in_clear_ = setup_.key == MessageKey::MayGoInClear;
  }
  const std::string& text = setup_.message.text;
  // Declared only when the server offers it and the text needs it: a pure ASCII message goes
  // without BODY=8BITMIME.
  const bool eight_bit = eight_bit_mime_ && has_non_ascii(text) && fits_8bit(text, true);
  send("MAIL FROM:<" + setup_.message.from + ">" + (eight_bit ? " BODY=8BITMIME" : ""),
       State::MailFrom);
}

void SmtpDialogue::start_login() {
  const SmtpLogin& login = *setup_.login;
  if (oauth_) {
    if (!oauth_->choose(auth_oauthbearer_, auth_xoauth2_)) {
      return fail("the server offers no OAuth 2.0 login (AUTH OAUTHBEARER or XOAUTH2)", true);
    }
    // Nothing is sent yet; the AUTH command is built in take_token().
    state_ = State::TokenWanted;
    return;
  }
  if (auth_plain_) {
    // The first NUL is built by count, since a literal "\0" would end at once and give an empty
    // string.
    const std::string response =
        base64_encode(std::string(1, '\0') + login.username + '\0' + login.password);
    // Only the response is registered, so an echoed command line still shows "AUTH PLAIN ***".
    secrets_.sent(response);
    return send("AUTH PLAIN " + response, State::AuthPlain);
  }
  if (auth_login_) return send("AUTH LOGIN", State::AuthLoginUser);
  fail("the server offers no login this sender knows (AUTH PLAIN or LOGIN)", true);
}

void SmtpDialogue::take_token(std::string_view token) {
  if (state_ != State::TokenWanted) return;
  // A token that cannot be used ends the dialogue before any of it is sent.
  if (auto problem = oauth_->take_token(token)) return fail(*problem, true);
  // SMTP's command line: 512 octets (RFC 4954, 4).
  bool with_response = false;
  std::string command = oauth_->start_command("AUTH", 512, with_response);
  // Where the response does not go with the command, the server's empty challenge has to come
  // first.
  send(std::move(command), with_response ? State::AuthOAuth : State::AuthOAuthStart);
  // Handles lines that had arrived before the pause; the state has changed by now, so they are
  // read as answers to AUTH.
  received({});
}

void SmtpDialogue::token_failed(const std::string& why) {
  if (state_ == State::TokenWanted) fail(why, true);
}

void SmtpDialogue::tls_started() {
  if (state_ != State::TlsHandshake) return;
  // Set before the new EHLO, whose answer would otherwise lead to STARTTLS again.
  setup_.tls = true;
  send("EHLO " + setup_.client_name, State::Ehlo);
}

std::string SmtpDialogue::take_output() {
  // Copied character by character into a plain string, which wiping `output_` does not reach: the
  // caller has to wipe it.
  std::string output(output_.begin(), output_.end());
  forget(output_);
  return output;
}

SmtpDialogue::Outcome SmtpDialogue::outcome() const {
  if (state_ == State::Sent) return Outcome::Sent;
  if (state_ == State::Failed) return Outcome::Failed;
  return Outcome::Running;
}

std::chrono::milliseconds SmtpDialogue::timeout() const {
  // The server may work on the whole message before it answers, so this wait has its own limit.
  return state_ == State::EndOfData ? setup_.end_of_data_timeout : setup_.reply_timeout;
}

// Also names the reply in the error about one that grows too long, so the state must still be the
// one that waits for it.
std::string SmtpDialogue::waiting_for() const {
  switch (state_) {
    case State::Greeting:
      return "the greeting";
    case State::Ehlo:
      return "the answer to EHLO";
    case State::Helo:
      return "the answer to HELO";
    case State::StartTls:
      return "the answer to STARTTLS";
    case State::TlsHandshake:
      return "the TLS handshake";
    case State::AuthPlain:
    case State::AuthLoginUser:
    case State::AuthLoginPassword:
    case State::AuthLoginDone:
    case State::AuthOAuthStart:
    case State::AuthOAuth:
    case State::AuthOAuthError:
      return "the answer to the login";
    case State::TokenWanted:
      return "the access token";
    case State::MailFrom:
      return "the answer to MAIL FROM";
    case State::RcptTo:
      return "the answer to RCPT TO";
    case State::Data:
      return "the answer to DATA";
    case State::EndOfData:
      return "the answer to the end of the message";
    case State::Sent:
    case State::Failed:
      break;
  }
  return "nothing";
}

}  // namespace plx
