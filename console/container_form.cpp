#include "console/container_form.h"

#include "platform/error.h"

namespace plx::console {
namespace {

// The form's own factory makes every component of a control; this one is never asked.
class NoParts final : public ComponentFactory {
 public:
  std::unique_ptr<Timer> CreateTimer(const TimerDesign&, Timer::Tick) override { throw none(); }
  std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign&, WinsockEvents) override {
    throw none();
  }
  std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign&, EnvoltEvents) override {
    throw none();
  }
  std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign&, PouchlyEvents) override {
    throw none();
  }
  std::unique_ptr<Label> CreateLabel(const LabelDesign&) override { throw none(); }

 private:
  static Error none() { return Error(error_number::kNotSupported, u"not made by this factory"); }
};

NoParts no_parts;

}  // namespace

ContainerForm::ContainerForm(asio::io_context& io, ComponentWatch watch)
    : form_(io, no_parts, FormMode::Run) {
  form_.components().set_watch(std::move(watch));
  form_.add(kControlName);
}

parlix& ContainerForm::control() {
  return form_.control(0);
}

void ContainerForm::save(const std::string& path) {
  form_.save(path);
}

void ContainerForm::load(const std::string& path) {
  form_.load(path);
  if (form_.size() == 0) form_.add(kControlName);
}

std::pair<float, float> ContainerForm::size(float width, float height) {
  form_.set_size(0, width, height);
  return {form_.width(0), form_.height(0)};
}

void ContainerForm::design(const std::string& path) {
  form_.write_page(path, FormMode::Design);
}

}  // namespace plx::console
