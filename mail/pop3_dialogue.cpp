/*
 * Holds the client's side of a POP3 session as a state machine that does no input or output
 * itself: bytes go in through `received()`, and commands and results collect until `take_output()`
 * and `take_events()` fetch them. Lines are routed by `state_`, which says what the server owes
 * next. A session runs from the greeting through CAPA, perhaps STLS and a second CAPA, and the
 * login to STAT and then Ready, where one request at a time may start. Two states wait for the
 * caller instead of the server: TlsHandshake for `tls_started()`, and TokenWanted for
 * `take_token()` or `token_failed()`. A failure is final and leaves its text in `failure_`.
 */
#include "mail/pop3_dialogue.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "mail/base64.h"
#include "mail/mail_text.h"
#include "mail/pop3_window_pass.h"

namespace plx {
namespace {

// The most a UIDL line of a listed message takes: its number (7 digits: ids are kept for
// 2^20 messages at most), a blank, a unique id of at most 70 characters (RFC 1939) and CRLF.
constexpr std::size_t kUidlLine = 80;

// A text shorter than the prefix is simply unequal, as `substr` cuts the length to what is there.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to `unsigned char` is needed because `toupper` is undefined for negative values,
  // which bytes above 127 can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Pop3Dialogue::Pop3Dialogue(Setup setup) : setup_(std::move(setup)) {
  // From here on, whether `oauth_` holds a value decides between the token login and the password
  // login.
  if (setup_.oauth) oauth_.emplace(setup_.username);
}

void Pop3Dialogue::received(std::string_view bytes) {
  if (finished() || state_ == State::TlsHandshake) return;
  // Nothing is owed while the access token is awaited; what came before it waits for it.
  if (state_ == State::TokenWanted && !bytes.empty()) return fail(kUnasked, false);
  lines_.add(bytes);
  // The state is tested again before each line, since a line may itself lead to the handshake or
  // to the wait for a token. Lines left over in the second case stay queued until `take_token()`
  // resumes them.
  while (!finished() && state_ != State::TlsHandshake && state_ != State::TokenWanted) {
    auto line = lines_.next();
    if (!line) break;
    handle(std::string(line->text));
  }
  if (finished() || !lines_.overflowed()) return;
  // While a message body is read the line limit is the message limit, so an overflow here means
  // the message is too large; elsewhere it means an overlong reply line.
  if (state_ == State::RetrBody) {
    fail("message " + std::to_string(asked_) + " is larger than the limit of " +
             std::to_string(setup_.max_message_bytes) + " bytes",
         false);
  } else {
    fail("a line of the server's answer is longer than " + std::to_string(kMaxReplyLine) + " bytes",
         false);
  }
}

void Pop3Dialogue::handle(const std::string& line) {
  // The 2 stands for the CRLF that was cut from the line. Message bodies and headers are bounded
  // in `take_body_line()` instead.
  if ((state_ == State::CapaList || state_ == State::UidlList) && !listing_.take(line.size() + 2)) {
    return fail(listing_.overflow(waiting_for()), false);
  }
  if (state_ == State::CapaList) {
    if (line == ".") return after_capabilities();
    const std::string capability = upper(line);
    if (capability == "STLS") stls_offered_ = true;
    if (capability == "TOP") top_offered_ = true;
    if (capability == "UIDL") uidl_offered_ = true;
    // "LOGIN-DELAY 900", after the login also "LOGIN-DELAY 900 USER" (RFC 2449).
    if (starts_with(capability, "LOGIN-DELAY ")) {
      std::int64_t seconds = 0;
      // Index 12 is the first character after "LOGIN-DELAY ", and the loop stops at the first
      // character that is not a digit, so " USER" is ignored. Digits are no longer added once the
      // value reaches 86400: "99999999" stops at 99999 and is then cut to 86400, one day. A delay
      // of 0 changes nothing.
      for (std::size_t i = 12;
           i < capability.size() && std::isdigit(static_cast<unsigned char>(capability[i])); ++i) {
        if (seconds < 86400) seconds = seconds * 10 + (capability[i] - '0');
      }
      if (seconds > 0) login_delay_ = std::chrono::seconds(std::min<std::int64_t>(seconds, 86400));
    }
    if (starts_with(capability, "SASL ")) {
      // The added blank lets the last mechanism match too, and the blanks on both sides keep a
      // longer name that contains PLAIN from counting as PLAIN. Several SASL lines add up.
      const std::string listed = capability + " ";
      sasl_plain_ = sasl_plain_ || listed.find(" PLAIN ") != std::string::npos;
      sasl_oauthbearer_ = sasl_oauthbearer_ || listed.find(" OAUTHBEARER ") != std::string::npos;
      sasl_xoauth2_ = sasl_xoauth2_ || listed.find(" XOAUTH2 ") != std::string::npos;
    }
    return;
  }
  // Has to come before the status tests below, because a line of a message may itself begin with
  // "+OK" or "-ERR".
  if (state_ == State::RetrBody || state_ == State::TopBody) return take_body_line(line);
  if (state_ == State::UidlList) return take_uidl_line(line);
  if ((state_ == State::AuthOAuthStart || state_ == State::AuthOAuth) &&
      (line == "+" || starts_with(line, "+ "))) {
    // A bare "+" has only one character, so the offset is cut to the line's length; `substr` would
    // throw beyond it.
    return oauth_challenge(std::string_view(line).substr(std::min<std::size_t>(line.size(), 2)));
  }
  if (starts_with(line, "+OK")) return handle_status(true, line);
  if (starts_with(line, "-ERR")) return handle_status(false, line);
  fail("the server's answer is not POP3: \"" + shown(line) + "\"", false);
}

// A status line does not name its command; `state_` tells which one it answers, which works
// because a new command goes out only after the previous answer is complete.
void Pop3Dialogue::handle_status(bool ok, const std::string& line) {
  switch (state_) {
    case State::Greeting:
      if (!ok) return refuse("the connection", line);
      return send("CAPA", State::Capa);
    case State::Capa:
      if (!ok) return after_capabilities();  // no CAPA: a plain RFC 1939 server
      capa_listed_ = true;
      // TOP and UIDL count only as the latest list has them; the flags for STLS and SASL are reset
      // in `tls_started()`.
      top_offered_ = uidl_offered_ = false;
      listing_ = ReplyBound(setup_.reply_limits);
      state_ = State::CapaList;
      return;
    case State::Stls:
      if (!ok) return refuse("STLS", line);
      // Whatever came in the clear after the +OK must not count as said over TLS.
      lines_.clear();
      state_ = State::TlsHandshake;
      return;
    case State::AuthPlain:
    case State::Pass:
      if (!ok) return refuse("the login", line);
      return send("STAT", State::Stat);
    case State::AuthOAuthStart:
    case State::AuthOAuth:
    case State::AuthOAuthError:
      if (!ok) return refuse_token(line);
      oauth_->forget();
      return send("STAT", State::Stat);
    case State::User:
      if (!ok) return refuse("the login", line);
      // Noted before the command goes out, so the password is known as a secret before any answer
      // to it can be quoted.
      secrets_.sent("PASS " + setup_.password, "PASS ***");
      return send("PASS " + setup_.password, State::Pass);
    case State::Stat: {
      if (!ok) return refuse("STAT", line);
      // Index 4 follows "+OK ", so "+OK 3 1024" gives 3. Digits stop counting once the value
      // reaches 2^40, which keeps an endless number from overflowing. A bare "+OK" has no digits
      // and fails.
      std::size_t i = 4;
      std::int64_t count = 0;
      bool digits = false;
      while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        if (count < (std::int64_t{1} << 40)) count = count * 10 + (line[i] - '0');
        digits = true;
        ++i;
      }
      if (!digits) return fail("the server's answer is not POP3: \"" + shown(line) + "\"", true);
      count_ = count;
      events_.push_back({Event::Kind::Count, count, {}, {}});
      state_ = State::Ready;
      return;
    }
    case State::Retr:
      if (!ok) {
        // Refusing a single message is only a notice; the session returns to Ready and can take
        // the next request.
        events_.push_back(
            {Event::Kind::Notice,
             0,
             "the server refused message " + std::to_string(asked_) + ": " + shown(line),
             {}});
        state_ = State::Ready;
        return;
      }
      body_.clear();
      // A message may hold lines longer than a reply line may be. `take_body_line()` sets the
      // limit back at the closing dot.
      lines_.set_limit(setup_.max_message_bytes);
      state_ = State::RetrBody;
      return;
    case State::Uidl:
      if (!ok) {
        events_.push_back({Event::Kind::Notice, 0, "the server refused UIDL: " + shown(line), {}});
        state_ = State::Ready;
        return;
      }
      // One empty slot for each message, server number n at index n - 1, with a cap so that a huge
      // count from STAT cannot claim the memory.
      ids_.assign(static_cast<std::size_t>(std::min(count_, std::int64_t{1} << 20)), std::string());
      // The allowance grows with the mailbox: 100 messages add 100 lines and 8000 bytes to the
      // usual limits.
      listing_ = ReplyBound({.lines = setup_.reply_limits.lines + ids_.size(),
                             .bytes = setup_.reply_limits.bytes + ids_.size() * kUidlLine});
      state_ = State::UidlList;
      return;
    case State::Top:
      if (!ok) {
        events_.push_back({Event::Kind::Notice, 0, "the server refused TOP: " + shown(line), {}});
        state_ = State::Ready;
        return;
      }
      body_.clear();
      state_ = State::TopBody;
      return;
    case State::Ready:
      return fail("the server's answer is not POP3: \"" + shown(line) + "\"", true);
    case State::CapaList:
    case State::TlsHandshake:
    case State::TokenWanted:
    case State::RetrBody:
    case State::UidlList:
    case State::TopBody:
    case State::Quit:
    case State::Failed:
      return;
  }
}

