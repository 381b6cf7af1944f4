#include "platform/printable.h"

#include <algorithm>
#include <cstdio>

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

}  // namespace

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
    bool control = (c < 0x20 && !(how.terminal && c == '\t')) || c == 0x7F;
    if (how.ascii_only && c >= 0x80) control = true;
    // A C1 control in UTF-8: C2 80 to C2 9F.
    if (how.terminal && !how.ascii_only && c == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      control = true;
      length = 2;
    }
    if (control) {
      append_mark(out, text.substr(i, length), how.mark);
    } else {
      out += text[i];
    }
    i += length;
  }
  return out;
}

}  // namespace plx
