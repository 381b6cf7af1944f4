/*
 * Runs the client's side of an IMAP session as a state machine that does no input or output
 * itself: received() takes the server's bytes, and lines to send and events pile up until
 * take_output() and take_events() fetch them. Each response goes through handle() as untagged,
 * continuation or tagged; state_ decides what it means and what is sent next, from greeting,
 * capabilities, STARTTLS and login to EXAMINE INBOX, then requests and IDLE. Reading stops in two
 * states, until tls_started() or take_token() resumes it. Every line sent restarts the limits on
 * the answer.
 */
#include "mail/imap_dialogue.h"

#include <cctype>
#include <utility>

#include "mail/base64.h"
#include "mail/mail_text.h"

namespace plx {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  // Through unsigned char, because toupper is undefined for the negative values a plain char may
  // hold.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The case of text does not matter, but word must be given in capitals. The word has to end at a
// blank or at the end of the text: "ok done" matches OK, "OKAY" does not.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size() || upper(text.substr(0, word.size())) != word) return false;
  return text.size() == word.size() || text[word.size()] == ' ';
}

// Without a blank the result is empty. The test is needed: npos + 1 wraps to 0 and would return
// the whole text.
std::string_view after_word(std::string_view text) {
  const std::size_t blank = text.find(' ');
  return blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
}

