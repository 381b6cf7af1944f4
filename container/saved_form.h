// A form's saved state as plain values: what a form file holds.
#pragma once

#include <vector>

#include "platform/value.h"
#include "platform/variant.h"

namespace plx {

// One named value of a control's property bag. `line` is where a file held it (0: not read
// from a file).
struct SavedProperty {
  String key;
  Variant value;
  int line = 0;
};

struct SavedControl {
  String name;
  String kind;
  float width = 4800;  // twips
  float height = 6120;
  int line = 0;                           // of the control's table
  std::vector<SavedProperty> properties;  // in the order the control wrote them
};

struct SavedForm {
  std::vector<SavedControl> controls;
};

}  // namespace plx
