// A static text on the control's design surface.
#pragma once

#include <cstdint>

#include "platform/font.h"
#include "platform/value.h"

namespace plx {

class Label {
 public:
  virtual ~Label() = default;

  virtual String Caption() const = 0;
  // Position and size in twips from the control's top-left corner.
  virtual float Left() const = 0;
  virtual float Top() const = 0;
  virtual float Width() const = 0;
  virtual float Height() const = 0;
  virtual std::int16_t TabIndex() const = 0;
  virtual std::int32_t BackColor() const = 0;  // an OLE colour
  virtual std::int32_t ForeColor() const = 0;
  virtual FontRef Font() const = 0;
};

}  // namespace plx