// Plain digits only, no sign and no blanks. At most 12 of them are taken, so the sum below cannot
// overflow 64 bits; a longer number is refused, not clipped.
std::optional<std::int64_t> number_of(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The message as the POP3 reader hands it over: every line ended by CRLF (a bare LF becomes
// CRLF, a last line without an end gets one).
std::string with_crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test for i == 0 guards the look back at the character before. "a\nb\r\nc" comes out as
    // "a\r\nb\r\nc\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  // An empty text stays empty and does not become a blank line.
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// The astring of a LOGIN argument: quoted, or a literal whose bytes go after a continuation.
void add_astring(std::vector<std::string>& parts, std::string_view text) {
  // Needs at least one part to add to. A literal opens a new part, and a later argument is
  // appended to that one: user bob with a password of 5 bytes that cannot be quoted gives the
  // parts LOGIN "bob" {5} and the 5 bytes. The length counts bytes, not characters.
  if (auto quoted = imap_quoted(text)) {
    parts.back() += ' ' + *quoted;
    return;
  }
  parts.back() += " {" + std::to_string(text.size()) + "}";
  parts.emplace_back(text);
}

ImapDialogue::Event event_of(ImapDialogue::Event::Kind kind, std::int64_t number = 0,
                             std::string text = {}) {
  ImapDialogue::Event event;
  event.kind = kind;
  event.number = number;
  event.text = std::move(text);
  return event;
}

}  // namespace

// The limits are read from setup_, since the parameter has been moved from; setup_ must therefore
// be initialised before responses_ and answer_.
ImapDialogue::ImapDialogue(Setup setup)
    : setup_(std::move(setup)), responses_(setup_.max_message_bytes), answer_(setup_.reply_limits) {
  // From here on, the presence of oauth_ is what chooses the token login over the password.
  if (setup_.oauth) oauth_.emplace(setup_.username);
}

void ImapDialogue::received(std::string_view bytes) {
  if (finished() || state_ == State::TlsHandshake) return;
  // Nothing is owed while the access token is awaited; what came before it waits for it.
  if (state_ == State::TokenWanted && !bytes.empty()) return fail(kUnasked);
  responses_.add(bytes);
  // The state is checked again for each response because handle() may change it. Whatever follows
  // the response that led to TokenWanted stays in responses_ until take_token() goes on with it.
  while (!finished() && state_ != State::TlsHandshake && state_ != State::TokenWanted) {
    auto response = responses_.next();
    if (!response) break;
    // The 2 stands for the CRLF that is no longer part of the text.
    if (!answer_.take(response->text.size() + 2)) return fail(answer_.overflow(answer_name()));
    for (const std::string& literal : response->literals) {
      // Compared by subtraction so that no sum can overflow. The total never exceeds the limit, as
      // it grows only after this test: with a limit of 1000 and 900 used, a literal of 100 passes
      // and one of 101 fails.
      if (literal.size() > setup_.max_message_bytes - answer_literals_) {
        return fail(answer_name() + " holds literals of more than " +
                    std::to_string(setup_.max_message_bytes) + " bytes");
      }
      answer_literals_ += literal.size();
    }
    handle(*response);
  }
  // Looked at after the loop, so that complete responses before the broken one still take effect.
  if (!finished() && !responses_.fault().empty()) fail(responses_.fault());
}

void ImapDialogue::handle(const ImapResponse& response) {
  const std::string_view text = response.text;
  if (text.starts_with("* ")) return untagged(response, text.substr(2));
  if (text == "+" || text.starts_with("+ ")) {
    // A lone "+" has one character, and substr(2) would throw on it; the minimum makes it an empty
    // text.
    return continuation(text.substr(std::min<std::size_t>(text.size(), 2)));
  }
  // The blank belongs to the comparison: with the tag p1, a line that starts with p10 must not
  // match. When no command is open, tag_ is empty and a tagged line ends up as a failure below.
  if (!tag_.empty() && text.starts_with(tag_ + ' ')) {
    const std::string_view rest = text.substr(tag_.size() + 1);
    const std::size_t blank = rest.find(' ');
    // The tag is cut off here, so texts quoted from a tagged answer start at its status word.
    return tagged(upper(rest.substr(0, blank)), rest);
  }
  fail("the server's answer is not IMAP: \"" + shown(text) + "\"");
}

void ImapDialogue::untagged(const ImapResponse& response, std::string_view rest) {
  if (state_ == State::Greeting) {
    if (starts_with_word(rest, "OK") || starts_with_word(rest, "PREAUTH")) {
      read_capabilities(rest);
      if (starts_with_word(rest, "PREAUTH")) {
        // A session that starts logged in takes no STARTTLS (RFC 9051 allows it only before
        // the login), so without TLS every answer, the mailbox's messages and their keys
        // included, would come in the clear; and the PREAUTH may be the work of someone on the
        // way who wants just that. Only a server on loopback is read so.
        if (!setup_.tls && !setup_.loopback) {
          return fail(
              "the server opens the session without TLS (PREAUTH); the mailbox is not read in "
              "the clear");
        }
        // LoginCapability instead of Capability, because the session is already logged in: its
        // answer leads to EXAMINE INBOX and not to a login.
        if (capabilities_.empty()) return command({"CAPABILITY"}, State::LoginCapability);
        return command({"EXAMINE INBOX"}, State::Examine);
      }
      // A greeting that lists the capabilities saves the round trip.
      if (capabilities_.empty()) return command({"CAPABILITY"}, State::Capability);
      return after_capabilities();
    }
    if (starts_with_word(rest, "BYE")) return refuse("the connection", rest, false);
    return fail("the server's greeting is not IMAP: \"" + shown(response.text) + "\"");
  }
  if (starts_with_word(rest, "BYE")) {
    // After LOGOUT the BYE is the server's regular farewell, not a failure.
    if (state_ == State::Logout) return;
    refusal_ = secrets_.redacted(rest);
    return fail("the server ended the session: " + shown(rest));
  }
  if (starts_with_word(rest, "CAPABILITY")) return read_capabilities(rest);
  const std::size_t blank = rest.find(' ');
  const auto number = number_of(rest.substr(0, blank));
  if (!number) return;  // OK, NO, BAD, FLAGS, LIST, SEARCH ...: nothing a reader needs
  const std::string_view what = after_word(rest);
  if (starts_with_word(what, "EXISTS")) {
    if (*number > kMaxMessages) {
      return fail("the server reports " + std::to_string(*number) + " messages, more than the " +
                  std::to_string(kMaxMessages) + " this reader takes");
    }
    // Until the mailbox is open the count is just remembered; the Opened event hands it over
    // later.
    count_ = *number;
    if (opened_) events_.push_back(event_of(Event::Kind::Exists, count_));
  } else if (starts_with_word(what, "EXPUNGE")) {
    // The range keeps count_ from falling below zero: with 3 messages, EXPUNGE 3 leaves 2, and a
    // second EXPUNGE 3 is an error.
    if (*number < 1 || *number > count_) {
      return fail("the server's answer is not IMAP: \"" + shown(response.text) + "\"");
    }
    --count_;
    if (opened_) events_.push_back(event_of(Event::Kind::Expunged, *number));
  } else if (starts_with_word(what, "FETCH")) {
    // what is a view into response.text, so the difference of the pointers is its offset, and 6
    // skips "FETCH ". In "* 1 FETCH (UID 7)" the word starts at 4 and the list at 10.
    fetched(*number, response, static_cast<std::size_t>(what.data() - response.text.data()) + 6);
  }
}

void ImapDialogue::fetched(std::int64_t number, const ImapResponse& response,
                           std::size_t list_start) {
  std::size_t literal = 0;
  const auto list = parse_imap_list(response.text, list_start, response.literals, &literal);
  // The list alternates names and values, so an odd number of items cannot be paired.
  if (!list || list->items.size() % 2 != 0) {
    return fail("the server's answer is not IMAP: \"" + shown(response.text) + "\"");
  }
  std::optional<std::uint32_t> uid;
  std::optional<std::string> internal_date;
  const std::string* body = nullptr;
  for (std::size_t i = 0; i + 1 < list->items.size(); i += 2) {
    const std::string name = upper(list->items[i].text);
    const ImapValue& value = list->items[i + 1];
    if (name == "UID") {
      const auto n = number_of(value.text);
      // A UID is a 32-bit number above zero. With any other value uid stays unset and the response
      // is passed over below.
      if (n && *n > 0 && *n <= 0xffffffff) uid = static_cast<std::uint32_t>(*n);
    } else if (name == "INTERNALDATE" && value.kind == ImapValue::Kind::String) {
      internal_date = value.text;
    } else if (name == "BODY[]" && value.kind == ImapValue::Kind::String) {
      // Points into list, which has to outlive its use further down.
      body = &value.text;
    }
  }
  // Answers that the server sends by itself (flags changed elsewhere) carry nothing asked for.
  if (state_ != State::Request || !uid) return;
  // Each response to an Info request becomes an event at once; the tagged answer then closes the
  // series with Answered.
  if (request_ == Request::Info) {
    Event event = event_of(Event::Kind::Info, number);
    event.uid = *uid;
    if (arrival_asked_ && internal_date) event.arrival = parse_internal_date(*internal_date);
    events_.push_back(std::move(event));
  } else if (request_ == Request::Message && body && *uid == uid_asked_) {
    // The UID must be the one asked for. The text is held back until the tagged answer says OK.
    message_ = with_crlf_lines(*body);
  }
}

void ImapDialogue::continuation(std::string_view text) {
  if (state_ == State::IdleStart) {
    state_ = State::Idling;
    // A request made before the server consented to IDLE could not send DONE yet; it does so now,
    // and goes out itself once IDLE has ended.
    if (!after_idle_.empty()) write("DONE"), state_ = State::IdleDone;
    return;
  }
  // After the response, a continuation carries the server's error (RFC 7628, 3.2.2).
  if (state_ == State::Login && oauth_ && parts_.empty()) {
    output_ += oauth_->answer(text) + "\r\n";
    state_ = State::OAuthError;
    return;
  }
  // A continuation is an invitation to send the next part, and with none left there is nothing to
  // answer.
  if (parts_.empty()) {
    return fail("the server asks for more than this reader can say (a continuation to " +
                waiting_for() + ")");
  }
  // One part for each continuation, in the order in which command() queued them.
  write(parts_.front());
  parts_.pop_front();
}

void ImapDialogue::tagged(std::string_view status, std::string_view text) {
  const bool ok = status == "OK";
  if (!ok && status != "NO" && status != "BAD") {
    return fail("the server's answer is not IMAP: \"" + shown(text) + "\"");
  }
  // Dropped before the state is looked at: a server may refuse with NO instead of asking for the
  // remaining parts, and those must not go out on a later continuation.
  tag_.clear();
  parts_.clear();
  switch (state_) {
    case State::Capability:
      if (!ok) return refuse("CAPABILITY", text, false);
      return after_capabilities();
    case State::StartTls:
      if (!ok) return refuse("STARTTLS", text, false);
      responses_.clear();  // whatever came in the clear after the OK must not count
      // No command goes out from here until tls_started() reports the handshake done.
      state_ = State::TlsHandshake;
      return;
    case State::Login:
    case State::OAuthError:
      if (!ok) return oauth_ ? refuse_token(text) : refuse("the login", text, true);
      if (oauth_) oauth_->forget();
      // The set from before the login is cleared, so that an empty set afterwards means that the
      // OK brought no list and it has to be asked for.
      capabilities_.clear();
      read_capabilities(after_word(text));
      if (capabilities_.empty()) return command({"CAPABILITY"}, State::LoginCapability);
      return command({"EXAMINE INBOX"}, State::Examine);
    case State::LoginCapability:
      if (!ok) return refuse("CAPABILITY", text, false);
      return command({"EXAMINE INBOX"}, State::Examine);
    case State::Examine:
      if (!ok) return refuse("EXAMINE INBOX", text, false);
      opened_ = true;
      state_ = State::Ready;
      events_.push_back(event_of(Event::Kind::Opened, count_));
      return;
    case State::Request: {
      // The request is closed and the state set to Ready first; a fail() further down then
      // overrides Ready with Failed.
      const Request request = std::exchange(request_, Request::None);
      state_ = State::Ready;
      if (status == "BAD") return fail("the server refused a request: " + shown(text));
      if (request != Request::Message) {
        if (!ok) return fail("the server refused a request: " + shown(text));
        events_.push_back(event_of(Event::Kind::Answered));
        return;
      }
      // A NO to a message costs just that message and becomes a notice, while BAD, or a NO to
      // another request, ends the session.
      if (!ok) {
        // An OK without a body, the next case, is how a UID that no longer exists shows itself.
        events_.push_back(
            event_of(Event::Kind::Notice, 0, "the server refused the message: " + shown(text)));
      } else if (!message_) {
        events_.push_back(
            event_of(Event::Kind::Notice, 0, "the message is no longer in the mailbox"));
      } else {
        events_.push_back(event_of(Event::Kind::Message, 0, std::move(*message_)));
      }
      message_.reset();
      return;
    }
    case State::IdleStart:
    case State::Idling:
    case State::IdleDone: {
      // IDLE refused, or ended (by our DONE or by the server itself).
      if (!ok) idle_refused_ = true;
      // Has to be Ready before start_request(), which would otherwise take the session as still
      // idling and put the request aside again.
      state_ = State::Ready;
      if (after_idle_.empty()) return;
      start_request(std::exchange(after_idle_, std::string()),
                    std::exchange(after_idle_request_, Request::None));
      return;
    }
    case State::Logout:
    case State::Failed:
      return;
    case State::Greeting:
    case State::TlsHandshake:
    case State::TokenWanted:
    case State::Ready:
      return fail("the server's answer is not IMAP: \"" + shown(text) + "\"");
  }
}

void ImapDialogue::read_capabilities(std::string_view text) {
  // "CAPABILITY a b", or a response code "[CAPABILITY a b] text" after OK or PREAUTH.
  const std::size_t code = text.find('[');
  std::string_view list;
  if (starts_with_word(text, "CAPABILITY")) {
    list = after_word(text);
  } else if (code != std::string_view::npos &&
             starts_with_word(text.substr(code + 1), "CAPABILITY")) {
    // A response code without its closing bracket is ignored, and the known capabilities stay.
    const std::size_t close = text.find(']', code);
    if (close == std::string_view::npos) return;
    list = after_word(text.substr(code + 1, close - code - 1));
  } else {
    return;
  }
  // Reached only when a list was found: an OK without one leaves the earlier set as it is.
  capabilities_.clear();
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    // A blank at position 0 comes from two blanks in a row and would add an empty name. For the
    // last word blank is npos, and substr takes the rest.
    if (blank != 0) capabilities_.insert(upper(list.substr(0, blank)));
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
}

void ImapDialogue::after_capabilities() {
  // STARTTLS is taken wherever it is offered, on loopback too; loopback merely permits a login
  // without it.
  if (!setup_.tls && capability("STARTTLS")) return command({"STARTTLS"}, State::StartTls);
  if (!setup_.tls && !setup_.loopback) {
    return fail(std::string("the server offers no TLS (STARTTLS); the ") +
                (oauth_ ? "access token" : "password") + " is not sent in the clear");
  }
  log_in();
}

// The order is one of preference: the token if the session has one, then AUTH=PLAIN, then LOGIN. A
// session set up for a token does not fall back to the password.
void ImapDialogue::log_in() {
  if (oauth_) {
    if (!oauth_->choose(capability("AUTH=OAUTHBEARER"), capability("AUTH=XOAUTH2"))) {
      return fail("the server offers no OAuth 2.0 login (AUTH=OAUTHBEARER or AUTH=XOAUTH2)");
    }
    // Nothing is sent here: the session rests until take_token() or token_failed() is called.
    state_ = State::TokenWanted;
    return;
  }
  if (capability("AUTH=PLAIN")) {
    // NUL, user name, NUL, password. The first NUL is built as a string of length 1, because a
    // literal "\0" added to a string would count as empty.
    const std::string response =
        base64_encode(std::string(1, '\0') + setup_.username + '\0' + setup_.password);
    // Registered in the form that goes over the wire, since that is what a server would repeat.
    secrets_.sent(response);
    // Without SASL-IR the response waits in parts_ for the server's "+".
    if (capability("SASL-IR")) return command({"AUTHENTICATE PLAIN " + response}, State::Login);
    return command({"AUTHENTICATE PLAIN", response}, State::Login);
  }
  if (capability("LOGINDISABLED")) {
    return fail("the server offers no login this reader can use (no AUTH=PLAIN, LOGIN disabled)");
  }
  std::vector<std::string> parts{"LOGIN"};
  add_astring(parts, setup_.username);
  add_astring(parts, setup_.password);
  // The quoted form holds its quotes and escapes; a password that cannot be quoted goes out as a
  // literal, so there its bare bytes are what to hide.
  secrets_.sent(imap_quoted(setup_.password).value_or(setup_.password));
  command(std::move(parts), State::Login);
}

void ImapDialogue::take_token(std::string_view token) {
  if (state_ != State::TokenWanted) return;
  if (auto problem = oauth_->take_token(token)) return fail(*problem);
  // IMAP's lines have no such limit: the initial response wherever SASL-IR is offered.
  bool with_response = false;
  // The number is the room for an initial response: none without SASL-IR, no bound with it.
  // with_response reports whether the response is already in the line or has to follow as a second
  // part.
  std::string start = oauth_->start_command(
      "AUTHENTICATE", capability("SASL-IR") ? std::string::npos : 0, with_response);
  if (with_response) {
    command({std::move(start)}, State::Login);
  } else {
    command({std::move(start), oauth_->response()}, State::Login);
  }
  // Handles the responses left over from before the token was awaited; no new bytes are needed for
  // that. It comes after the command so that they meet the Login state.
  received({});
}

void ImapDialogue::token_failed(const std::string& why) {
  if (state_ == State::TokenWanted) fail(why);
}

void ImapDialogue::tls_started() {
  if (state_ != State::TlsHandshake) return;
  // Set before CAPABILITY is asked again: after_capabilities() then neither starts TLS a second
  // time nor refuses the login.
  setup_.tls = true;
  // The capabilities said in the clear no longer count.
  capabilities_.clear();
  command({"CAPABILITY"}, State::Capability);
}

// parts must not be empty. The first goes out with a fresh tag, p1, p2 and so on; the others wait
// for continuations.
void ImapDialogue::command(std::vector<std::string> parts, State next) {
  tag_ = "p" + std::to_string(++tags_);
  write(tag_ + ' ' + parts.front());
  parts_.assign(parts.begin() + 1, parts.end());
  state_ = next;
}

// An idling session counts as ready because a request can end the IDLE by itself. With one request
// already waiting it does not, as there is room for one.
bool ImapDialogue::ready() const {
  return state_ == State::Ready || (idling() && after_idle_.empty());
}

void ImapDialogue::start_request(std::string text, Request request) {
  if (idling()) {
    after_idle_ = std::move(text);
    after_idle_request_ = request;
    // DONE is valid only once the server has consented. In IdleStart continuation() sends it
    // later, and in IdleDone it is already out.
    if (state_ == State::Idling) write("DONE"), state_ = State::IdleDone;
    return;
  }
  request_ = request;
  // Keeps a text from an earlier request from being delivered as the answer to this one.
  message_.reset();
  command({std::move(text)}, State::Request);
}

void ImapDialogue::fetch_info(std::int64_t first, std::int64_t last, bool arrival) {
  // A call at the wrong time or with an empty range does nothing and reports nothing. Messages 3
  // to 7 with arrival give "FETCH 3:7 (UID INTERNALDATE)".
  if (!ready() || first < 1 || last < first) return;
  arrival_asked_ = arrival;
  start_request("FETCH " + std::to_string(first) + ':' + std::to_string(last) +
                    (arrival ? " (UID INTERNALDATE)" : " (UID)"),
                Request::Info);
}

void ImapDialogue::fetch_message(std::uint32_t uid) {
  if (!ready()) return;
  uid_asked_ = uid;
  // PEEK leaves the message's \Seen flag alone. The UID is used because sequence numbers shift
  // when messages are expunged.
  start_request("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[])", Request::Message);
}

void ImapDialogue::noop() {
  if (!ready()) return;
  start_request("NOOP", Request::Noop);
}

void ImapDialogue::idle() {
  // Stricter than ready(), which is also true while idling, where a second IDLE would be wrong.
  if (state_ != State::Ready || !idle_offered()) return;
  command({"IDLE"}, State::IdleStart);
}

void ImapDialogue::logout() {
  if (finished()) return;
  // While idling the server expects DONE before any other command.
  if (state_ == State::Idling) write("DONE");
  tag_ = "p" + std::to_string(++tags_);
  write(tag_ + " LOGOUT");
  state_ = State::Logout;
}

void ImapDialogue::fail(std::string text) {
  failure_ = std::move(text);
  state_ = State::Failed;
}

// Keeps the server's words in two forms: refusal_ for the caller, redacted, and a sentence for the
// status text. login tells a refused login from other refusals.
void ImapDialogue::refuse(const std::string& what, std::string_view words, bool login) {
  refusal_ = secrets_.redacted(words);
  refused_login_ = login;
  fail("the server refused " + what + ": " + shown(words));
}

void ImapDialogue::write(const std::string& line) {
  output_ += line;
  output_ += "\r\n";
  // The limits thus hold for what the server says after each line sent, not for the session as a
  // whole.
  answer_.restart();
  answer_literals_ = 0;
}

// Names the answer in a message about a limit. Ready and Idling need names of their own, because
// the server may talk there although waiting_for() says "nothing".
std::string ImapDialogue::answer_name() const {
  switch (state_) {
    case State::Ready:
      return "what the server says between requests";
    case State::Idling:
      return "the answer to IDLE";
    default:
      return waiting_for();
  }
}

void ImapDialogue::refuse_token(std::string_view words) {
  // Quoted while the token it may echo is still known.
  std::string refusal = secrets_.redacted(oauth_ ? oauth_->hidden(words) : std::string(words));
  const std::string quoted = shown(words);
  // A further attempt is possible, so the refusal is not reported and a token is awaited again.
  if (oauth_->retry()) {
    state_ = State::TokenWanted;
    return;
  }
  refusal_ = std::move(refusal);
  refused_login_ = true;
  fail(oauth_->refusal(quoted));
}

std::string ImapDialogue::take_output() {
  // The exchange empties the buffer, so each line is handed out once.
  return std::exchange(output_, std::string());
}

std::vector<ImapDialogue::Event> ImapDialogue::take_events() {
  return std::exchange(events_, {});
}

// False where the server may rightly stay silent, as between requests or in IDLE. The TLS
// handshake and the wait for a token count as due.
bool ImapDialogue::answer_due() const {
  switch (state_) {
    case State::Ready:
    case State::Idling:
    case State::Logout:
    case State::Failed:
      return false;
    default:
      return true;
  }
}

// Worded to complete a sentence such as "time-out after 0.5 s waiting for the greeting".
std::string ImapDialogue::waiting_for() const {
  switch (state_) {
    case State::Greeting:
      return "the greeting";
    case State::Capability:
    case State::LoginCapability:
      return "the answer to CAPABILITY";
    case State::StartTls:
      return "the answer to STARTTLS";
    case State::TlsHandshake:
      return "the TLS handshake";
    case State::Login:
    case State::OAuthError:
      return "the answer to the login";
    case State::TokenWanted:
      return "the access token";
    case State::Examine:
      return "the answer to EXAMINE INBOX";
    case State::Request:
      return request_ == Request::Message ? "the message"
             : request_ == Request::Info  ? "the answer to FETCH"
                                          : "the answer to NOOP";
    case State::IdleStart:
      return "the answer to IDLE";
    case State::IdleDone:
      return "the end of IDLE";
    case State::Ready:
    case State::Idling:
    case State::Logout:
    case State::Failed:
      break;
  }
  return "nothing";
}

}  // namespace plx