void Pop3Dialogue::take_body_line(const std::string& line) {
  const bool headers = state_ == State::TopBody;
  // The end mark is tested before a leading dot is removed; otherwise a body line sent as ".."
  // would be taken for the end.
  if (line == ".") {
    lines_.set_limit(kMaxReplyLine);
    events_.push_back({headers ? Event::Kind::Headers : Event::Kind::Message,
                       0,
                       std::exchange(body_, std::string()),
                       {}});
    state_ = State::Ready;
    return;
  }
  // The server doubles a leading dot, so "..hi" on the wire is ".hi" in the message.
  const std::string_view unstuffed =
      line.empty() || line[0] != '.' ? std::string_view(line) : std::string_view(line).substr(1);
  // A header block is bounded like a line of the answer, times the lines a header block has.
  const std::size_t limit = headers ? 64 * kMaxReplyLine : setup_.max_message_bytes;
  if (headers && body_.size() + unstuffed.size() + 2 > limit) {
    return fail("the headers of a message are longer than " + std::to_string(limit) + " bytes",
                false);
  }
  // Tested before appending, with 2 for the CRLF, so `body_` does not grow past the limit. It
  // holds for headers as well.
  if (body_.size() + unstuffed.size() + 2 > setup_.max_message_bytes) {
    return fail("message " + std::to_string(asked_) + " is larger than the limit of " +
                    std::to_string(setup_.max_message_bytes) + " bytes",
                false);
  }
  body_.append(unstuffed);
  body_ += "\r\n";
}

