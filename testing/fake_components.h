// Fakes of the control's sub-objects. Each records every call in a shared CallLog as
// "<name>.<member>..." and can be told to refuse its next call of a member; a test raises their
// events through the raise_ members, as the real component would from the loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/component_factory.h"
#include "testing/call_log.h"
#include "testing/manual_clock.h"
#include "testing/recorder.h"

namespace plx::testing {

// Obeys the rules of platform/winsock.h with the same error numbers and texts as the real
// socket: a call that State does not allow is logged, then refused. Listen, Close, Accept and
// Connect move State as a socket would (2, 0, 7, 6); a test may also set State. Its peer takes
// what is sent at once unless a test stops it reading: then the UTF-8 of every text sent stays
// unsent, up to the send limit, as on a real connection whose peer reads nothing. A test raises
// the events, and only in the States where the real socket raises them: elsewhere the raise
// throws std::logic_error, for the test would be telling a story no socket allows.
class FakeWinsock : public Winsock, public Recorder {
 public:
  FakeWinsock(std::string name, WinsockEvents events, CallLog& log)
      : Recorder(std::move(name), log), events_(std::move(events)) {}

  String LocalIP() override;
  void set_LocalPort(std::int32_t port) override;
  void Listen() override;
  std::int16_t State() override;
  void Close() override;
  void Accept(std::int32_t requestID) override;
  String GetData() override;
  void SendData(const String& data) override;
  void set_RemoteHost(const String& host) override;
  void set_RemotePort(std::int32_t port) override;
  void Connect() override;

  void set_local_ip(String ip) { local_ip_ = std::move(ip); }
  void set_state(std::int16_t state) { state_ = state; }
  void set_send_limit(std::size_t bytes) { send_limit_ = bytes; }
  // Reading again, the peer takes everything unsent.
  void set_peer_reading(bool reading);
  std::size_t unsent() const { return unsent_; }

  // Each may destroy this socket through its handler.
  void raise_ConnectionRequest(std::int32_t requestID);  // State 2; the id pending meanwhile
  void raise_Connect();                                  // State 6; it becomes 7
  // State 7: adds `data` to what GetData hands over, then raises DataArrival with its length.
  void raise_DataArrival(const String& data);
  // State 2, 4, 6, 7 or 8; it becomes 9.
  void raise_Error(std::int16_t number, const String& description);
  void raise_Close();  // State 7; it becomes 8

 private:
  void require_state(std::int16_t state, const char* event) const;

  WinsockEvents events_;
  String local_ip_ = u"10.0.0.7";
  std::int16_t state_ = 0;
  String remote_host_;
  std::int32_t remote_port_ = 0;
  std::set<std::int32_t> pending_requests_;
  String pending_data_;
  std::size_t send_limit_ = kDefaultSendLimit;
  bool peer_reading_ = true;
  std::size_t unsent_ = 0;
  // Expires when this socket is destroyed, so that a raise notices it inside a handler.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class FakeEnvolt : public Envolt, public Recorder {
 public:
  FakeEnvolt(std::string name, EnvoltEvents events, CallLog& log)
      : Recorder(std::move(name), log), events_(std::move(events)) {}

  void set_fromaddress(const String& address) override;
  void set_smtpserver(const String& server) override;
  void set_toaddress(const String& address) override;
  void set_messagetext(const String& text) override;
  void sendmail() override;

  // May destroy this component through its handler.
  void raise_statuschange(const String& statusinfo);

 private:
  EnvoltEvents events_;
};

class FakePouchly : public Pouchly, public Recorder {
 public:
  FakePouchly(std::string name, PouchlyEvents events, CallLog& log)
      : Recorder(std::move(name), log), events_(std::move(events)) {}

  void set_popserver(const String& server) override;
  void set_password(const String& password) override;
  void set_username(const String& username) override;
  void checkmail() override;
  void getmessage(std::int16_t number) override;

  // Each may destroy this component through its handler.
  void raise_nummailretrieved(std::int16_t numberofmail);
  void raise_messageretrieved(const String& message);
  void raise_statuschange(const String& statusinfo);

  // From now on answers checkmail with the number of `mailbox` messages and getmessage(k) with
  // message k, each `delay` ms after the call on `clock`. A number outside the mailbox is not
  // answered, and nothing is answered once this component is destroyed. The mailbox may be
  // changed at any time.
  void serve(ManualClock& clock, std::vector<String> mailbox, ManualClock::Millis delay);
  std::vector<String>& mailbox() { return mailbox_; }

 private:
  PouchlyEvents events_;
  ManualClock* clock_ = nullptr;
  std::vector<String> mailbox_;
  ManualClock::Millis delay_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with this component
};

class FakeLabel : public Label, public Recorder {
 public:
  FakeLabel(std::string name, LabelDesign design, CallLog& log)
      : Recorder(std::move(name), log), d_(std::move(design)) {}

  String Caption() const override {
    record("Caption");
    return d_.caption;
  }
  float Left() const override {
    record("Left");
    return d_.placement.left;
  }
  float Top() const override {
    record("Top");
    return d_.placement.top;
  }
  float Width() const override {
    record("Width");
    return d_.width;
  }
  float Height() const override {
    record("Height");
    return d_.height;
  }
  std::int16_t TabIndex() const override {
    record("TabIndex");
    return d_.tab_index;
  }
  std::int32_t BackColor() const override {
    record("BackColor");
    return d_.back_color.value_or(kDefaultBackColor);
  }
  std::int32_t ForeColor() const override {
    record("ForeColor");
    return d_.fore_color.value_or(kDefaultForeColor);
  }
  FontRef Font() const override {
    record("Font");
    return font_;
  }

  // The colours of a label whose design leaves them unset: the system's button face and text.
  static constexpr std::int32_t kDefaultBackColor = static_cast<std::int32_t>(0x8000000F);
  static constexpr std::int32_t kDefaultForeColor = static_cast<std::int32_t>(0x80000012);

 private:
  LabelDesign d_;
  FontRef font_ = std::make_shared<plx::Font>(d_.font.value_or(FontDescription{u"MS Sans Serif"}));
};

// Creates fakes for one control, on a manual clock, all logging to one CallLog. Log names are
// the design names with an optional prefix, so that several controls can share one log.
class FakeComponents : public ComponentFactory {
 public:
  FakeComponents(ManualClock& clock, CallLog& log, std::string prefix = "")
      : clock_(clock), log_(log), prefix_(std::move(prefix)) {}

  std::unique_ptr<Timer> CreateTimer(const TimerDesign& design, Timer::Tick tick) override;
  std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign& design,
                                         WinsockEvents events) override;
  std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign& design,
                                       EnvoltEvents events) override;
  std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign& design,
                                         PouchlyEvents events) override;
  std::unique_ptr<Label> CreateLabel(const LabelDesign& design) override;

  // The fakes created last under each design name. They live as long as their control.
  FakeWinsock& winsock(const String& name) const { return *winsocks_.at(name); }
  FakeEnvolt& envolt() const { return *envolt_; }
  FakePouchly& pouchly() const { return *pouchly_; }
  Timer& timer(const String& name) const { return *timers_.at(name); }
  const FakeLabel& label(const String& name) const { return *labels_.at(name); }

 private:
  std::string log_name(const Placement& p) const;

  ManualClock& clock_;
  CallLog& log_;
  std::string prefix_;
  std::map<String, FakeWinsock*> winsocks_;
  std::map<String, Timer*> timers_;
  std::map<String, FakeLabel*> labels_;
  FakeEnvolt* envolt_ = nullptr;
  FakePouchly* pouchly_ = nullptr;
};

}  // namespace plx::testing
