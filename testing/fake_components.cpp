/*
 * Plays the control's timers, sockets, mail components and labels on a manual clock, with no
 * network. FakeComponents builds the fakes, gives ownership to the caller and keeps plain pointers
 * through which a test reaches them. Socket calls are logged first and checked against State
 * afterwards, so a call refused for its State still leaves its line. Events go the other way, from
 * a raise_ member or a reply posted on the clock, through raise, to the control's handler. A
 * socket changes its State before the handler runs, and code after a handler must first make sure
 * that the fake still exists.
 */
#include "testing/fake_components.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/text.h"

namespace plx::testing {

namespace {

// A manual-clock timer whose switching shows in the log.
class LoggedTimer : public Timer {
 public:
  LoggedTimer(std::unique_ptr<Timer> timer, std::string name, CallLog& log)
      : timer_(std::move(timer)), name_(std::move(name)), log_(log) {}

  bool Enabled() const override { return timer_->Enabled(); }
  void set_Enabled(bool on) override {
    // Logged on every call, even one that leaves the timer as it was, and ahead of anything the
    // switch itself may cause.
    log_.add(name_ + ".Enabled=" + (on ? "True" : "False"));
    timer_->set_Enabled(on);
  }
  std::int32_t Interval() const override { return timer_->Interval(); }

