/*
 * Converts between console text and typed values. read_value chooses a reader by the first
 * character, and each reader moves the shared pos past what it consumed, so a caller can carry on
 * from there; read_font reuses the text and number readers for its parts. Bad input leaves as
 * Error 5 with a column, and numbers out of range as Error 6. write_value goes the other way,
 * choosing the form by the type stored in the value.
 */
#include "console/value_syntax.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/printable.h"
#include "platform/text.h"

namespace plx::console {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

void skip_blanks(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_blank(s[pos])) ++pos;
}

// `lower` must be lower-case letters. Setting bit 0x20 folds ASCII letters only and would also
// alter other characters, so `a` should hold letters alone, as the words from read_word do.
bool same_word(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// Returns -1 for anything that is not a hex digit, which the callers use as their stop or error
// signal.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  const char l = static_cast<char>(c | 0x20);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// A JSON string starting at the opening quote.
String read_text(std::string_view s, std::size_t& pos) {
  // Kept so that a missing closing quote is reported at the opening one, not at the end of the
  // line.
  const std::size_t start = pos++;
  String out;
  std::string run;  // raw UTF-8 bytes not yet decoded
  // Raw bytes are collected and decoded together because one character may span several of them.
  const auto flush = [&] {
    out += from_utf8(run);
    run.clear();
  };
  while (true) {
    if (pos >= s.size()) throw unreadable("the text: no closing quote", start);
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      flush();
      return out;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      throw unreadable("the text: a control character must be escaped", pos);
    }
    if (c != '\\') {
      run += c;
      ++pos;
      continue;
    }
    // The text before the escape has to be appended first, or the characters would change order.
    flush();
    if (pos + 1 >= s.size()) throw unreadable("the text: no closing quote", start);
    const char e = s[pos + 1];
    pos += 2;
    switch (e) {
      case '"':
        out += u'"';
        break;
      case '\\':
        out += u'\\';
        break;
      case '/':
        out += u'/';
        break;
      case 'b':
        out += u'\b';
        break;
      case 'f':
        out += u'\f';
        break;
      case 'n':
        out += u'\n';
        break;
      case 'r':
        out += u'\r';
        break;
      case 't':
        out += u'\t';
        break;
      case 'u': {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int d = pos < s.size() ? hex_digit(s[pos]) : -1;
          if (d < 0) throw unreadable("the escape \\u: it needs four hex digits", pos - 2 - i);
          unit = unit * 16 + static_cast<unsigned>(d);
          ++pos;
        }
        // Pairs and lone surrogates alike are kept as the 16-bit units they name.
        out += static_cast<char16_t>(unit);
        break;
      }
      default:
        throw unreadable("the escape \\" + std::string(1, e), pos - 2);
    }
  }
}

Variant read_hex(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  pos += 2;  // &H
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (pos < s.size() && hex_digit(s[pos]) >= 0) {
    // Digits past the sixteenth are counted but not added, so value cannot wrap; the count alone
    // leads to the overflow error.
    if (digits < 16) value = value * 16 + static_cast<std::uint64_t>(hex_digit(s[pos]));
    ++digits;
    ++pos;
  }
  if (digits == 0) throw unreadable("the hex number", start);
  // The number of digits typed decides the width, leading zeros included: &HFFFF is the 16-bit -1,
  // &H0FFFF is the 32-bit 65535, and nine digits overflow even if most are zeros.
  if (digits <= 4) return static_cast<std::int16_t>(value);
  if (digits <= 8) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  throw overflow_error();
}