void Pop3Dialogue::take_uidl_line(const std::string& line) {
  if (line == ".") {
    events_.push_back({Event::Kind::Ids, 0, {}, std::exchange(ids_, {})});
    state_ = State::Ready;
    return;
  }
  // A line that is not "n id", or a number beyond the count, is left out: that message then
  // has no id, which only means its headers are read.
  if (auto entry = parse_uidl_line(line);
      entry && entry->first <= static_cast<std::int64_t>(ids_.size())) {
    // The id of message 1 goes to index 0. If a number is listed twice, the later id replaces the
    // earlier one.
    ids_[static_cast<std::size_t>(entry->first - 1)] = std::move(entry->second);
  }
}

// Chooses the next step once the capabilities are known, or CAPA was refused. TLS comes before any
// login, and without it only a loopback connection goes on.
void Pop3Dialogue::after_capabilities() {
  if (!setup_.tls && stls_offered_) return send("STLS", State::Stls);
  if (!setup_.tls && !setup_.loopback) {
    return fail(std::string("the server offers no TLS (STLS); the ") +
                    (oauth_ ? "access token" : "password") + " is not sent in the clear",
                true);
  }
  if (oauth_) {
    // The mechanism is settled before a token is asked for, so a server that offers neither fails
    // without one being fetched.
    if (!oauth_->choose(sasl_oauthbearer_, sasl_xoauth2_)) {
      return fail("the server offers no OAuth 2.0 login (SASL OAUTHBEARER or XOAUTH2)", true);
    }
    state_ = State::TokenWanted;
    return;
  }
  if (sasl_plain_) {
    // PLAIN is an empty authorization identity, NUL, user, NUL, password. The first NUL is built
    // by count because the literal "\0" would convert to an empty string.
    const std::string response =
        base64_encode(std::string(1, '\0') + setup_.username + '\0' + setup_.password);
    secrets_.sent(response);
    return send("AUTH PLAIN " + response, State::AuthPlain);
  }
  send("USER " + setup_.username, State::User);
}

