#include "chat/conversation.h"

#include "net/invitation_reach.h"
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

Conversation::Conversation(asio::io_context& io, parlix& control, Role role, Screen& screen,
                           std::function<void(int code)> finish)
    : control_(control),
      role_(role),
      screen_(screen),
      finish_(std::move(finish)),
      partial_timer_(io),
      waiting_timer_(io),
      progress_(kTickMs) {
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

void Conversation::start() {
  try {
    if (role_ == Role::Call) {
      screen_.show(Screen::Kind::Progress, "sending the invitation to " +
                                               to_utf8(control_.qconnecttoemail()) + " through " +
                                               to_utf8(control_.QSMTPMAILSERVER()));
      control_.qconnect();
      screen_.show(Screen::Kind::Progress, "listening on port 4900 for the call to be answered");
      invited_ = std::chrono::steady_clock::now();
      show_waiting();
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

void Conversation::show_waiting() {
  waiting_timer_.expires_after(kWaitingNote);
  waiting_timer_.async_wait([this](const std::error_code& ec) {
    if (ec || connected_ || finished_) return;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - invited_);
    screen_.show(Screen::Kind::Progress,
                 "waiting for the call to be answered for " + duration_text(waited));
    show_waiting();
  });
}

void Conversation::reach(const String& component, const String& text) {
  if (finished_) return;
  const bool mine = role_ == Role::Call ? component == u"qemail" || component == u"Winsock11"
                                        : component == u"Winsock12";
  if (mine) screen_.show(Screen::Kind::Note, text);
}

void Conversation::received(const String& text) {
  for (const String& line : lines_.feed(text)) screen_.show(Screen::Kind::Received, line);
  partial_timer_.cancel();
  if (!lines_.has_partial()) return;
  partial_timer_.expires_after(kPartialLineDelay);
  partial_timer_.async_wait([this](const std::error_code& ec) {
    if (ec) return;  // cancelled: more came, or the conversation is gone
    screen_.show(Screen::Kind::Received, lines_.take_partial());
  });
}

void Conversation::input(const std::string& line) {
  if (finished_) return;
  if (line == "/quit") {
    close_and_finish(exit_code::kDone);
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
  partial_timer_.cancel();
  if (lines_.has_partial()) screen_.show(Screen::Kind::Received, lines_.take_partial());
  screen_.show(Screen::Kind::Status, "the other side closed the conversation");
  close_and_finish(exit_code::kDone);
}

void Conversation::socket_error(const String& socket, const SocketError&) {
  if (finished_ || socket != socket_name()) return;
  // The control has shown the error's description as a status text.
  screen_.show(Screen::Kind::Problem,
               connected_ ? "the conversation broke off" : "could not connect to the caller");
  close_and_finish(exit_code::kFailed);
}

void Conversation::link_established(const String& socket, bool secure) {
  if (finished_ || socket != socket_name()) return;
  if (secure) {
    screen_.show(Screen::Kind::Note, String(kSecureLinkText));
    return;
  }
  screen_.show(Screen::Kind::Note, String(kPlainLinkText));
  if (warned_plain_) return;
  warned_plain_ = true;
  screen_.show(Screen::Kind::Problem,
               "warning: anyone on the network path can read this conversation and write into "
               "it; both sides need --link offer or require for a secure one");
}

void Conversation::mail_counted(std::int16_t n) {
  if (role_ == Role::Wait && !connected_ && !finished_) {
    screen_.show(Screen::Kind::Progress, progress_.counted(n));
  }
}

void Conversation::message_retrieved(const String& message) {
  if (role_ == Role::Wait && !connected_ && !finished_) {
    screen_.show(Screen::Kind::Progress, progress_.retrieved(message));
  }
}

void Conversation::close_and_finish(int code) {
  finished_ = true;
  partial_timer_.cancel();
  waiting_timer_.cancel();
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
