/*
 * Stands in for the control's container, keeping properties in a map and listing the names it was
 * given. Names are listed before the refusal check, so a refused attempt still shows.
 */
#include "testing/fake_site.h"

namespace plx::testing {

Variant FakePropertyBag::ReadProperty(const String& name, const Variant& default_value) {
  reads.push_back(name);
  refusals_.check("ReadProperty");
  auto it = values.find(name);
  return it == values.end() ? default_value : it->second;
}

void FakePropertyBag::WriteProperty(const String& name, const Variant& value,
                                    const Variant& default_value) {
  writes.push_back(name);
  refusals_.check("WriteProperty");
  // Erasing matters when an older value is stored: after 5, writing the default 0 must not leave 5
  // to be read.
  if (value == default_value) {
    values.erase(name);
  } else {
    values[name] = value;
  }
}

void FakeSite::PropertyChanged(const String& name) {
  notifications.push_back(name);
  refusals_.check("PropertyChanged");
}

}  // namespace plx::testing
