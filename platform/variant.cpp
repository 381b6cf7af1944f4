#include "platform/variant.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace plx {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool is_blank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::u16string_view trim_blanks(std::u16string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value that `text` spells, for every conversion from text. Decimal text is read as a
// double; a value too small for a double reads as zero, one too large is an overflow. &H and &O
// text is a bit pattern: up to 4 hex (6 octal) digits that fit 16 bits read as a 16-bit
// integer, so "&HFFFF" is -1 but "&H0FFFF" is 65535; up to 8 hex (11 octal) digits that fit 32
// bits read as a 32-bit integer; anything wider is an overflow.
double parse_number(std::u16string_view text) {
  text = trim_blanks(text);
  std::string s;  // numeric text is plain ASCII; anything else is no number
  for (char16_t c : text) {
    if (c > 0x7F) throw type_mismatch_error();
    s += static_cast<char>(c);
  }
  const char* const end = s.data() + s.size();

  if (s.size() >= 2 && s[0] == '&') {
    const char radix = static_cast<char>(s[1] | 0x20);
    if (radix != 'h' && radix != 'o') throw type_mismatch_error();
    const bool hex = radix == 'h';
    const std::size_t digits = s.size() - 2;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data() + 2, end, value, hex ? 16 : 8);
    if (digits == 0 || ptr != end) throw type_mismatch_error();
    if (ec == std::errc::result_out_of_range) throw overflow_error();
    if (digits <= (hex ? 4u : 6u) && value <= 0xFFFF) return static_cast<std::int16_t>(value);
    if (digits <= (hex ? 8u : 11u) && value <= 0xFFFFFFFF) return static_cast<std::int32_t>(value);
    throw overflow_error();
  }

  // [sign] digits [. [digits]] or [sign] . digits, then optionally e [sign] digits. Checked here
  // because from_chars also takes "inf" and "nan" and refuses a leading '+'.
  std::size_t i = 0;
  const auto skip_sign = [&] { i += i < s.size() && (s[i] == '+' || s[i] == '-'); };
  const auto skip_digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i - start;
  };
  skip_sign();
  const std::size_t mantissa = i;
  std::size_t digits = skip_digits();
  const std::size_t point = i;  // where the integer digits end
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skip_digits();
  }
  if (digits == 0) throw type_mismatch_error();
  std::size_t exponent = s.size();
  if (i < s.size() && (s[i] | 0x20) == 'e') {
    ++i;
    exponent = i;
    skip_sign();
    if (skip_digits() == 0) throw type_mismatch_error();
  }
  if (i != s.size()) throw type_mismatch_error();

  double value = 0;
  const char* const first = s.data() + (s[0] == '+');
  const auto [ptr, ec] = std::from_chars(first, end, value);
  if (ptr != end) throw type_mismatch_error();
  if (ec != std::errc::result_out_of_range) return value;
  // Beyond double one way or the other; tell the two apart by the decimal magnitude, which is
  // above 300 for an overflow and below -300 for an underflow.
  const std::size_t significant = s.find_first_not_of("0.", mantissa);
  long long magnitude = static_cast<long long>(point) - static_cast<long long>(significant);
  int e = 0;
  if (exponent != s.size()) {
    const char* e_first = s.data() + exponent + (s[exponent] == '+');
    if (std::from_chars(e_first, end, e).ec != std::errc{}) e = *e_first == '-' ? INT_MIN : INT_MAX;
  }
  magnitude += e;
  if (magnitude < 0) return s[0] == '-' ? -0.0 : 0.0;
  throw overflow_error();
}

// The numeric value of each alternative, exact for all but text.
constexpr Overloaded number{
    [](std::monostate) { return 0.0; },
    [](std::int16_t v) -> double { return v; },
    [](std::int32_t v) -> double { return v; },
    [](float v) -> double { return v; },
    [](Boolean v) { return v == Boolean::False ? 0.0 : -1.0; },
    [](const String& v) { return parse_number(v); },
    [](const FontRef&) -> double { throw type_mismatch_error(); },
};

// Half to even regardless of the floating-point environment's rounding mode.
double round_half_even(double x) {
  const double r = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2 * std::round(x / 2);
  return r;
}

template <class Int>
Int to_integer(double x) {
  const double r = round_half_even(x);
  // Written so that NaN fails too.
  if (!(r >= std::numeric_limits<Int>::min() && r <= std::numeric_limits<Int>::max())) {
    throw overflow_error();
  }
  return static_cast<Int>(r);
}

// Equal to `word` (lower-case ASCII letters) in any case.
bool equals_word(std::u16string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] | 0x20) != word[i]) return false;
  }
  return true;
}

}  // namespace

std::int16_t Variant::to_int16() const {
  return to_integer<std::int16_t>(std::visit(number, v_));
}

std::int32_t Variant::to_int32() const {
  return to_integer<std::int32_t>(std::visit(number, v_));
}

float Variant::to_float() const {
  if (const float* f = std::get_if<float>(&v_)) return *f;
  const double x = std::visit(number, v_);
  // Below this the conversion rounds to at most FLT_MAX; at it, ties-to-even gives infinity.
  // The bound keeps the text of FLT_MAX ("3.4028235e+38", a bit above it) convertible.
  constexpr double kFloatOverflow = 0x1.ffffffp+127;
  if (!(std::fabs(x) < kFloatOverflow)) throw overflow_error();
  return static_cast<float>(x);
}

Boolean Variant::to_Boolean() const {
  if (const String* s = std::get_if<String>(&v_)) {
    const std::u16string_view word = trim_blanks(*s);
    if (equals_word(word, "true")) return Boolean::True;
    if (equals_word(word, "false")) return Boolean::False;
  }
  return plx::to_Boolean(std::visit(number, v_) != 0);
}

String Variant::to_string() const {
  const auto decimal = [](auto v) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);  // shortest round trip
    return String(buffer, result.ptr);
  };
  return std::visit(Overloaded{
                        [](std::monostate) { return String(); },
                        [&](std::int16_t v) { return decimal(v); },
                        [&](std::int32_t v) { return decimal(v); },
                        [&](float v) { return decimal(v); },
                        [](Boolean v) { return String(v == Boolean::False ? u"False" : u"True"); },
                        [](const String& v) { return v; },
                        [](const FontRef&) -> String { throw type_mismatch_error(); },
                    },
                    v_);
}

FontRef Variant::to_font() const {
  if (const FontRef* f = std::get_if<FontRef>(&v_)) return *f;
  throw type_mismatch_error();
}

}  // namespace plx
