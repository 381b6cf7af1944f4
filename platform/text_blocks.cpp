#include "platform/text_blocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace plx::text_blocks {

#if defined(__SSE2__)
namespace {

// The three-byte forms need byte shuffles (SSSE3), which the x86-64 baseline lacks: they run
// only where the processor has them.
bool has_ssse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

__m128i set16(unsigned v) {
  return _mm_set1_epi16(static_cast<short>(v));
}
__m128i set32(unsigned v) {
  return _mm_set1_epi32(static_cast<int>(v));
}

// Lanes of 16 bits that are below U+0800 or a surrogate, as a byte mask.
int not_three_byte(__m128i units) {
  const __m128i top = _mm_and_si128(units, set16(0xF800));
  return _mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi16(top, _mm_setzero_si128()), _mm_cmpeq_epi16(top, set16(0xD800))));
}

__attribute__((target("ssse3"))) Converted<unsigned char, char16_t> decode_three_byte_ssse3(
    const unsigned char* in, const unsigned char* end, char16_t* out) {
  // Four sequences in the first 12 bytes: a lead 1110xxxx, then two 10xxxxxx each.
  const __m128i mask =
      _mm_setr_epi8(-16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0, 0, 0, 0);
  const __m128i form =
      _mm_setr_epi8(-32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0, 0, 0, 0);
  // Per 16-bit lane k: the lead in the high byte and the second byte in the low one; the third.
  const __m128i lead_second =
      _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i third = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (; end - in >= 16; in += 12, out += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, mask), form)) != 0xFFFF) break;
    const __m128i ls = _mm_shuffle_epi8(v, lead_second);
    const __m128i t = _mm_shuffle_epi8(v, third);
    const __m128i units =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(ls, set16(0x0F00)), 4),
                                  _mm_slli_epi16(_mm_and_si128(ls, set16(0x003F)), 6)),
                     _mm_and_si128(t, set16(0x003F)));
    if ((not_three_byte(units) & 0xFF) != 0) break;  // overlong, or a surrogate
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), units);
  }
  return {in, out};
}

__attribute__((target("ssse3"))) Converted<char16_t, char> encode_three_byte_ssse3(
    const char16_t* in, const char16_t* end, char* out) {
  // From the bytes A0..A7 B0..B7 and C0..C7 of eight units to A0 B0 C0 A1 B1 C1 ...
  const __m128i ab_first = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i c_first = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i ab_second =
      _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i c_second =
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  for (; end - in >= 8; in += 8, out += 24) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (not_three_byte(u) != 0) break;
    const __m128i a = _mm_or_si128(_mm_srli_epi16(u, 12), set16(0xE0));
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), set16(0x3F)), set16(0x80));
    const __m128i c = _mm_or_si128(_mm_and_si128(u, set16(0x3F)), set16(0x80));
    const __m128i ab = _mm_packus_epi16(a, b);
    const __m128i cc = _mm_packus_epi16(c, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_shuffle_epi8(ab, ab_first), _mm_shuffle_epi8(cc, c_first)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_shuffle_epi8(ab, ab_second), _mm_shuffle_epi8(cc, c_second)));
  }
  return {in, out};
}

}  // namespace

Converted<unsigned char, char16_t> decode_two_byte(const unsigned char* in,
                                                   const unsigned char* end, char16_t* out) {
  // Eight sequences of a lead 110xxxxx and a 10xxxxxx, one a 16-bit lane (lead lowest).
  for (; end - in >= 16; in += 16, out += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i form = _mm_cmpeq_epi16(_mm_and_si128(v, set16(0xC0E0)), set16(0x80C0));
    if (_mm_movemask_epi8(form) != 0xFFFF) break;
    const __m128i units = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, set16(0x1F)), 6),
                                       _mm_and_si128(_mm_srli_epi16(v, 8), set16(0x3F)));
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(units, set16(0x7F))) != 0xFFFF) break;  // C0, C1
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
  }
  return {in, out};
}

Converted<unsigned char, char16_t> decode_three_byte(const unsigned char* in,
                                                     const unsigned char* end, char16_t* out) {
  if (!has_ssse3()) return {in, out};
  return decode_three_byte_ssse3(in, end, out);
}

