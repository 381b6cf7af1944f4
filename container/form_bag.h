// The property bag the form hands a control: its saved values in memory.
#pragma once

#include <vector>

#include "container/saved_form.h"
#include "platform/property_bag.h"

namespace plx {

class FormBag final : public PropertyBag {
 public:
  FormBag() = default;
  explicit FormBag(std::vector<SavedProperty> properties) : properties_(std::move(properties)) {}

  // Records the key, so that a failing conversion after the read can be told by its key.
  Variant ReadProperty(const String& name, const Variant& default_value) override;
  // Keeps the value unless it equals the default (see equals_default); a later value under the
  // same key replaces the earlier one. Throws Error 380 for an Empty value, which a file cannot
  // hold.
  void WriteProperty(const String& name, const Variant& value,
                     const Variant& default_value) override;

  // The key of the last read, or nullptr before any.
  const SavedProperty* last_read() const { return last_read_; }
  const String& last_key() const { return last_key_; }
  const std::vector<SavedProperty>& properties() const { return properties_; }

 private:
  std::vector<SavedProperty> properties_;
  const SavedProperty* last_read_ = nullptr;
  String last_key_;
};

// Whether a saved value may be left out because reading it back would give the same: numbers
// and Booleans of any type by their value (0 is False), texts by their characters, fonts when
// they are the same object or have equal attributes, and no font (Nothing) as the default font.
bool equals_default(const Variant& value, const Variant& default_value);

}  // namespace plx
