// What the console needs from the form that holds its one control.
#pragma once

#include <string>
#include <utility>

#include "control/parlix.h"

namespace plx::console {

class ConsoleForm {
 public:
  virtual ~ConsoleForm() = default;

  // The control the console drives; after load, the new one.
  virtual parlix& control() = 0;
  // Each of these may throw Error, which the console prints.
  // Writes the form file.
  virtual void save(const std::string& path) = 0;
  // Replaces the control by one created from the form file (ReadProperties).
  virtual void load(const std::string& path) = 0;
  // Has the container set the control's width and height in twips, so that the control's
  // Resize runs; returns them as they then are.
  virtual std::pair<float, float> size(float width, float height) = 0;
  // Renders the design page to a file.
  virtual void design(const std::string& path) = 0;
};

}  // namespace plx::console