Converted<unsigned char, char16_t> decode_four_byte(const unsigned char* in,
                                                    const unsigned char* end, char16_t* out) {
  // Four sequences of a lead 11110xxx and three 10xxxxxx, one a 32-bit lane (lead lowest).
  for (; end - in >= 16; in += 16, out += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i form = _mm_cmpeq_epi32(_mm_and_si128(v, set32(0xC0C0C0F8)), set32(0x808080F0));
    if (_mm_movemask_epi8(form) != 0xFFFF) break;
    const __m128i c =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, set32(0x07)), 18),
                                  _mm_slli_epi32(_mm_and_si128(v, set32(0x3F00)), 4)),
                     _mm_or_si128(_mm_srli_epi32(_mm_and_si128(v, set32(0x3F0000)), 10),
                                  _mm_and_si128(_mm_srli_epi32(v, 24), set32(0x3F))));
    const __m128i in_range =
        _mm_and_si128(_mm_cmpgt_epi32(c, set32(0xFFFF)), _mm_cmplt_epi32(c, set32(0x110000)));
    if (_mm_movemask_epi8(in_range) != 0xFFFF) break;  // overlong, or beyond U+10FFFF
    const __m128i d = _mm_sub_epi32(c, set32(0x10000));
    const __m128i high = _mm_or_si128(_mm_srli_epi32(d, 10), set32(0xD800));
    const __m128i low = _mm_or_si128(_mm_and_si128(d, set32(0x3FF)), set32(0xDC00));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(high, _mm_slli_epi32(low, 16)));
  }
  return {in, out};
}

Converted<char16_t, char> encode_two_byte(const char16_t* in, const char16_t* end, char* out) {
  for (; end - in >= 8; in += 8, out += 16) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    const __m128i two_byte =
        _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(u, set16(0xFF80)), zero),   // not ASCII
                         _mm_cmpeq_epi16(_mm_and_si128(u, set16(0xF800)), zero));  // below U+0800
    if (_mm_movemask_epi8(two_byte) != 0xFFFF) break;
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(u, 6), set16(0xC0));
    const __m128i next = _mm_or_si128(_mm_and_si128(u, set16(0x3F)), set16(0x80));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(lead, _mm_slli_epi16(next, 8)));
  }
  return {in, out};
}

Converted<char16_t, char> encode_three_byte(const char16_t* in, const char16_t* end, char* out) {
  if (!has_ssse3()) return {in, out};
  return encode_three_byte_ssse3(in, end, out);
}

Converted<char16_t, char> encode_four_byte(const char16_t* in, const char16_t* end, char* out) {
  // One pair a 32-bit lane: the high surrogate in the low half.
  for (; end - in >= 8; in += 8, out += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i pairs = _mm_cmpeq_epi32(_mm_and_si128(v, set32(0xFC00FC00)), set32(0xDC00D800));
    if (_mm_movemask_epi8(pairs) != 0xFFFF) break;
    const __m128i c =
        _mm_add_epi32(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, set32(0x3FF)), 10),
                                   _mm_and_si128(_mm_srli_epi32(v, 16), set32(0x3FF))),
                      set32(0x10000));
    const __m128i b0 = _mm_or_si128(_mm_srli_epi32(c, 18), set32(0xF0));
    const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(c, 12), set32(0x3F)), set32(0x80));
    const __m128i b2 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(c, 6), set32(0x3F)), set32(0x80));
    const __m128i b3 = _mm_or_si128(_mm_and_si128(c, set32(0x3F)), set32(0x80));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_or_si128(b0, _mm_slli_epi32(b1, 8)),
                                  _mm_or_si128(_mm_slli_epi32(b2, 16), _mm_slli_epi32(b3, 24))));
  }
  return {in, out};
}

#else  // no vector instructions: the callers convert one character at a time

Converted<unsigned char, char16_t> decode_two_byte(const unsigned char* in, const unsigned char*,
                                                   char16_t* out) {
  return {in, out};
}
Converted<unsigned char, char16_t> decode_three_byte(const unsigned char* in, const unsigned char*,
                                                     char16_t* out) {
  return {in, out};
}
Converted<unsigned char, char16_t> decode_four_byte(const unsigned char* in, const unsigned char*,
                                                    char16_t* out) {
  return {in, out};
}
Converted<char16_t, char> encode_two_byte(const char16_t* in, const char16_t*, char* out) {
  return {in, out};
}
Converted<char16_t, char> encode_three_byte(const char16_t* in, const char16_t*, char* out) {
  return {in, out};
}
Converted<char16_t, char> encode_four_byte(const char16_t* in, const char16_t*, char* out) {
  return {in, out};
}

#endif

}  // namespace plx::text_blocks
