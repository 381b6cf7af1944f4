/*
 * Carries one chat from the role's first mail request to its close. start() makes the control
 * invite or check mail; after that status texts, reports of the components, typed lines and timers
 * move it on. status() alone sets connected_, which decides whether typed lines are sent and how a
 * socket error is explained. Transient mail failures lead through a pause to try_again(),
 * permanent ones to the end. Each ending goes through close_and_finish(), which sets finished_;
 * the entry points for input and component reports test that flag.
 */
#include "chat/conversation.h"

#include <algorithm>

#include "chat/mail_trouble.h"
#include "mail/mail_settings.h"
#include "net/invitation_reach.h"
#include "net/socket_error.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx::chat {
namespace {

// The control's own texts for a connection of each role.
constexpr char16_t kConnectorConnected[] =
    u"a connection established with the person you are trying to call";
constexpr char16_t kWaiterConnected[] =
    u"a connection was made with someone attempting to call you";

// The interval of the control's timers.
constexpr std::int32_t kTickMs = 2222;

}  // namespace

// A give_up_minutes of 0 leaves give_up_after at 0, for which invitation_sent() sets no timer.
Flow chat_flow(Role role, const ChatOptions& options, const ChatSettings& settings,
               std::chrono::seconds window) {
  return Flow{.server = role == Role::Call ? settings.smtp : settings.pop,
              .ca_file = settings.ca_file,
              .retry_for = std::chrono::minutes(options.retry_minutes),
              .give_up_after = std::chrono::minutes(options.give_up_minutes),
              .window = window};
}

// The longer of the default window and the minutes asked for plus one: 60 gives 61 minutes unless
// the default is longer.
std::chrono::seconds recent_window_for(int since_minutes) {
  // A minute more than asked, for the time the first check takes to come.
  return std::max<std::chrono::seconds>(MailSettings{}.recent_window,
                                        std::chrono::minutes(since_minutes + 1));
}

// retries_ and progress_ are built from flow_, not from the parameter, which has been moved from
// by then; this relies on flow_ being declared before them in the class.
Conversation::Conversation(asio::io_context& io, parlix& control, Role role, Screen& screen,
                           std::function<void(int code)> finish, Flow flow,
                           CallerScreening* screening)
    : control_(control),
      role_(role),
      screen_(screen),
      finish_(std::move(finish)),
      partial_timer_(io),
      waiting_timer_(io),
      give_up_timer_(io),
      retry_timer_(io),
      flow_(std::move(flow)),
      screening_(screening),
      retries_(flow_.retry_for),
      progress_(kTickMs, flow_.window) {
  // Each role takes its own status event, while received messages come through one event for both.
  // The handlers capture `this`, so they are valid only as long as the conversation lives.
  ConnectionPoint& events = control_.events();
  if (role_ == Role::Call) {
    events.on_qconnecttostatus([this](const String& s) { status(s); });
  } else {
    events.on_qlistenstatus([this](const String& s) { status(s); });
  }
  events.on_qmessagereceived([this](const String& text) { received(text); });
}

const char16_t* Conversation::socket_name() const {
  return role_ == Role::Call ? u"Winsock11" : u"Winsock12";
}

// The progress line is shown before the control is called, so that status texts raised during the
// call follow it. If the call throws, the conversation finishes from inside start().
void Conversation::start() {
  try {
    if (role_ == Role::Call) {
      screen_.show(Screen::Kind::Progress, "sending the invitation to " +
                                               to_utf8(control_.qconnecttoemail()) + " through " +
                                               to_utf8(control_.QSMTPMAILSERVER()));
      control_.qconnect();
      screen_.show(Screen::Kind::Progress, "listening on port 4900 for the call to be answered");
    } else {
      screen_.show(Screen::Kind::Progress, "checking the mailbox of " +
                                               to_utf8(control_.qusername()) + " at " +
                                               to_utf8(control_.QPOPMAILSERVER()));
      control_.qlisten();
    }
  } catch (const Error& e) {
    screen_.show(Screen::Kind::Problem, u"cannot start: " + e.description());
    close_and_finish(exit_code::kFailed);
  }
}

