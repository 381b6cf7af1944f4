// One control on the real loop, on a site of its own, until a container holds it: timers and
// sockets are real, the mail components and labels are the library's stand-ins, and there is
// no form file (save, load and design fail with Error 438).
#pragma once

#include <memory>

#include <asio/io_context.hpp>

#include "components/asio_component_factory.h"
#include "console/console_form.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"

namespace plx::console {

class StandaloneForm : public ConsoleForm {
 public:
  // `watch` applies to the control's components.
  explicit StandaloneForm(asio::io_context& io, ComponentWatch watch = {});

  AsioComponentFactory& components() { return factory_; }

  parlix& control() override { return *control_; }
  void save(const std::string& path) override;
  void load(const std::string& path) override;
  std::pair<float, float> size(float width, float height) override;
  void design(const std::string& path) override;

 private:
  testing::ManualClock clock_;
  testing::CallLog log_{&clock_};
  testing::FakeComponents others_{clock_, log_};
  testing::FakeSite site_;
  AsioComponentFactory factory_;
  std::unique_ptr<parlix> control_;
};

}  // namespace plx::console
