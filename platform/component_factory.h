// Creates a control's sub-objects from its design. The container owns the factory; a control
// owns what the factory creates for it.
#pragma once

#include <memory>

#include "platform/design.h"
#include "platform/envolt.h"
#include "platform/label.h"
#include "platform/pouchly.h"
#include "platform/timer.h"
#include "platform/winsock.h"

namespace plx {

// Each created object calls the handlers it is given, on the loop, for as long as it lives, and
// never after it has been destroyed.
class ComponentFactory {
 public:
  virtual ~ComponentFactory() = default;

  virtual std::unique_ptr<Timer> CreateTimer(const TimerDesign& design, Timer::Tick tick) = 0;
  virtual std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign& design,
                                                 WinsockEvents events) = 0;
  virtual std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign& design,
                                               EnvoltEvents events) = 0;
  virtual std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign& design,
                                                 PouchlyEvents events) = 0;
  virtual std::unique_ptr<Label> CreateLabel(const LabelDesign& design) = 0;
};

}  // namespace plx
