/*
 * Splits the creation calls between two factories, passing designs and callbacks on unchanged:
 * timers and sockets go to the real one, mail components and labels to the fakes. It keeps no
 * record of what it hands out; each object belongs to the caller through the returned pointer.
 */
#include "testing/net/real_loop_fake_mail.h"

namespace plx::test {

std::unique_ptr<Timer> RealLoopFakeMail::CreateTimer(const TimerDesign& design, Timer::Tick tick) {
  return real_.CreateTimer(design, std::move(tick));
}

std::unique_ptr<Winsock> RealLoopFakeMail::CreateWinsock(const WinsockDesign& design,
                                                         WinsockEvents events) {
  return real_.CreateWinsock(design, std::move(events));
}

std::unique_ptr<Envolt> RealLoopFakeMail::CreateEnvolt(const MailComponentDesign& design,
                                                       EnvoltEvents events) {
  return fakes_.CreateEnvolt(design, std::move(events));
}

std::unique_ptr<Pouchly> RealLoopFakeMail::CreatePouchly(const MailComponentDesign& design,
                                                         PouchlyEvents events) {
  return fakes_.CreatePouchly(design, std::move(events));
}

std::unique_ptr<Label> RealLoopFakeMail::CreateLabel(const LabelDesign& design) {
  return fakes_.CreateLabel(design);
}

}  // namespace plx::test
