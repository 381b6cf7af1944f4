/*
 * Carries out the console's requests on a Form in run mode, with the control at index 0 as the one
 * it drives.
 */
#include "console/container_form.h"

namespace plx::console {

ContainerForm::ContainerForm(asio::io_context& io, ComponentWatch watch)
    : components_(io), form_(components_, FormMode::Run) {
  // Set before the first control is added, so the watch is in place by then.
  components_.set_watch(std::move(watch));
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
  // control() reads index 0, so the form must not stay empty.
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