// A token that arrives in another state, for example after the session has failed, is ignored.
void Pop3Dialogue::take_token(std::string_view token) {
  if (state_ != State::TokenWanted) return;
  if (auto problem = oauth_->take_token(token)) return fail(*problem, true);
  // POP3's command line: 255 octets (RFC 5034, 4).
  bool with_response = false;
  const std::string command = oauth_->start_command("AUTH", 255, with_response);
  // A response that fits into the command line goes out with AUTH; a longer one waits in
  // AuthOAuthStart for the server's "+".
  send(command, with_response ? State::AuthOAuth : State::AuthOAuthStart);
  // Handles the lines that were already queued when the wait for the token began.
  received({});
}

void Pop3Dialogue::token_failed(const std::string& why) {
  if (state_ == State::TokenWanted) fail(why, true);
}

// The first challenge only invites the response. One that comes after the response reports an
// error and has to be answered before the server sends its final status; a further challenge after
// that is not accepted by `handle()`.
void Pop3Dialogue::oauth_challenge(std::string_view text) {
  if (state_ == State::AuthOAuthStart) return send(oauth_->response(), State::AuthOAuth);
  send(oauth_->answer(text), State::AuthOAuthError);
}

void Pop3Dialogue::refuse_token(const std::string& line) {
  // Quoted while the token it may echo is still known.
  const std::string words = shown(line);
  // A permitted retry goes back to waiting for a token on the same connection, without an event or
  // a failure; otherwise the refusal is final.
  if (oauth_->retry()) {
    state_ = State::TokenWanted;
    return;
  }
  refusal_ = words;
  refused_login_ = true;
  fail(oauth_->refusal(refusal_), true);
}

void Pop3Dialogue::tls_started() {
  if (state_ != State::TlsHandshake) return;
  setup_.tls = true;
  // The capabilities said in the clear no longer count (RFC 2595).
  stls_offered_ = sasl_plain_ = sasl_oauthbearer_ = sasl_xoauth2_ = false;
  // The new list leads to `after_capabilities()` again, where `setup_.tls` now keeps STLS from
  // being sent a second time.
  send("CAPA", State::Capa);
}

