/*
 * Builds one control on a component factory tied to the given event loop and resizes it through
 * its site, while the form file operations throw.
 */
#include "console/standalone_form.h"

namespace plx::console {
namespace {

Error no_form_file() {
  return Error(438,
               u"Object doesn't support this property or method: this console has no form file");
}

}  // namespace

StandaloneForm::StandaloneForm(asio::io_context& io, ComponentWatch watch) : factory_(io, others_) {
  // The watch is set before the control receives the factory.
  factory_.set_watch(std::move(watch));
  control_ = std::make_unique<parlix>(site_, factory_);
  control_->InitProperties();
}

void StandaloneForm::save(const std::string&) {
  throw no_form_file();
}
void StandaloneForm::load(const std::string&) {
  throw no_form_file();
}
void StandaloneForm::design(const std::string&) {
  throw no_form_file();
}

std::pair<float, float> StandaloneForm::size(float width, float height) {
  site_.set_Width(width);
  site_.set_Height(height);
  // Read back so the caller gets the size the site kept.
  return {site_.Width(), site_.Height()};
}

}  // namespace plx::console
