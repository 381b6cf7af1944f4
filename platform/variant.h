// The host's tagged value, with its conversion rules in one place.
#pragma once

#include <cstdint>
#include <variant>

#include "platform/error.h"
#include "platform/font.h"
#include "platform/value.h"

namespace plx {

// Conversion rules (every failure throws Error):
// - to 16-bit or 32-bit integer: integers unchanged when in range; floats rounded half to even
//   (2.5 -> 2, 3.5 -> 4); Boolean True -> -1, False -> 0; Empty -> 0; text parsed as a number
//   (surrounding blanks allowed; decimal with optional sign, fraction and exponent, or &H/&O
//   with up to 4 digits as a 16-bit pattern, up to 8 as a 32-bit pattern) then rounded.
//   Out of range: 6 "Overflow". Text that is no number, or a font: 13 "Type mismatch".
// - to float: as above without rounding.
// - to Boolean: numbers non-zero -> True; text "True"/"False" in any case, or numeric text;
//   Empty -> False.
// - to text: numbers in decimal, Boolean as "True"/"False", Empty as "".
// - to font: only a font reference converts.
class Variant {
 public:
  enum class Type { Empty, Integer, Long, Single, Boolean, String, Font };

  Variant() = default;
  Variant(std::int16_t v) : v_(v) {}
  Variant(std::int32_t v) : v_(v) {}
  Variant(float v) : v_(v) {}
  Variant(Boolean v) : v_(v) {}
  Variant(String v) : v_(std::move(v)) {}
  Variant(const char16_t* v) : v_(String(v)) {}
  Variant(FontRef v) : v_(std::move(v)) {}
  // Guard against silent picks: a bool would become a 32-bit 1, a double is ambiguous.
  Variant(bool) = delete;
  Variant(double) = delete;

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_empty() const { return type() == Type::Empty; }

  std::int16_t to_int16() const;
  std::int32_t to_int32() const;
  float to_float() const;
  Boolean to_Boolean() const;
  String to_string() const;
  FontRef to_font() const;

  // Same type and same value; fonts compare by identity.
  friend bool operator==(const Variant& a, const Variant& b) = default;

 private:
  std::variant<std::monostate, std::int16_t, std::int32_t, float, Boolean, String, FontRef> v_;
};

}  // namespace plx
