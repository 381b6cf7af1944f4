// The container as one control sees it.
#pragma once

#include "platform/font.h"
#include "platform/value.h"

namespace plx {

class Site {
 public:
  virtual ~Site() = default;

  // Tells the container that the property `name` changed. May throw Error.
  virtual void PropertyChanged(const String& name) = 0;
  // The font object the container offers to its controls; the same object on every call until
  // the container changes it.
  virtual FontRef AmbientFont() = 0;
  // True while the host runs, false while the host form is designed.
  virtual bool UserMode() = 0;
  // The control's own size, in twips.
  virtual float Width() = 0;
  virtual void set_Width(float twips) = 0;
  virtual float Height() = 0;
  virtual void set_Height(float twips) = 0;
};

}  // namespace plx