void Pop3Dialogue::retrieve(std::int64_t number) {
  if (!ready()) return;
  // Callers count from the newest message while the server counts from the oldest: in a mailbox of
  // 5, number 1 is the server's 5 and number 5 its 1.
  const std::int64_t numbered = std::min(count_, kMaxMessageNumber);
  if (number < 1 || number > numbered) {
    events_.push_back({Event::Kind::Notice,
                       0,
                       "there is no message " + std::to_string(number) + "; the mailbox holds " +
                           (count_ == 1 ? "1 message" : std::to_string(count_) + " messages"),
                       {}});
    return;
  }
  retrieve_numbered(count_ - number + 1, number);
}

// Only `server_number` goes to the server; `shown` is the number used in notices and failures.
void Pop3Dialogue::retrieve_numbered(std::int64_t server_number, std::int64_t shown) {
  if (!ready()) return;
  asked_ = shown;
  send("RETR " + std::to_string(server_number), State::Retr);
}

void Pop3Dialogue::list_ids() {
  if (!ready()) return;
  send("UIDL", State::Uidl);
}

void Pop3Dialogue::read_headers(std::int64_t server_number) {
  if (!ready()) return;
  // The 0 asks for no body lines, just the headers.
  send("TOP " + std::to_string(server_number) + " 0", State::Top);
}

// Appended after any output not yet taken, so earlier commands still go first. Status lines are
// ignored from here on.
void Pop3Dialogue::quit() {
  if (finished()) return;
  output_ += "QUIT\r\n";
  state_ = State::Quit;
}

// Only queues the command; the state changes at once, before the caller has written anything.
void Pop3Dialogue::send(const std::string& command, State next) {
  output_ += command;
  output_ += "\r\n";
  state_ = next;
}

// `say_quit` is false where, for instance, the server is still in the middle of a message or
// listing that broke a limit.
void Pop3Dialogue::fail(std::string text, bool say_quit) {
  if (say_quit) output_ += "QUIT\r\n";
  failure_ = std::move(text);
  state_ = State::Failed;
}

void Pop3Dialogue::refuse(const std::string& what, const std::string& line) {
  refusal_ = shown(line);
  // Depends on the exact words passed by `handle_status()`; changing them there without changing
  // them here would lose the mark of a refused login.
  refused_login_ = what == "the login";
  fail("the server refused " + what + ": " + refusal_, true);
}

// Hands the bytes over once and leaves the buffer empty, so a second call does not repeat a
// command.
std::string Pop3Dialogue::take_output() {
  return std::exchange(output_, std::string());
}

std::vector<Pop3Dialogue::Event> Pop3Dialogue::take_events() {
  return std::exchange(events_, {});
}

// The words have to fit into a longer sentence, as the overflow message of a listing uses them
// too.
std::string Pop3Dialogue::waiting_for() const {
  switch (state_) {
    case State::Greeting:
      return "the greeting";
    case State::Capa:
    case State::CapaList:
      return "the answer to CAPA";
    case State::Stls:
      return "the answer to STLS";
    case State::TlsHandshake:
      return "the TLS handshake";
    case State::AuthPlain:
    case State::AuthOAuthStart:
    case State::AuthOAuth:
    case State::AuthOAuthError:
    case State::User:
    case State::Pass:
      return "the answer to the login";
    case State::TokenWanted:
      return "the access token";
    case State::Stat:
      return "the answer to STAT";
    case State::Retr:
    case State::RetrBody:
      return "message " + std::to_string(asked_);
    case State::Uidl:
    case State::UidlList:
      return "the answer to UIDL";
    case State::Top:
    case State::TopBody:
      return "the answer to TOP";
    case State::Ready:
    case State::Quit:
    case State::Failed:
      break;
  }
  return "nothing";
}

}  // namespace plx
