// The client side of one IMAP session (a subset of RFC 9051 and RFC 3501) that watches a
// mailbox without changing it, without I/O: the transport hands it what arrived and takes what
// it is to write. Greeting, CAPABILITY, STARTTLS, AUTHENTICATE PLAIN (else LOGIN), EXAMINE
// INBOX (read-only: nothing is ever marked), then requests one at a time: the unique ids and
// arrival times of a range of messages, one message by BODY.PEEK[], a NOOP, and IDLE to wait.
// The server's own numbering is kept (1 is the oldest); the reader above numbers newest first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_response.h"
#include "mail/mail_date.h"
#include "mail/reply_bound.h"
#include "mail/sasl_oauth.h"
#include "mail/sent_secrets.h"

namespace plx {

class ImapDialogue {
 public:
  // A mailbox reported larger than this ends the session: the reader keeps a little for each
  // message, and no real INBOX comes near it.
  static constexpr std::int64_t kMaxMessages = 1'000'000;

  struct Setup {
    bool tls = false;       // TLS is already on (implicit TLS)
    bool loopback = false;  // the server is on a loopback address
    std::string username;   // no CR, LF or NUL in either
    std::string password;   // empty with `oauth`
    // Log in with an OAuth 2.0 access token (AUTHENTICATE OAUTHBEARER, else XOAUTH2, with
    // SASL-IR where offered) that the client hands over when token_wanted(), instead of the
    // password.
    bool oauth = false;
    std::size_t max_message_bytes = 0;
    std::chrono::milliseconds reply_timeout{0};
    // Of the responses to one command, and of those between commands, literals left out:
    // the literals of one answer hold max_message_bytes at most.
    ReplyLimits reply_limits;
  };

  struct Event {
    enum class Kind {
      Opened,    // logged in and INBOX examined: it holds `number` messages
      Exists,    // the mailbox now holds `number` messages
      Expunged,  // message `number` is gone; the ones above it moved down by one
      Info,      // `number` has unique id `uid` and, when asked for, arrived `arrival`
      Answered,  // the running fetch_info or noop is complete
      Message,   // `text`: the message asked for, its line ends made CRLF
      Notice,    // `text` says why the request could not be served; the session goes on
    };
    Kind kind = Kind::Notice;
    std::int64_t number = 0;
    std::uint32_t uid = 0;
    std::optional<MailTime> arrival;  // unreadable or not asked: nothing
    std::string text;
  };

  // Waits for the greeting: call right after the connection (and implicit TLS) stands.
  explicit ImapDialogue(Setup setup);

  void received(std::string_view bytes);
  // The TLS handshake asked for by tls_wanted() has succeeded.
  void tls_started();
  // True while an OAuth 2.0 login waits for its access token: at the login step, and once more
  // after the server refused the first token. The client runs the token command and hands
  // over the token (which it then wipes), or why there is none: the dialogue fails with that.
  bool token_wanted() const { return state_ == State::TokenWanted; }
  void take_token(std::string_view token);
  void token_failed(const std::string& why);

  // True once INBOX is open and no request is running (while idling too): a request may come.
  bool ready() const;
  // Asks for the unique ids of messages `first` to `last` (the server's numbers), and their
  // arrival (INTERNALDATE) when `arrival`: Info events, then Answered.
  void fetch_info(std::int64_t first, std::int64_t last, bool arrival);
  // Asks for the message with unique id `uid`: a Message, or a Notice when the server refuses
  // or no longer has it.
  void fetch_message(std::uint32_t uid);
  // Asks for news (NOOP): Exists and Expunged events as they come, then Answered.
  void noop();
  // True when the server offers IDLE (and has not refused it in this session).
  bool idle_offered() const { return capability("IDLE") && !idle_refused_; }
  // Waits for news that the server sends by itself (IDLE), until the next request, which ends
  // the wait first. Only when ready() and idle_offered().
  void idle();
  bool idling() const { return state_ == State::IdleStart || state_ == State::Idling; }
  // True while IDLE was sent and its continuation has not come.
  bool idle_unanswered() const { return state_ == State::IdleStart; }
  // Ends the session: the output holds LOGOUT, after which the transport closes without
  // waiting.
  void logout();

