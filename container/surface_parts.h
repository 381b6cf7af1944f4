// A control's sub-objects as a container makes them: the labels of the design surface itself,
// everything else from the host's components.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/component_factory.h"
#include "platform/font.h"

namespace plx {

class SurfaceParts final : public ComponentFactory {
 public:
  // `components` and `label_font` must outlive this. A label whose design has no font takes
  // the attributes `label_font` holds when the label is made.
  SurfaceParts(ComponentFactory& components, const FontRef& label_font)
      : components_(components), label_font_(label_font) {}

  std::unique_ptr<Timer> CreateTimer(const TimerDesign& design, Timer::Tick tick) override {
    return components_.CreateTimer(design, std::move(tick));
  }
  std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign& design,
                                         WinsockEvents events) override {
    return components_.CreateWinsock(design, std::move(events));
  }
  std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign& design,
                                       EnvoltEvents events) override {
    return components_.CreateEnvolt(design, std::move(events));
  }
  std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign& design,
                                         PouchlyEvents events) override {
    return components_.CreatePouchly(design, std::move(events));
  }
  std::unique_ptr<Label> CreateLabel(const LabelDesign& design) override;

  // The labels created since the last call, in order.
  std::vector<const Label*> take_created() { return std::exchange(created_, {}); }

 private:
  ComponentFactory& components_;
  const FontRef& label_font_;
  std::vector<const Label*> created_;
};

}  // namespace plx
