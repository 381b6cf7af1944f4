#include "platform/text.h"

#include <algorithm>
#include <cstddef>

#include "platform/text_blocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Text is converted a block of this many units or bytes at a time into a buffer on the stack,
// then appended: the output is never zeroed before it is written, and the block stays in the
// first-level cache.
constexpr std::size_t kBlockSize = 4096;

bool is_high_surrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Copies the ASCII units at the start of [in, end) to `out` as bytes; returns how many. `out`
// has room for all of [in, end).
std::size_t narrow_ascii(const char16_t* in, const char16_t* end, char* out) {
  const char16_t* const start = in;
#if defined(__SSE2__)
  const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; end - in >= 16; in += 16, out += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i high_bits = _mm_and_si128(_mm_or_si128(a, b), not_ascii);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high_bits, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  }
#endif
  while (in != end && *in < 0x80) *out++ = static_cast<char>(*in++);
  return static_cast<std::size_t>(in - start);
}

// Copies the ASCII bytes at the start of [in, end) to `out` as units; returns how many. `out`
// has room for all of [in, end).
std::size_t widen_ascii(const unsigned char* in, const unsigned char* end, char16_t* out) {
  const unsigned char* const start = in;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; end - in >= 16; in += 16, out += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (_mm_movemask_epi8(v) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  while (in != end && *in < 0x80) *out++ = *in++;
  return static_cast<std::size_t>(in - start);
}

// What decoding one sequence did: the bytes it used and the end of what it wrote. Returned by
// value, so that the caller's position stays in a register.
struct Step {
  std::size_t used;
  char16_t* out;
};

// Decodes the sequence that starts with the non-ASCII byte at `in` to `out`. Each maximal
// invalid subpart (a bad byte, or the start of a sequence up to the byte that breaks it)
// becomes one U+FFFD. With `keep_tail`, a sequence that is valid so far but cut off by `end`
// is left alone: nothing used.
Step decode_sequence(const unsigned char* in, const unsigned char* end, char16_t* out,
                     bool keep_tail) {
  const unsigned char lead = in[0];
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
    *out++ = kReplacement;
    return {1, out};
  }
  const auto available = static_cast<std::size_t>(end - in);
  char32_t c = lead & (0x7F >> length);
  std::size_t n = 1;
  for (; n < length && n < available; ++n) {
    if (in[n] < low || in[n] > high) break;
    c = (c << 6) | (in[n] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  if (n < length) {
    if (keep_tail && n == available) return {0, out};
    *out++ = kReplacement;  // the byte at in + n starts afresh
    return {n, out};
  }
  if (c < 0x10000) {
    *out++ = static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
  return {n, out};
}

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The common case of decode_sequence, in fewer steps: decodes the run of complete, valid
// sequences of two to four bytes at `in`, up to anything else (which is left alone).
Step decode_valid(const unsigned char* in, const unsigned char* end, char16_t* out) {
  const unsigned char* const start = in;
  for (;;) {
    const auto available = end - in;
    if (available < 2 || !is_continuation(in[1])) break;
    const char32_t b0 = in[0], b1 = in[1] & 0x3F;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      const auto block = text_blocks::decode_two_byte(in, end, out);
      if (block.in != in) {
        in = block.in;
        out = block.out;
        continue;
      }
      *out++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | b1);
      in += 2;
      continue;
    }
    if (available < 3 || !is_continuation(in[2])) break;
    const char32_t b2 = in[2] & 0x3F;
    if ((b0 & 0xF0) == 0xE0) {
      const auto block = text_blocks::decode_three_byte(in, end, out);
      if (block.in != in) {
        in = block.in;
        out = block.out;
        continue;
      }
      const char32_t c = ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) break;  // overlong, or a surrogate
      *out++ = static_cast<char16_t>(c);
      in += 3;
      continue;
    }
    if (available < 4 || !is_continuation(in[3]) || (b0 & 0xF8) != 0xF0) break;
    const auto block = text_blocks::decode_four_byte(in, end, out);
    if (block.in != in) {
      in = block.in;
      out = block.out;
      continue;
    }
    const char32_t c = ((b0 & 0x07) << 18) | (b1 << 12) | (b2 << 6) | (in[3] & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) break;  // overlong, or beyond Unicode
    *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    in += 4;
  }
  return {static_cast<std::size_t>(in - start), out};
}

// Decodes `bytes` onto the end of `out` and returns how many bytes it used; with `keep_tail`
// a sequence cut off by the end (at most three bytes) is left unused.
std::size_t decode_utf8(std::string_view bytes, String& out, bool keep_tail) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const begin = in;
  const auto* const end = in + bytes.size();
  out.reserve(out.size() + bytes.size());  // a byte never gives more than one unit
  // A sequence that starts in a block may end up to three bytes past it.
  char16_t block[kBlockSize + 3];
  while (in != end) {
    const auto* const block_end = in + std::min<std::size_t>(end - in, kBlockSize);
    char16_t* p = block;
    while (in < block_end) {
      if (*in < 0x80) {
        const std::size_t n = widen_ascii(in, block_end, p);
        in += n;
        p += n;
        continue;
      }
      Step step = decode_valid(in, block_end, p);
      if (step.used == 0) step = decode_sequence(in, end, p, keep_tail);
      if (step.used == 0) break;
      in += step.used;
      p = step.out;
    }
    out.append(block, p);
    if (in < block_end) break;  // a sequence cut off by the end, kept
  }
  return static_cast<std::size_t>(in - begin);
}