  std::string take_output();
  std::vector<Event> take_events();
  bool tls_wanted() const { return state_ == State::TlsHandshake; }
  // True when the server owes an answer now (so a time-out runs); false while idle or idling.
  bool answer_due() const;
  std::string waiting_for() const;
  std::chrono::milliseconds timeout() const { return setup_.reply_timeout; }

  // The session has ended: failed() tells whether by a failure, failure() why.
  bool finished() const { return state_ == State::Failed || state_ == State::Logout; }
  bool failed() const { return state_ == State::Failed; }
  const std::string& failure() const { return failure_; }
  // When the session failed by a refusal of the server: its words (without a tag), and
  // whether it refused the login, so that a pacer can tell a rate limit.
  const std::string& refusal() const { return refusal_; }
  bool refused_login() const { return refused_login_; }

 private:
  enum class State {
    Greeting,
    Capability,
    StartTls,
    TlsHandshake,
    TokenWanted,
    Login,
    OAuthError,  // the answer to the server's error sent: its refusal comes
    LoginCapability,
    Examine,
    Ready,
    Request,
    IdleStart,  // IDLE sent, its continuation not yet come
    Idling,
    IdleDone,  // DONE sent, the IDLE's tagged answer not yet come
    Logout,
    Failed,
  };
  enum class Request { None, Info, Message, Noop };

  void handle(const ImapResponse& response);
  void untagged(const ImapResponse& response, std::string_view rest);
  void tagged(std::string_view status, std::string_view text);
  void continuation(std::string_view text);
  void fetched(std::int64_t number, const ImapResponse& response, std::size_t list_start);
  void read_capabilities(std::string_view text);
  void after_capabilities();
  void log_in();
  // Sends a command whose first part goes now and each further part after a continuation.
  void command(std::vector<std::string> parts, State next);
  void start_request(std::string command, Request request);
  void fail(std::string text);
  // Writes a line of a command; the server's answer to it begins.
  void write(const std::string& line);
  // The answer being counted, for the status text of one over its limits.
  std::string answer_name() const;
  // A server's words fit for a status text, every echo of the password hidden (SentSecrets).
  std::string shown(std::string_view words) const {
    return secrets_.shown(oauth_ ? oauth_->hidden(words) : std::string(words));
  }
  void refuse(const std::string& what, std::string_view words, bool login);
  // The OAuth 2.0 login refused: a fresh token is asked for once, then the dialogue fails.
  void refuse_token(std::string_view words);
  bool capability(std::string_view name) const { return capabilities_.count(std::string(name)); }

  Setup setup_;
  State state_ = State::Greeting;
  Request request_ = Request::None;
  ImapResponseReader responses_;
  ReplyBound answer_;                // what the server said since the last line written
  std::size_t answer_literals_ = 0;  // the bytes of the literals in it
  SentSecrets secrets_{setup_.password};
  std::string output_;
  std::vector<Event> events_;
  std::string failure_, refusal_;
  bool refused_login_ = false;
  std::set<std::string> capabilities_;  // upper case
  std::uint64_t tags_ = 0;
  std::string tag_;                // of the command running
  std::deque<std::string> parts_;  // of it, each to go after a continuation
  std::string after_idle_;         // the request that waits for IDLE to end
  Request after_idle_request_ = Request::None;
  bool opened_ = false;
  bool idle_refused_ = false;
  std::int64_t count_ = 0;
  bool arrival_asked_ = false;
  std::uint32_t uid_asked_ = 0;
  std::optional<std::string> message_;
  std::optional<OAuthSasl> oauth_;
};

}  // namespace plx
