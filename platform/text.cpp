#include "platform/text.h"

#include <cstddef>

namespace plx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  const auto byte = [&](char32_t b) { out += static_cast<char>(b); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

void append_utf16(String& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes `bytes` onto `out` and returns how many bytes it used up. Each maximal invalid
// subpart (a bad byte, or the start of a sequence up to the byte that breaks it) becomes one
// U+FFFD. With `keep_tail`, a sequence that is valid so far but cut off by the end of `bytes`
// is left unused instead; such a tail is at most three bytes.
std::size_t decode_utf8(std::string_view bytes, String& out, bool keep_tail) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    // The sequence length and the range allowed for its second byte. The narrower ranges after
    // E0, ED, F0 and F4 shut out overlong forms, surrogates and code points above U+10FFFF, so
    // a sequence is invalid exactly when a byte falls outside its range.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {  // a continuation byte, C0, C1 or F5..FF: never part of a valid sequence
      out += kReplacement;
      ++i;
      continue;
    }
    char32_t c = lead & (0x7F >> length);
    std::size_t n = 1;
    for (; n < length && i + n < bytes.size(); ++n) {
      const auto next = static_cast<unsigned char>(bytes[i + n]);
      if (next < low || next > high) break;
      c = (c << 6) | (next & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    if (n < length && keep_tail && i + n == bytes.size()) break;
    if (n < length) c = kReplacement;  // the byte at i + n starts afresh
    append_utf16(out, c);
    i += n;
  }
  return i;
}

}  // namespace

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool paired =
          c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      c = paired ? 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00) : kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

String from_utf8(std::string_view bytes) {
  String out;
  out.reserve(bytes.size());
  decode_utf8(bytes, out, false);
  return out;
}

String Utf8StreamDecoder::decode(std::string_view bytes) {
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(bytes);
    bytes = joined;
  }
  String out;
  out.reserve(bytes.size());
  const std::size_t used = decode_utf8(bytes, out, true);
  pending_.assign(bytes.substr(used));
  return out;
}

}  // namespace plx
