#include "platform/printable.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace plx {
namespace {

void append_mark(std::string& out, std::string_view character, Printing::Mark mark) {
  switch (mark) {
    case Printing::Mark::Question:
      out += '?';
      return;
    case Printing::Mark::Hex:
      for (const char byte : character) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(byte));
        out += escape;
      }
      return;
    case Printing::Mark::Replacement:
      out += "\xEF\xBF\xBD";
      return;
  }
}

struct Character {
  char32_t code;
  std::size_t length;  // in bytes
};

// The character whose UTF-8 starts at `i` with a byte outside ASCII; nothing when the bytes
// there are no UTF-8.
std::optional<Character> decode(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (byte(k) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
  return Character{code, length};
}

}  // namespace

bool is_unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

std::string printable(std::string_view text, const Printing& how) {
  std::string out;
  out.reserve(std::min(text.size(), how.limit));
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // With ascii_only every byte is a character of its own: each byte outside ASCII is marked.
    const bool continuation = !how.ascii_only && (c & 0xC0) == 0x80;
    if (i >= how.limit && !continuation) {
      if (how.ellipsis) out += "...";
      return out;
    }
    std::size_t length = 1;
    bool mark = false;
    if (c < 0x80 || how.ascii_only) {
      mark = c >= 0x80 || (is_unprintable(c) && !(how.terminal && c == '\t'));
    } else if (const std::optional<Character> ch = decode(text, i)) {
      length = ch->length;
      mark = is_unprintable(ch->code);
    }
    if (mark) {
      append_mark(out, text.substr(i, length), how.mark);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace plx