Variant read_number(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  if (s[pos] == '-' || s[pos] == '+') ++pos;
  std::size_t digits = 0;
  while (pos < s.size() && is_digit(s[pos])) ++pos, ++digits;
  // A point or an exponent makes the result a Single whatever its value, so 1e3 is 1000 as a
  // Single. Digits on both sides of the point are counted together: .5 and 5. pass, a lone point
  // does not.
  bool decimal = false;
  if (pos < s.size() && s[pos] == '.') {
    decimal = true;
    ++pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos, ++digits;
  }
  if (digits == 0) throw unreadable("the number", start);
  if (pos < s.size() && (s[pos] | 0x20) == 'e') {
    decimal = true;
    ++pos;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) ++pos;
    std::size_t exponent_digits = 0;
    while (pos < s.size() && is_digit(s[pos])) ++pos, ++exponent_digits;
    if (exponent_digits == 0) throw unreadable("the number's exponent", start);
  }
  // from_chars accepts a leading minus but not a plus, so a plus is stepped over.
  const char* first = s.data() + start + (s[start] == '+');
  const char* last = s.data() + pos;
  if (decimal) {
    double x = 0;
    const auto [ptr, ec] = std::from_chars(first, last, x);
    if (ptr != last) throw unreadable("the number", start);
    // This code covers both directions and leaves x unset: 1e999 must fail, while 1e-999 becomes
    // 0.
    if (ec == std::errc::result_out_of_range) {
      // Too small for a double reads as zero; the exponent tells which.
      if (std::string_view(first, last).find("e-") == std::string_view::npos &&
          std::string_view(first, last).find("E-") == std::string_view::npos) {
        throw overflow_error();
      }
      x = 0;
    }
    // Below this bound the conversion rounds to at most the largest float (whose shortest text
    // is a little above it); at the bound it would round to infinity.
    constexpr double kFloatOverflow = 0x1.ffffffp+127;
    // 3.4028235e38 lies just above the largest float yet below the bound and is accepted; 3.5e38
    // is refused, with either sign.
    if (!(std::fabs(x) < kFloatOverflow)) throw overflow_error();
    return static_cast<float>(x);
  }
  std::int64_t n = 0;
  const auto [ptr, ec] = std::from_chars(first, last, n);
  // Catches what exceeds 64 bits. 99999999999 fits in 64 bits, passes here and fails at the final
  // throw after both range tests.
  if (ec == std::errc::result_out_of_range) throw overflow_error();
  if (ptr != last) throw unreadable("the number", start);
  // The narrowest type wins: 32767 is an Integer, 32768 a Long.
  if (n >= std::numeric_limits<std::int16_t>::min() &&
      n <= std::numeric_limits<std::int16_t>::max()) {
    return static_cast<std::int16_t>(n);
  }
  if (n >= std::numeric_limits<std::int32_t>::min() &&
      n <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(n);
  }
  throw overflow_error();
}

void expect(std::string_view s, std::size_t& pos, char c, std::string_view what) {
  skip_blanks(s, pos);
  // Blanks are already skipped, so the column names the place where the character should have
  // stood.
  if (pos >= s.size() || s[pos] != c) throw unreadable(what, pos);
  ++pos;
}

std::string_view read_word(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && is_letter(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

// Font("name", size[, Bold][, Italic][, Underline][, Strikethrough]) after the word Font.
Variant read_font(std::string_view s, std::size_t& pos) {
  expect(s, pos, '(', "the font: ( after Font");
  skip_blanks(s, pos);
  if (pos >= s.size() || s[pos] != '"') throw unreadable("the font's name", pos);
  // Every Font(...) read makes its own object, so equal texts do not share one.
  auto font = std::make_shared<Font>();
  font->set_name(read_text(s, pos));
  expect(s, pos, ',', "the font: , after its name");
  skip_blanks(s, pos);
  const std::size_t size_at = pos;
  // read_number would also take a sign; testing the first character here keeps signed sizes out.
  if (pos >= s.size() || !(is_digit(s[pos]) || s[pos] == '.')) {
    throw unreadable("the font's size", size_at);
  }
  font->set_size(read_number(s, pos).to_float());
  // Attributes may come in any order and may repeat, since each one only sets its flag. An empty
  // word, as after a trailing comma, matches none and is refused.
  while (true) {
    skip_blanks(s, pos);
    if (pos < s.size() && s[pos] == ')') {
      ++pos;
      return FontRef(font);
    }
    expect(s, pos, ',', "the font: , or )");
    skip_blanks(s, pos);
    const std::size_t at = pos;
    const std::string_view flag = read_word(s, pos);
    if (same_word(flag, "bold")) {
      font->set_bold(true);
    } else if (same_word(flag, "italic")) {
      font->set_italic(true);
    } else if (same_word(flag, "underline")) {
      font->set_underline(true);
    } else if (same_word(flag, "strikethrough")) {
      font->set_strikethrough(true);
    } else {
      throw unreadable("the font's attribute (Bold, Italic, Underline or Strikethrough)", at);
    }
  }
}

void append_hex4(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

std::string write_text(const String& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Both halves are encoded together, because neither has a UTF-8 form alone; the extra step of
    // i then skips the second half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out += to_utf8(text.substr(i, 2));
      ++i;
      continue;
    }
    // Any surrogate arriving here has no partner in the right order. DE00 followed by D83D yields
    // two escapes.
    if (c >= 0xD800 && c <= 0xDFFF) {
      append_hex4(out, c);
      continue;
    }
    switch (c) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'\b':
        out += "\\b";
        break;
      case u'\f':
        out += "\\f";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\r':
        out += "\\r";
        break;
      case u'\t':
        out += "\\t";
        break;
      default:
        // The remaining characters without a short escape; outside the surrogates one unit is a
        // whole character, so it can be encoded by itself.
        if (is_unprintable(c)) {
          append_hex4(out, c);
        } else {
          out += to_utf8(std::u16string_view(&text[i], 1));
        }
    }
  }
  return out + "\"";
}

