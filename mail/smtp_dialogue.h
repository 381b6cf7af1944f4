// The client side of one SMTP dialogue (RFC 5321), from the greeting to the answer to the end
// of DATA, without I/O: the transport hands it what arrived and takes what it is to write.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_settings.h"
#include "mail/mail_text.h"
#include "mail/reply_bound.h"
#include "mail/sasl_oauth.h"
#include "mail/sent_secrets.h"
#include "platform/line_splitter.h"

namespace plx {

struct SmtpLogin {
  std::string username;
  std::string password;  // empty with `oauth`
  // With an OAuth 2.0 access token (AUTH OAUTHBEARER, else XOAUTH2) that the client hands over
  // when token_wanted(), instead of the password.
  bool oauth = false;
};

// Whether the message carries a key (the key line of an invitation), and what becomes of it on
// a connection without TLS to a server that is not on a loopback address, where anyone on the
// way can read it.
enum class MessageKey {
  None,          // no key: the message goes as any message goes
  MayGoInClear,  // it goes, and key_went_in_clear() says so afterwards
  NeverInClear,  // the send fails before MAIL FROM
};

class SmtpDialogue {
 public:
  struct Setup {
    std::string client_name;  // for EHLO/HELO, e.g. an address literal "[192.0.2.1]"
    bool tls = false;         // TLS is already on (implicit TLS)
    bool loopback = false;    // the server is on a loopback address
    std::optional<SmtpLogin> login;
    OutgoingMessage message;  // from and to are plausible mailboxes
    MessageKey key = MessageKey::None;
    std::chrono::milliseconds reply_timeout{0};
    std::chrono::milliseconds end_of_data_timeout{0};
    ReplyLimits reply_limits;
  };

  enum class Outcome { Running, Sent, Failed };

  // Waits for the greeting: call right after the connection (and implicit TLS) stands.
  explicit SmtpDialogue(Setup setup);
  // Wipes what is left of the message and the login.
  ~SmtpDialogue();
  SmtpDialogue(const SmtpDialogue&) = delete;
  SmtpDialogue& operator=(const SmtpDialogue&) = delete;

  // What arrived from the server.
  void received(std::string_view bytes);
  // The TLS handshake asked for by tls_wanted() has succeeded.
  void tls_started();
  // True while an OAuth 2.0 login waits for its access token: at the login step, and once more
  // after the server refused the first token. The client runs the token command and hands
  // over the token (which it then wipes), or why there is none: the dialogue fails with that.
  bool token_wanted() const { return state_ == State::TokenWanted; }
  void take_token(std::string_view token);
  void token_failed(const std::string& why);

  // Bytes to write now, in order. They may carry the message's key: whoever takes them wipes
  // them once written.
  std::string take_output();
  // True once the output is written: the transport starts TLS, then calls tls_started().
  bool tls_wanted() const { return state_ == State::TlsHandshake; }
  // Sent: the server has taken the message; the output holds QUIT, after which the transport
  // closes without waiting. Failed: failure() tells why; the transport writes the output (a
  // QUIT where the dialogue still stands) and closes.
  Outcome outcome() const;
  bool failed() const { return state_ == State::Failed; }
  // The status text of a failure, without the server's name.
  const std::string& failure() const { return failure_; }
  // A message with MessageKey::MayGoInClear went, or is going, without TLS to a server that is
  // not on a loopback address.
  bool key_went_in_clear() const { return key_went_in_clear_; }
  // How long the transport waits for the next answer, and what for (for a time-out's text).
  std::chrono::milliseconds timeout() const;
  std::string waiting_for() const;

 private:
  enum class State {
    Greeting,
    Ehlo,
    Helo,
    StartTls,
    TlsHandshake,
    AuthPlain,
    AuthLoginUser,
    AuthLoginPassword,
    AuthLoginDone,
    TokenWanted,
    AuthOAuthStart,  // AUTH sent without the initial response: the empty challenge comes
    AuthOAuth,       // the response sent
    AuthOAuthError,  // the answer to the server's error sent: its refusal comes
    MailFrom,
    RcptTo,
    Data,
    EndOfData,
    Sent,
    Failed,
  };

  struct Reply {
    int code = 0;
    std::string text;                // the whole reply for a status text: "550 5.1.1 no such user"
    std::vector<std::string> lines;  // the text of each line, after the code
  };

  // Takes a line of the reply being gathered; true when that reply is complete.
  bool take_line(const std::string& line);
  void handle(const Reply& reply);
  void after_hello();
  void start_login();
  void mail_from();
  void send(std::string command, State next);
  void fail(std::string text, bool say_quit);
  void refuse(const std::string& what, const Reply& reply);
  // The OAuth 2.0 login refused: a fresh token is asked for once, then the dialogue fails.
  void refuse_token(const Reply& reply);
  // A server's words fit for a status text, every echo of the login hidden (SentSecrets), and
  // the access token of an OAuth 2.0 login.
  std::string shown(std::string_view words) const {
    return secrets_.shown(oauth_ ? oauth_->hidden(words) : std::string(words));
  }

  Setup setup_;
  State state_ = State::Greeting;
  LineSplitter lines_{kMaxReplyLine};
  Reply gathering_;
  SecretString output_;                    // the message's text passes through it
  ReplyBound reply_{setup_.reply_limits};  // of the reply being gathered
  SentSecrets secrets_{setup_.login ? std::string_view(setup_.login->password) : ""};
  std::string failure_;
  bool starttls_offered_ = false;
  bool eight_bit_mime_ = false;
  bool auth_plain_ = false;
  bool auth_login_ = false;
  bool key_went_in_clear_ = false;
  bool auth_oauthbearer_ = false;
  bool auth_xoauth2_ = false;
  std::optional<OAuthSasl> oauth_;
};

}  // namespace plx
