// How a control's sub-objects are laid out in its design: what the factory needs to create them.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/font.h"
#include "platform/value.h"

namespace plx {

// Name and position (twips from the control's top-left corner) of one sub-object.
struct Placement {
  String name;
  float left = 0;
  float top = 0;
};

struct TimerDesign {
  Placement placement;
  std::int32_t interval = 0;  // milliseconds
  bool enabled = false;
};

struct WinsockDesign {
  Placement placement;
};

// Sizes of the mail components are kept as designed, in hundredths of a millimetre.
struct MailComponentDesign {
  Placement placement;
  std::int32_t width_himetric = 0;
  std::int32_t height_himetric = 0;
  std::optional<FontDescription> font;  // unset: the component's own default
};

// Unset colours and font are the host label's defaults.
struct LabelDesign {
  Placement placement;
  float width = 0;
  float height = 0;
  std::int16_t tab_index = 0;
  String caption;
  std::optional<std::int32_t> back_color;
  std::optional<std::int32_t> fore_color;
  std::optional<FontDescription> font;
};

}  // namespace plx