// Encodes whole characters from the start of [in, end) into [out, out_end) for as long as
// they fit; stops early only when fewer than Utf8Sink::kLeastRoom bytes are left. Each run is
// bounded by the room it may take, so that nothing is written past `out_end`.
text_blocks::Converted<char16_t, char> encode_utf8(const char16_t* in, const char16_t* const end,
                                                   char* out, char* const out_end) {
  const auto byte = [](char*& p, char32_t b) { *p++ = static_cast<char>(b); };
  while (in != end) {
    const auto left = static_cast<std::size_t>(end - in);
    const auto room = static_cast<std::size_t>(out_end - out);
    if (*in < 0x80) {
      const std::size_t n = narrow_ascii(in, in + std::min(left, room), out);
      if (n == 0) break;  // no room
      in += n;
      out += n;
      continue;
    }
    // Two bytes a unit for the two- and four-byte forms, three for the three-byte one. A
    // bound never cuts a pair: the four-byte form converts whole blocks of pairs.
    const auto converted =
        *in < 0x800 ? text_blocks::encode_two_byte(in, in + std::min(left, room / 2), out)
        : is_high_surrogate(*in)
            ? text_blocks::encode_four_byte(in, in + std::min(left, room / 2), out)
            : text_blocks::encode_three_byte(in, in + std::min(left, room / 3), out);
    if (converted.in != in) {
      in = converted.in;
      out = converted.out;
      continue;
    }
    if (room < Utf8Sink::kLeastRoom) break;
    char32_t c = *in++;
    if (c < 0x800) {
      byte(out, 0xC0 | (c >> 6));
      byte(out, 0x80 | (c & 0x3F));
    } else if (is_high_surrogate(c) && in != end && is_low_surrogate(*in)) {
      c = 0x10000 + ((c - 0xD800) << 10) + (*in++ - 0xDC00);
      byte(out, 0xF0 | (c >> 18));
      byte(out, 0x80 | ((c >> 12) & 0x3F));
      byte(out, 0x80 | ((c >> 6) & 0x3F));
      byte(out, 0x80 | (c & 0x3F));
    } else {
      if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
      byte(out, 0xE0 | (c >> 12));
      byte(out, 0x80 | ((c >> 6) & 0x3F));
      byte(out, 0x80 | (c & 0x3F));
    }
  }
  return {in, out};
}

// A string as a sink: each room is a block on the stack, appended at its commit.
class StringSink final : public Utf8Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  std::span<char> room(std::size_t) override { return block_; }
  void commit(std::size_t bytes) override { out_.append(block_, bytes); }

 private:
  std::string& out_;
  char block_[3 * kBlockSize];
};

}  // namespace

void append_utf8(Utf8Sink& out, std::u16string_view text) {
  const char16_t* in = text.data();
  const char16_t* const end = in + text.size();
  while (in != end) {
    const std::span<char> room = out.room(Utf8Sink::kLeastRoom);
    const auto encoded = encode_utf8(in, end, room.data(), room.data() + room.size());
    in = encoded.in;
    out.commit(static_cast<std::size_t>(encoded.out - room.data()));
  }
}

void append_utf8(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size());  // enough for ASCII; more is added as it comes
  StringSink sink(out);
  append_utf8(sink, text);
}

std::size_t utf8_size(std::u16string_view text) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0x80) {
      size += 1;
    } else if (u < 0x800) {
      size += 2;
    } else if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      size += 4;
      ++i;
    } else {
      size += 3;  // unpaired surrogates included: they become U+FFFD
    }
  }
  return size;
}

std::optional<Utf8Character> utf8_character_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8Character{lead, 1};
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
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (byte(k) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
  return Utf8Character{code, length};
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  append_utf8(out, text);
  return out;
}

String from_utf8(std::string_view bytes) {
  String out;
  decode_utf8(bytes, out, false);
  return out;
}

void Utf8StreamDecoder::decode(std::string_view bytes, String& out) {
  if (!pending_.empty()) {
    // The kept start of a sequence, completed (or broken) by the first bytes of this piece;
    // it is valid so far, so whatever decoding uses of it reaches into this piece.
    const std::size_t kept = pending_.size();
    std::string head = pending_;
    head.append(bytes.substr(0, 4 - kept));
    const auto* in = reinterpret_cast<const unsigned char*>(head.data());
    char16_t units[2];
    const Step step = decode_sequence(in, in + head.size(), units, true);
    if (step.used == 0) {  // still cut off: this piece was too short to finish it
      pending_ = head;
      return;
    }
    out.append(units, step.out);
    bytes.remove_prefix(step.used - kept);
    pending_.clear();
  }
  const std::size_t used = decode_utf8(bytes, out, true);
  pending_.assign(bytes.substr(used));
}

void Utf16StreamEncoder::encode(std::u16string_view text, Utf8Sink& out) {
  if (text.empty()) return;
  if (pending_ != 0) {
    const char16_t pair[2] = {pending_, text.front()};
    pending_ = 0;
    if (is_low_surrogate(text.front())) {
      append_utf8(out, std::u16string_view(pair, 2));
      text.remove_prefix(1);
    } else {
      append_utf8(out, std::u16string_view(pair, 1));  // unpaired: U+FFFD
    }
  }
  if (!text.empty() && is_high_surrogate(text.back())) {
    pending_ = text.back();
    text.remove_suffix(1);
  }
  append_utf8(out, text);
}

void Utf16StreamEncoder::encode(std::u16string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  StringSink sink(out);
  encode(text, sink);
}

void Utf16StreamEncoder::finish(Utf8Sink& out) {
  if (pending_ == 0) return;
  append_utf8(out, std::u16string_view(&pending_, 1));
  pending_ = 0;
}

void Utf16StreamEncoder::finish(std::string& out) {
  StringSink sink(out);
  finish(sink);
}

}  // namespace plx