void Conversation::status(const String& text) {
  screen_.show(Screen::Kind::Status, text);
  // Compared letter for letter with the control's text, misspelling included; with another
  // spelling neither the waiting notes nor the give-up timer would start.
  if (role_ == Role::Call && !connected_ && !finished_ && text == u"waitnig for response...") {
    invitation_sent();
  }
  const bool now_connected = text == (role_ == Role::Call ? kConnectorConnected : kWaiterConnected);
  if (now_connected && !connected_) {
    connected_ = true;
    screen_.show(Screen::Kind::Note,
                 "connected: type a line and press Enter to send it; /quit to leave");
  } else if (role_ == Role::Wait && !connected_ &&
             text == u"address of person trying to call has been found") {
    screen_.show(Screen::Kind::Progress, "connecting to the caller on port 4900");
  }
}

void Conversation::invitation_sent() {
  retries_.worked();
  // Copied into the timer's handler, so that the messages on giving up name the address that was
  // invited even if the property changes meanwhile.
  const std::string invited = to_utf8(control_.qconnecttoemail());
  screen_.show(
      Screen::Kind::Progress,
      "the invitation went out to " + invited + "; waiting for the answer" +
          (flow_.give_up_after.count() > 0 ? " for up to " + duration_text(flow_.give_up_after)
                                           : std::string(" (Ctrl-C gives up)")));
  invited_ = std::chrono::steady_clock::now();
  show_waiting();
  if (flow_.give_up_after.count() <= 0) return;
  // A new invitation restarts the limit: expires_after() cancels a wait still pending, and its
  // handler returns on the error.
  give_up_timer_.expires_after(flow_.give_up_after);
  give_up_timer_.async_wait([this, invited](const std::error_code& ec) {
    // Connecting does not cancel this timer, so the test of connected_ is what keeps an answered
    // call from being given up.
    if (ec || connected_ || finished_) return;
    screen_.show(Screen::Kind::Problem, invited + " has not answered in " +
                                            duration_text(flow_.give_up_after) + ": giving up");
    screen_.show(Screen::Kind::Note,
                 "the invitation may not have reached " + invited +
                     " yet, or nobody runs `parlix-chat wait` there; --give-up-after sets how "
                     "long to wait");
    close_and_finish(exit_code::kFailed);
  });
}

// Sets the timer again from its own handler until the call is connected or finished. The time
// shown is measured from invited_, so delays of single notes do not add up.
void Conversation::show_waiting() {
  waiting_timer_.expires_after(kWaitingNote);
  waiting_timer_.async_wait([this](const std::error_code& ec) {
    if (ec || connected_ || finished_) return;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - invited_);
    screen_.show(Screen::Kind::Progress, "waiting for " + to_utf8(control_.qconnecttoemail()) +
                                             " to answer for " + duration_text(waited));
    show_waiting();
  });
}

