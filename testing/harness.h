// One control on fakes and a manual clock, initialised as a new placement, with every event of
// its own written to the shared log as "<event>: <text>", so that a test reads one story.
#pragma once

#include <string>

#include "control/parlix.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"

namespace plx::testing {

class Harness {
 public:
  Harness() : Harness(own_clock_, own_log_, "") {}
  // Several controls on one clock and one log; `prefix` tells their lines apart.
  Harness(ManualClock& shared_clock, CallLog& shared_log, std::string prefix)
      : prefix_(std::move(prefix)),
        clock(shared_clock),
        log(shared_log),
        parts(shared_clock, shared_log, prefix_),
        control(site, parts) {
    control.InitProperties();
    control.events().on_qconnecttostatus(logger("qconnecttostatus"));
    control.events().on_qlistenstatus(logger("qlistenstatus"));
    control.events().on_qmessagereceived(logger("qmessagereceived"));
  }

  FakeWinsock& Winsock11() { return parts.winsock(u"Winsock11"); }
  FakeWinsock& Winsock12() { return parts.winsock(u"Winsock12"); }
  FakeEnvolt& qemail() { return parts.envolt(); }
  FakePouchly& qpop() { return parts.pouchly(); }
  Timer& getmailtimer() { return parts.timer(u"getmailtimer"); }
  Timer& checkfindiptimer() { return parts.timer(u"checkfindiptimer"); }

 private:
  ConnectionPoint::TextHandler logger(std::string event) {
    return [this, event](const String& text) { log.add(prefix_ + event + ": " + show(text)); };
  }

  // Declared before the public members, which may refer to them.
  ManualClock own_clock_;
  CallLog own_log_{&own_clock_};
  std::string prefix_;

 public:
  ManualClock& clock;
  CallLog& log;
  FakeSite site;
  FakeComponents parts;
  parlix control;
};

}  // namespace plx::testing
