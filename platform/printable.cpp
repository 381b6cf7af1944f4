/*
 * Scans a byte string one character at a time, copying it or writing a mark in its place.
 * printable gets each character's length and code from utf8_character_at, asks is_unprintable
 * about the code and leaves the mark's spelling to append_mark.
 */
#include "platform/printable.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/text.h"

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
        // The cast keeps a negative char from being sign-extended, so byte 9B prints as \x9B and
        // its four characters and NUL fit the buffer.
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(byte));
        out += escape;
      }
      return;
    case Printing::Mark::Replacement:
      out += "\xEF\xBF\xBD";
      return;
  }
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
    // These defaults stand for a byte that starts no valid UTF-8 sequence: it is copied alone and
    // decoding is tried again at the next byte.
    std::size_t length = 1;
    bool mark = false;
    if (c < 0x80 || how.ascii_only) {
      mark = c >= 0x80 || (is_unprintable(c) && !(how.terminal && c == '\t'));
    } else if (const std::optional<Utf8Character> ch = utf8_character_at(text, i)) {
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