template <class T>
std::string shortest(T value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string write_font(const FontRef& font) {
  if (!font) return "Nothing";
  std::string out = "Font(" + write_text(font->name()) + ", " + shortest(font->size());
  // A fixed order, so fonts with equal attributes print the same text however they were typed.
  if (font->bold()) out += ", Bold";
  if (font->italic()) out += ", Italic";
  if (font->underline()) out += ", Underline";
  if (font->strikethrough()) out += ", Strikethrough";
  return out + ")";
}

}  // namespace

// pos counts bytes from zero and the message counts from one; a character of two UTF-8 bytes takes
// up two columns.
Error unreadable(std::string_view what, std::size_t pos) {
  return Error(kUnreadable, from_utf8("cannot read " + std::string(what) + " at column " +
                                      std::to_string(pos + 1)));
}

Variant read_value(std::string_view s, std::size_t& pos) {
  skip_blanks(s, pos);
  if (pos >= s.size()) throw unreadable("a value: the line ends", pos);
  const std::size_t start = pos;
  Variant value;
  const char c = s[pos];
  if (c == '"') {
    value = read_text(s, pos);
  } else if (c == '&' && pos + 1 < s.size() && (s[pos + 1] | 0x20) == 'h') {
    value = read_hex(s, pos);
  } else if (is_digit(c) || c == '-' || c == '+' || c == '.') {
    value = read_number(s, pos);
  } else if (is_letter(c)) {
    const std::string_view word = read_word(s, pos);
    if (same_word(word, "true")) {
      value = Boolean::True;
    } else if (same_word(word, "false")) {
      value = Boolean::False;
    } else if (same_word(word, "empty")) {
      value = Variant();
    } else if (same_word(word, "font")) {
      value = read_font(s, pos);
    } else if (same_word(word, "nothing")) {
      value = FontRef();
    } else {
      throw unreadable("a value: " + std::string(word) + " is none", start);
    }
  } else {
    throw unreadable("a value", start);
  }
  // A value must be followed by the end, a blank, a comma or a closing parenthesis, which is left
  // for the caller. This refuses 12abc and "a""b" instead of reading half of them.
  if (pos < s.size() && !is_blank(s[pos]) && s[pos] != ',' && s[pos] != ')') {
    throw unreadable("the value", start);
  }
  return value;
}

std::string write_number(float value) {
  return shortest(value);
}

std::string write_value(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty:
      return "Empty";
    case Variant::Type::Integer:
      return shortest(value.to_int16());
    case Variant::Type::Long:
      return shortest(value.to_int32());
    // A whole Single prints without a point: 4215 as a Single gives 4215, which would read back as
    // an Integer.
    case Variant::Type::Single:
      return write_number(value.to_float());
    case Variant::Type::Boolean:
      return value.to_Boolean() == Boolean::True ? "True" : "False";
    case Variant::Type::String:
      return write_text(value.to_string());
    case Variant::Type::Font:
      return write_font(value.to_font());
  }
  return "Empty";
}

}  // namespace plx::console
