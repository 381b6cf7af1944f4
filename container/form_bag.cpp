/*
 * Keeps a control's property values in memory and decides which of them need saving. ReadProperty
 * searches the stored values and falls back to the caller's default. WriteProperty asks
 * equals_default first and stores just what differs, so a left-out value comes back right if the
 * later read passes an equal default.
 */
#include "container/form_bag.h"

#include <algorithm>

#include "container/form.h"

namespace plx {

namespace {

bool is_number(Variant::Type t) {
  return t == Variant::Type::Integer || t == Variant::Type::Long || t == Variant::Type::Single ||
         t == Variant::Type::Boolean;
}

}  // namespace

bool equals_default(const Variant& value, const Variant& default_value) {
  const Variant::Type a = value.type();
  const Variant::Type b = default_value.type();
  if (is_number(a) && is_number(b)) {
    // One Single is enough for a float comparison: 0.5 against Integer 0 stays different, where
    // to_int32 would lose the fraction.
    if (a == Variant::Type::Single || b == Variant::Type::Single) {
      return value.to_float() == default_value.to_float();
    }
    return value.to_int32() == default_value.to_int32();  // 16 and 32 bits, Booleans: exact
  }
  if (a != b) return false;
  if (a == Variant::Type::Font) {
    const FontRef f = value.to_font();
    const FontRef g = default_value.to_font();
    // A font of Nothing cannot be written; it loads back as the default font.
    return !f || f == g || (g && f->description() == g->description());
  }
  return value == default_value;
}

Variant FormBag::ReadProperty(const String& name, const Variant& default_value) {
  last_key_ = name;
  // Cleared before the search, so that after an absent key last_read() is null while last_key()
  // still names it.
  last_read_ = nullptr;
  const auto it = std::find_if(properties_.begin(), properties_.end(),
                               [&](const SavedProperty& p) { return p.key == name; });
  if (it == properties_.end()) return default_value;
  last_read_ = &*it;
  return it->value;
}

void FormBag::WriteProperty(const String& name, const Variant& value,
                            const Variant& default_value) {
  // Erased before the default test: a value set back to its default must also drop the one stored
  // earlier.
  std::erase_if(properties_, [&](const SavedProperty& p) { return p.key == name; });
  if (equals_default(value, default_value)) return;
  if (value.is_empty()) {
    throw Error(form_error::kInvalidValue, u"\"" + name + u"\": an Empty value cannot be saved");
  }
  properties_.push_back({name, value, 0});
}

}  // namespace plx
