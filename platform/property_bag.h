// Named values that the container saves with the host form.
#pragma once

#include "platform/value.h"
#include "platform/variant.h"

namespace plx {

class PropertyBag {
 public:
  virtual ~PropertyBag() = default;

  // The value stored under `name`, or `default_value` when none is stored. May throw Error.
  virtual Variant ReadProperty(const String& name, const Variant& default_value) = 0;
  // Records `value` under `name`; a value equal to `default_value` need not be stored, since a
  // later read returns the default anyway. May throw Error.
  virtual void WriteProperty(const String& name, const Variant& value,
                             const Variant& default_value) = 0;
};

}  // namespace plx