// Handles failures of the role's own mail component. An empty `pause` means the end, either
// because the failure is permanent or because the retry schedule allows no further try; a value
// leads to try_again() after that time.
void Conversation::mail_failed(const String& component, const MailFailure& failure) {
  if (finished_ || connected_ || component != (role_ == Role::Call ? u"qemail" : u"qpop")) return;
  // The control has shown the failure's text as a status text.
  const MailTrouble trouble = mail_trouble(failure, role_, flow_.server, flow_.ca_file);
  screen_.show(Screen::Kind::Problem, role_ == Role::Call ? "the invitation did not go out"
                                                          : "the mailbox could not be checked");
  if (!trouble.hint.empty()) screen_.show(Screen::Kind::Note, trouble.hint);
  // Only transient failures are entered in the schedule. With retry_for at 1 s, a first failure
  // yields a pause of 1 s, and one after that pause yields nothing.
  const std::optional<std::chrono::seconds> pause =
      trouble.transient ? retries_.failed(std::chrono::steady_clock::now()) : std::nullopt;
  if (!pause) {
    if (trouble.transient) {
      screen_.show(Screen::Kind::Problem,
                   flow_.retry_for.count() > 0
                       ? "giving up: it kept failing for " + duration_text(flow_.retry_for) +
                             " (--retry-for sets how long)"
                       : std::string("giving up: --retry-for 0 tries nothing again"));
    }
    if (role_ == Role::Call) {
      screen_.show(Screen::Kind::Progress, "no longer listening: nobody was invited");
    }
    close_and_finish(exit_code::kFailed);
    return;
  }
  // Nobody can answer an invitation that did not go out: the caller listens again with the
  // next one.
  if (role_ == Role::Call) control_.connectorclose();
  screen_.show(Screen::Kind::Progress,
               "next try in " + duration_text(*pause) + ", the " + ordinal(retries_.next_try()));
  retry_timer_.expires_after(*pause);
  retry_timer_.async_wait([this](const std::error_code& ec) {
    if (!ec && !finished_) try_again();
  });
}

// Makes the same control call as start(). An Error thrown here ends the conversation at once; only
// failures reported to mail_failed() can get another pause.
void Conversation::try_again() {
  try {
    if (role_ == Role::Call) {
      screen_.show(Screen::Kind::Progress, "sending the invitation again");
      control_.qconnect();
    } else {
      screen_.show(Screen::Kind::Progress, "checking the mailbox again");
      control_.qlisten();
    }
  } catch (const Error& e) {
    screen_.show(Screen::Kind::Problem, u"cannot try again: " + e.description());
    close_and_finish(exit_code::kFailed);
  }
}

void Conversation::reach(const String& component, const String& text) {
  if (finished_) return;
  const bool mine = role_ == Role::Call ? component == u"qemail" || component == u"Winsock11"
                                        : component == u"Winsock12";
  if (mine) screen_.show(Screen::Kind::Note, text);
}

// Whole lines are shown at once and a remainder waits for more: "one", a line end and "tw" show
// one now and tw after 300 ms of silence.
void Conversation::received(const String& text) {
  for (const String& line : lines_.feed(text)) screen_.show(Screen::Kind::Received, line);
  // Stopped before the remainder is examined, as this text may have completed it; the old timer
  // would otherwise fire on an empty or newer remainder.
  partial_timer_.cancel();
  if (!lines_.has_partial()) return;
  partial_timer_.expires_after(kPartialLineDelay);
  partial_timer_.async_wait([this](const std::error_code& ec) {
    if (ec) return;  // cancelled: more came, or the conversation is gone
    screen_.show(Screen::Kind::Received, lines_.take_partial());
  });
}

// The order of the tests matters: /quit works even while the screening has a question open, and an
// answer is taken before the connected_ test, because questions come up before there is a
// connection.
void Conversation::input(const std::string& line) {
  if (finished_) return;
  if (line == "/quit") {
    close_and_finish(exit_code::kDone);
    return;
  }
  if (screening_ && screening_->asking()) {
    screening_->answer(line);
    return;
  }
  if (!connected_) {
    screen_.show(Screen::Kind::Note, "not connected yet: the line was not sent");
    return;
  }
  const String text = from_utf8(line);
  try {
    // Each line goes out with its line end, so that the other side can tell lines apart.
    if (role_ == Role::Call) {
      control_.qcsendmessage(text + u"\n");
    } else {
      control_.qwsendmessage(text + u"\n");
    }
    screen_.show(Screen::Kind::Sent, text);
  } catch (const Error& e) {
    screen_.show(Screen::Kind::Problem, u"the line was not sent: " + e.description());
  }
}

void Conversation::line_too_long(std::size_t limit) {
  if (finished_) return;
  screen_.show(Screen::Kind::Problem,
               "the line was not sent: it is longer than " + std::to_string(limit) + " bytes");
}

void Conversation::end_of_input() {
  if (!finished_) close_and_finish(exit_code::kDone);
}

