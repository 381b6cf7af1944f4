// The console's form: a container form in run mode holding the one control the console
// drives, on the real loop.
#pragma once

#include <memory>

#include <asio/io_context.hpp>

#include "components/asio_component_factory.h"
#include "console/console_form.h"
#include "container/form.h"

namespace plx::console {

class ContainerForm : public ConsoleForm {
 public:
  // Places a new control (InitProperties); `watch` applies to every control's components.
  explicit ContainerForm(asio::io_context& io, ComponentWatch watch = {});

  Form& form() { return form_; }
  // The factory of the form's components, e.g. for its advertised address.
  AsioComponentFactory& components() { return components_; }

  // The form's first control.
  parlix& control() override;
  void save(const std::string& path) override;
  // A form file without controls leaves a new placement in its place.
  void load(const std::string& path) override;
  std::pair<float, float> size(float width, float height) override;
  void design(const std::string& path) override;

 private:
  AsioComponentFactory components_;
  Form form_;
};

// The name the console gives a control it places.
inline constexpr char16_t kControlName[] = u"parlix1";

}  // namespace plx::console
