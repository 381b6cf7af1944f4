// A factory for tests of the control on the real loop: real timers and sockets from an
// AsioComponentFactory; the mail components and labels from the fakes, so that a test carries
// the mail by hand.
#pragma once

#include <memory>

#include "components/asio_component_factory.h"
#include "platform/component_factory.h"
#include "testing/fake_components.h"

namespace plx::test {

class RealLoopFakeMail final : public ComponentFactory {
 public:
  // Both must outlive this factory and what it creates.
  RealLoopFakeMail(AsioComponentFactory& real, testing::FakeComponents& fakes)
      : real_(real), fakes_(fakes) {}

  std::unique_ptr<Timer> CreateTimer(const TimerDesign& design, Timer::Tick tick) override;
  std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign& design,
                                         WinsockEvents events) override;
  std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign& design,
                                       EnvoltEvents events) override;
  std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign& design,
                                         PouchlyEvents events) override;
  std::unique_ptr<Label> CreateLabel(const LabelDesign& design) override;

 private:
  AsioComponentFactory& real_;
  testing::FakeComponents& fakes_;
};

}  // namespace plx::test