void Conversation::interrupt(int code) {
  if (!finished_) close_and_finish(code);
}

void Conversation::peer_closed(const String& socket) {
  if (finished_ || socket != socket_name()) return;
  // Text without a line end is shown now, as close_and_finish() cancels the timer that would have
  // shown it.
  partial_timer_.cancel();
  if (lines_.has_partial()) screen_.show(Screen::Kind::Received, lines_.take_partial());
  screen_.show(Screen::Kind::Status, "the other side closed the conversation");
  close_and_finish(exit_code::kDone);
}

// An error after connecting is a broken chat; before that, it is a caller out of reach for a
// waiter, and a failed listening port for a caller.
void Conversation::socket_error(const String& socket, const SocketError& error) {
  if (finished_ || socket != socket_name()) return;
  // The control has shown the error's description as a status text.
  if (connected_) {
    screen_.show(Screen::Kind::Problem, "the conversation broke off");
  } else if (role_ == Role::Wait) {
    screen_.show(Screen::Kind::Problem, unreachable_caller(error));
  } else {
    screen_.show(Screen::Kind::Problem, "the chat port failed while waiting for the answer");
  }
  close_and_finish(exit_code::kFailed);
}

// Turns the error number into a likely cause, e.g. 10061 into a caller who stopped waiting. A
// number without a case gives the address and port alone.
std::string Conversation::unreachable_caller(const SocketError& error) const {
  const std::string where =
      "could not connect to the caller at " +
      (screening_ ? to_utf8(screening_->caller()) : std::string("the invitation's address")) +
      " port 4900";
  switch (error.Number) {
    case socket_error::kConnectionRefused:
      return where + ": nobody listens there any more; the caller has likely stopped waiting";
    case socket_error::kTimedOut:
    case socket_error::kHostUnreachable:
    case socket_error::kNetworkUnreachable:
      return where +
             ": no way through; a firewall or the caller's router likely blocks port "
             "4900 (the caller may need a forwarded port or --map-port on)";
    case socket_error::kHostNotFound:
      return where + ": that is no address this machine can reach";
    default:
      return where;
  }
}

void Conversation::link_established(const String& socket, bool secure) {
  if (finished_ || socket != socket_name()) return;
  if (secure) {
    screen_.show(Screen::Kind::Note, String(kSecureLinkText));
    return;
  }
  screen_.show(Screen::Kind::Note, String(kPlainLinkText));
  // The plain link is noted each time, the warning below once per conversation.
  if (warned_plain_) return;
  warned_plain_ = true;
  screen_.show(Screen::Kind::Problem,
               "warning: anyone on the network path can read this conversation and write into "
               "it; both sides need --link offer or require for a secure one");
}

void Conversation::mail_counted(std::int16_t n) {
  if (role_ == Role::Wait && !connected_ && !finished_) {
    retries_.worked();
    screen_.show(Screen::Kind::Progress, progress_.counted(n));
  }
}

void Conversation::screen_message(const String& message, std::function<void(bool)> decide) {
  // `decide` is called on this path too, so that a message not screened is still answered, with a
  // refusal.
  if (role_ != Role::Wait || connected_ || finished_ || !screening_) return decide(false);
  const std::optional<ReceivedInvitation> facts = read_invitation(message);
  screen_.show(Screen::Kind::Progress, progress_.retrieved(facts.has_value()));
  screening_->screen(facts, std::move(decide));
}

void Conversation::close_and_finish(int code) {
  // Set first, so that reports raised while the control closes return early instead of ending the
  // conversation a second time.
  finished_ = true;
  partial_timer_.cancel();
  waiting_timer_.cancel();
  give_up_timer_.cancel();
  retry_timer_.cancel();
  try {
    if (role_ == Role::Call) {
      control_.connectorclose();
    } else {
      control_.waiterclose();
    }
  } catch (const Error&) {
    // Closing an end that is already closed changes nothing worth telling.
  }
  screen_.show(Screen::Kind::Progress, "conversation closed");
  finish_(code);
}

}  // namespace plx::chat