 private:
  std::unique_ptr<Timer> timer_;
  std::string name_;
  CallLog& log_;
};

namespace state = winsock_state;

void require(bool ok, std::int32_t number, const char16_t* description) {
  if (!ok) throw Error(number, description);
}

// Both ends are allowed: 0 and 65535 pass, -1 and 65536 are refused. Connect refuses a remote port
// of 0 on its own.
void require_port(std::int32_t port) {
  require(port >= 0 && port <= 65535, winsock_error::kInvalidPropertyValue,
          u"Invalid property value: a port is 0 to 65535");
}

// Calls a copy of the handler: the handler may destroy the component, and its events with it.
template <class F, class... Args>
void raise(const F& handler, Args&&... args) {
  // An event nobody handles is dropped silently.
  if (!handler) return;
  F copy = handler;
  // Only the handler is copied here. An argument that refers into the component would dangle once
  // the handler destroys it, so callers pass values, locals or copies.
  copy(std::forward<Args>(args)...);
}

}  // namespace

// FakeWinsock

void FakeWinsock::require_state(std::int16_t state, const char* event) const {
  // A std::logic_error, unlike the Error of a refused call, marks a mistake in the test's story
  // and not a condition that the control should handle.
  if (state_ != state) {
    throw std::logic_error(std::string("a socket raises ") + event + " only in State " +
                           std::to_string(state) + ", not in " + std::to_string(state_));
  }
}

String FakeWinsock::LocalIP() {
  record("LocalIP");
  return local_ip_;
}

void FakeWinsock::set_LocalPort(std::int32_t port) {
  record("LocalPort", "=" + std::to_string(port));
  // The port is checked but not kept; the log line is the only trace of it.
  require_port(port);
}

void FakeWinsock::Listen() {
  record("Listen", "()");
  require(state_ == state::Closed, winsock_error::kWrongState, u"Listen needs a closed socket");
  state_ = state::Listening;
}

std::int16_t FakeWinsock::State() {
  record("State");
  return state_;
}

void FakeWinsock::Close() {
  // Allowed in any State, and raises no Close event. Pending request ids stay, because a handler
  // has to close its listening socket before it can accept on it. The remote host and port stay as
  // well.
  record("Close", "()");
  state_ = state::Closed;
  pending_data_.clear();
  unsent_ = 0;
}

void FakeWinsock::Accept(std::int32_t requestID) {
  record("Accept", "(" + std::to_string(requestID) + ")");
  require(state_ == state::Closed, winsock_error::kWrongState, u"Accept needs a closed socket");
  // erase both tests and uses up the id, so the same request cannot be accepted twice. State is
  // checked first, so a call made in the wrong State leaves the id pending.
  require(pending_requests_.erase(requestID) == 1, winsock_error::kInvalidArgument,
          u"No connection request with this id is pending");
  state_ = state::Connected;
}

String FakeWinsock::GetData() {
  record("GetData", "()");
  // Closing is allowed too, so that text which arrived before the peer closed can still be read.
  require(state_ == state::Connected || state_ == state::Closing, winsock_error::kWrongState,
          u"GetData needs a connected socket");
  // Hands over everything that has arrived since the last call and leaves nothing: "ab" and then
  // "c" come out as "abc", and a second call gives an empty text.
  return std::exchange(pending_data_, String());
}

void FakeWinsock::SendData(const String& data) {
  record("SendData", "(" + show(data) + ")");
  require(state_ == state::Connected, winsock_error::kWrongState,
          u"SendData needs a connected socket");
  const std::size_t size = utf8_size(data);
  // The room left is the limit minus what is unsent, in UTF-8 bytes: with limit 10 and 6 unsent, 4
  // bytes pass and 5 are refused. std::min keeps the unsigned subtraction from wrapping when a
  // test lowers the limit below what is already unsent.
  require(size <= send_limit_ - std::min(unsent_, send_limit_), winsock_error::kNotReading,
          winsock_error::kNotReadingText);
  if (!peer_reading_) unsent_ += size;
}

void FakeWinsock::set_peer_reading(bool reading) {
  peer_reading_ = reading;
  if (reading) unsent_ = 0;
}

void FakeWinsock::set_RemoteHost(const String& host) {
  record("RemoteHost", "=" + show(host));
  remote_host_ = host;
}

void FakeWinsock::set_RemotePort(std::int32_t port) {
  record("RemotePort", "=" + std::to_string(port));
  require_port(port);
  remote_port_ = port;
}

void FakeWinsock::Connect() {
  record("Connect", "()");
  require(state_ == state::Closed, winsock_error::kWrongState, u"Connect needs a closed socket");
  require(!remote_host_.empty(), winsock_error::kInvalidArgument, u"Connect needs a RemoteHost");
  require(remote_port_ != 0, winsock_error::kInvalidArgument,
          u"Connect needs a RemotePort from 1 to 65535");
  // The socket stays in this State until the test calls raise_Connect or raise_Error.
  state_ = state::Connecting;
}

void FakeWinsock::raise_ConnectionRequest(std::int32_t requestID) {
  require_state(state::Listening, "ConnectionRequest");
  // A local copy, because alive_ itself is gone if the handler destroys the socket.
  const std::weak_ptr<int> alive = alive_;
  pending_requests_.insert(requestID);
  try {
    raise(events_.ConnectionRequest, requestID);
  } catch (...) {
    // The id must not outlive a handler that throws either; the exception then goes on to the
    // test.
    if (!alive.expired()) pending_requests_.erase(requestID);
    throw;
  }
  if (!alive.expired()) pending_requests_.erase(requestID);  // not accepted: closed
}

void FakeWinsock::raise_Connect() {
  require_state(state::Connecting, "Connect");
  // Set before the handler runs, so that the handler can already call SendData.
  state_ = state::Connected;
  raise(events_.Connect);
}

void FakeWinsock::raise_DataArrival(const String& data) {
  require_state(state::Connected, "DataArrival");
  // Added before the event, so that GetData works inside the handler. The event gives the length
  // of this arrival alone, in units of String and not UTF-8 bytes, even if earlier text is still
  // unread.
  pending_data_ += data;
  raise(events_.DataArrival, static_cast<std::int32_t>(data.size()));
}

void FakeWinsock::raise_Error(std::int16_t number, const String& description) {
  // A socket that is closed, or has failed already, has nothing left to fail.
  if (state_ == state::Closed || state_ == state::Error) {
    throw std::logic_error(
        "a socket raises Error only while it listens, connects or is "
        "connected, not in State " +
        std::to_string(state_));
  }
  state_ = state::Error;
  // A local object that the handler gets by reference: it outlives a socket destroyed in the
  // handler, and changes made to it are not read back.
  SocketError error;
  error.Number = number;
  error.Description = description;
  raise(events_.Error, error);
}

void FakeWinsock::raise_Close() {
  require_state(state::Connected, "Close");
  state_ = state::Closing;
  raise(events_.Close);
}

// FakeEnvolt

void FakeEnvolt::set_fromaddress(const String& address) {
  record("fromaddress", "=" + show(address));
}
void FakeEnvolt::set_smtpserver(const String& server) {
  record("smtpserver", "=" + show(server));
}
void FakeEnvolt::set_toaddress(const String& address) {
  record("toaddress", "=" + show(address));
}
void FakeEnvolt::set_messagetext(const String& text) {
  record("messagetext", "=" + show(text));
}
void FakeEnvolt::sendmail() {
  // No status follows by itself; the test raises statuschange when its story needs one.
  record("sendmail", "()");
}

void FakeEnvolt::raise_statuschange(const String& statusinfo) {
  raise(events_.statuschange, String(statusinfo));
}

// FakePouchly

void FakePouchly::set_popserver(const String& server) {
  record("popserver", "=" + show(server));
}
void FakePouchly::set_password(const String& password) {
  record("password", "=" + show(password));
}
void FakePouchly::set_username(const String& username) {
  record("username", "=" + show(username));
}

void FakePouchly::checkmail() {
  record("checkmail", "()");
  // Until serve is called the request is only logged, and the test raises the answer itself.
  if (!clock_) return;
  clock_->post_after(delay_, [this, alive = std::weak_ptr<int>(alive_)] {
    // `alive` is tested before `this` is touched. The mailbox is counted when the reply is due, so
    // messages added during the delay are included.
    if (!alive.expired()) raise_nummailretrieved(static_cast<std::int16_t>(mailbox_.size()));
  });
}

void FakePouchly::getmessage(std::int16_t number) {
  record("getmessage", "(" + std::to_string(number) + ")");
  if (!clock_) return;
  clock_->post_after(delay_, [this, number, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    // Numbers start at 1: with three messages, 1 to 3 are answered while 0 and 4 get silence. The
    // lower bound keeps 0 from reaching index -1.
    if (number >= 1 && static_cast<std::size_t>(number) <= mailbox_.size()) {
      raise_messageretrieved(mailbox_[number - 1]);
    }
  });
}

void FakePouchly::raise_nummailretrieved(std::int16_t numberofmail) {
  raise(events_.nummailretrieved, numberofmail);
}

// The texts are copies: the handler may destroy this component, and the mailbox with it.
void FakePouchly::raise_messageretrieved(const String& message) {
  raise(events_.messageretrieved, String(message));
}

void FakePouchly::raise_statuschange(const String& statusinfo) {
  raise(events_.statuschange, String(statusinfo));
}

// The clock is kept by address and must outlive its use here. Requests made before the first call
// stay unanswered; replies already posted keep their old delay but read the new mailbox.
void FakePouchly::serve(ManualClock& clock, std::vector<String> mailbox,
                        ManualClock::Millis delay) {
  clock_ = &clock;
  mailbox_ = std::move(mailbox);
  delay_ = delay;
}

// FakeComponents

std::string FakeComponents::log_name(const Placement& p) const {
  return prefix_ + show(p.name);
}

std::unique_ptr<Timer> FakeComponents::CreateTimer(const TimerDesign& design, Timer::Tick tick) {
  auto timer = std::make_unique<LoggedTimer>(clock_.make_timer(design.interval, std::move(tick)),
                                             log_name(design.placement), log_);
  // Switched on through the wrapper, so a timer enabled by design starts its log with
  // "Enabled=True"; one that is disabled leaves no line.
  if (design.enabled) timer->set_Enabled(true);
  // Points to the logging wrapper, so switching the timer from a test is logged too. A later timer
  // of the same name replaces this entry.
  timers_[design.placement.name] = timer.get();
  return timer;
}

std::unique_ptr<Winsock> FakeComponents::CreateWinsock(const WinsockDesign& design,
                                                       WinsockEvents events) {
  auto w = std::make_unique<FakeWinsock>(log_name(design.placement), std::move(events), log_);
  winsocks_[design.placement.name] = w.get();
  return w;
}

std::unique_ptr<Envolt> FakeComponents::CreateEnvolt(const MailComponentDesign& design,
                                                     EnvoltEvents events) {
  auto e = std::make_unique<FakeEnvolt>(log_name(design.placement), std::move(events), log_);
  envolt_ = e.get();
  return e;
}

std::unique_ptr<Pouchly> FakeComponents::CreatePouchly(const MailComponentDesign& design,
                                                       PouchlyEvents events) {
  auto p = std::make_unique<FakePouchly>(log_name(design.placement), std::move(events), log_);
  pouchly_ = p.get();
  return p;
}

std::unique_ptr<Label> FakeComponents::CreateLabel(const LabelDesign& design) {
  auto l = std::make_unique<FakeLabel>(log_name(design.placement), design, log_);
  labels_[design.placement.name] = l.get();
  return l;
}

}  // namespace plx::testing
