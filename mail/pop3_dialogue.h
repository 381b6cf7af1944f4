// The client side of one POP3 session (RFC 1939 with CAPA and STLS of RFC 2449 and 2595, AUTH
// PLAIN of RFC 5034), without I/O: the transport hands it what arrived and takes what it is to
// write. Messages are numbered newest first: 1 is the message the server numbers highest.
// Besides messages it reads the unique ids (UIDL) and a message's headers (TOP n 0), from which
// the reader tells when messages arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_settings.h"
#include "mail/reply_bound.h"
#include "mail/sasl_oauth.h"
#include "mail/sent_secrets.h"
#include "platform/line_splitter.h"
#include "platform/pouchly.h"

namespace plx {

class Pop3Dialogue {
 public:
  struct Setup {
    bool tls = false;       // TLS is already on (implicit TLS)
    bool loopback = false;  // the server is on a loopback address
    std::string username;   // no CR, LF or NUL in either
    std::string password;   // empty with `oauth`
    // Log in with an OAuth 2.0 access token (AUTH OAUTHBEARER, else XOAUTH2, RFC 5034) that
    // the client hands over when token_wanted(), instead of the password.
    bool oauth = false;
    std::size_t max_message_bytes = 0;
    std::chrono::milliseconds reply_timeout{0};
    // Of a CAPA list; a UIDL listing may hold a line for each message besides.
    ReplyLimits reply_limits;
  };

  struct Event {
    enum class Kind {
      Count,    // the mailbox holds `count` messages (as the server counts, not capped)
      Message,  // `text` is the message asked for, dot-unstuffed, lines ended by CRLF
      Notice,   // `text` says why the request could not be served; the session goes on
      Ids,      // `ids` answers list_ids(): ids[n - 1] is message n's ("" when none was listed)
      Headers,  // `text` answers read_headers(): the message's header block, lines ended by CRLF
    };
    Kind kind;
    std::int64_t count = 0;
    std::string text;
    std::vector<std::string> ids;
  };

  // Waits for the greeting: call right after the connection (and implicit TLS) stands.
  explicit Pop3Dialogue(Setup setup);

  void received(std::string_view bytes);
  // The TLS handshake asked for by tls_wanted() has succeeded.
  void tls_started();
  // True while an OAuth 2.0 login waits for its access token: at the login step, and once more
  // after the server refused the first token. The client runs the token command and hands
  // over the token (which it then wipes), or why there is none: the dialogue fails with that.
  bool token_wanted() const { return state_ == State::TokenWanted; }
  void take_token(std::string_view token);
  void token_failed(const std::string& why);

  // True once logged in and counted with no request running: retrieve() and quit() may come.
  bool ready() const { return state_ == State::Ready; }
  // Asks for message `number`, newest first, from 1; answered by a Message or a Notice.
  void retrieve(std::int64_t number);
  // Asks for the message the server numbers `server_number`, called message `shown` in status
  // texts; answered by a Message or a Notice.
  void retrieve_numbered(std::int64_t server_number, std::int64_t shown);
  // Asks for the unique ids (UIDL): answered by Ids, or by a Notice when the server refuses.
  void list_ids();
  // Asks for the header block of the message the server numbers `server_number` (TOP n 0):
  // answered by Headers, or by a Notice when the server refuses.
  void read_headers(std::int64_t server_number);
  // What CAPA said: TOP and UIDL may be tried unless CAPA was answered without them; the
  // minimum time between logins (LOGIN-DELAY), when announced.
  bool may_top() const { return !capa_listed_ || top_offered_; }
  bool may_list_ids() const { return !capa_listed_ || uidl_offered_; }
  std::optional<std::chrono::seconds> login_delay() const { return login_delay_; }
  // Ends the session: the output holds QUIT, after which the transport closes without waiting.
  void quit();

  std::string take_output();
  std::vector<Event> take_events();
  bool tls_wanted() const { return state_ == State::TlsHandshake; }
  // The session has ended: failed() tells whether by a failure, failure() why.
  bool finished() const { return state_ == State::Failed || state_ == State::Quit; }
  bool failed() const { return state_ == State::Failed; }
  const std::string& failure() const { return failure_; }
  // When the session failed by a refusal of the server: its words, and whether it refused the
  // login, so that a pacer can tell a rate limit.
  const std::string& refusal() const { return refusal_; }
  bool refused_login() const { return refused_login_; }
  std::chrono::milliseconds timeout() const { return setup_.reply_timeout; }
  std::string waiting_for() const;

 private:
  enum class State {
    Greeting,
    Capa,
    CapaList,
    Stls,
    TlsHandshake,
    AuthPlain,
    TokenWanted,
    AuthOAuthStart,  // AUTH sent without the initial response: the empty challenge comes
    AuthOAuth,       // the response sent
    AuthOAuthError,  // the answer to the server's error sent: its refusal comes
    User,
    Pass,
    Stat,
    Ready,
    Retr,
    RetrBody,
    Uidl,
    UidlList,
    Top,
    TopBody,
    Quit,
    Failed,
  };

  void handle(const std::string& line);
  void handle_status(bool ok, const std::string& line);
  void take_body_line(const std::string& line);
  void take_uidl_line(const std::string& line);
  void after_capabilities();
  void send(const std::string& command, State next);
  void fail(std::string text, bool say_quit);
  void refuse(const std::string& what, const std::string& line);
  // A continuation ("+ text") of the OAuth 2.0 login.
  void oauth_challenge(std::string_view text);
  // The OAuth 2.0 login refused: a fresh token is asked for once, then the dialogue fails.
  void refuse_token(const std::string& line);
  // A server's words fit for a status text, every echo of the login hidden (SentSecrets), and
  // the access token of an OAuth 2.0 login.
  std::string shown(std::string_view words) const {
    return secrets_.shown(oauth_ ? oauth_->hidden(words) : std::string(words));
  }

  Setup setup_;
  State state_ = State::Greeting;
  LineSplitter lines_{kMaxReplyLine};
  ReplyBound listing_{setup_.reply_limits};  // of the CAPA list or UIDL listing coming
  SentSecrets secrets_{setup_.password};
  std::string output_;
  std::vector<Event> events_;
  std::string failure_;
  std::string refusal_;
  bool refused_login_ = false;
  bool stls_offered_ = false;
  bool sasl_plain_ = false;
  bool sasl_oauthbearer_ = false;
  bool sasl_xoauth2_ = false;
  std::optional<OAuthSasl> oauth_;
  bool capa_listed_ = false;
  bool top_offered_ = false;
  bool uidl_offered_ = false;
  std::optional<std::chrono::seconds> login_delay_;
  std::vector<std::string> ids_;
  std::int64_t count_ = 0;
  std::int64_t asked_ = 0;  // newest-first number of the message being retrieved
  std::string body_;
};

}  // namespace plx
