#include "platform/text_blocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace plx::text_blocks {

#if defined(__SSE2__)
namespace {

// What the processor has beyond the x86-64 baseline (SSE2), asked once. The three-byte forms
// need byte shuffles (SSSE3); the three- and four-byte forms convert twice as much a step with
// AVX2.
struct Extensions {
  bool ssse3;
  bool avx2;
};
const Extensions& extensions() {
  static const Extensions has = [] {
    __builtin_cpu_init();
    return Extensions{__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0};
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

// Decoding four sequences of three bytes from the first 12 bytes of 16: a lead 1110xxxx, then
// two 10xxxxxx each.
struct ThreeByteForm {
  __m128i mask =
      _mm_setr_epi8(-16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0, 0, 0, 0);
  __m128i form =
      _mm_setr_epi8(-32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0, 0, 0, 0);
  // Per 16-bit lane k: the lead in the high byte and the second byte in the low one; the third.
  __m128i lead_second = _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, -1, -1, -1, -1, -1, -1, -1, -1);
  __m128i third = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
};

__attribute__((target("ssse3"))) Converted<unsigned char, char16_t> decode_three_byte_ssse3(
    const unsigned char* in, const unsigned char* end, char16_t* out) {
  const ThreeByteForm f;
  for (; end - in >= 16; in += 12, out += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, f.mask), f.form)) != 0xFFFF) break;
    const __m128i ls = _mm_shuffle_epi8(v, f.lead_second);
    const __m128i t = _mm_shuffle_epi8(v, f.third);
    const __m128i units =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(ls, set16(0x0F00)), 4),
                                  _mm_slli_epi16(_mm_and_si128(ls, set16(0x003F)), 6)),
                     _mm_and_si128(t, set16(0x003F)));
    if ((not_three_byte(units) & 0xFF) != 0) break;  // overlong, or a surrogate
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), units);
  }
  return {in, out};
}

__attribute__((target("avx2"))) __m256i set16_avx2(unsigned v) {
  return _mm256_set1_epi16(static_cast<short>(v));
}

// The loop of decode_three_byte_ssse3 on two steps at once: the 128-bit halves hold the 16
// bytes at `in` and at `in + 12`.
__attribute__((target("avx2"))) Converted<unsigned char, char16_t> decode_three_byte_avx2(
    const unsigned char* in, const unsigned char* end, char16_t* out) {
  const ThreeByteForm f;
  const __m256i mask = _mm256_broadcastsi128_si256(f.mask);
  const __m256i form = _mm256_broadcastsi128_si256(f.form);
  const __m256i lead_second = _mm256_broadcastsi128_si256(f.lead_second);
  const __m256i third = _mm256_broadcastsi128_si256(f.third);
  for (; end - in >= 28; in += 24, out += 8) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, mask), form)) != -1) break;
    const __m256i ls = _mm256_shuffle_epi8(v, lead_second);
    const __m256i t = _mm256_shuffle_epi8(v, third);
    const __m256i units = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(ls, set16_avx2(0x0F00)), 4),
                        _mm256_slli_epi16(_mm256_and_si256(ls, set16_avx2(0x003F)), 6)),
        _mm256_and_si256(t, set16_avx2(0x003F)));
    // The four units of each half, side by side.
    const __m128i both = _mm256_castsi256_si128(_mm256_permute4x64_epi64(units, 0b1000));
    if (not_three_byte(both) != 0) break;  // overlong, or a surrogate
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), both);
  }
  return {in, out};
}

// Encoding eight units of three bytes: from the bytes A0..A7 B0..B7 (`ab`) and C0..C7 (`cc`)
// to A0 B0 C0 A1 B1 C1 ..., the first 16 bytes and the last 8.
struct ThreeByteOrder {
  __m128i ab_first = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  __m128i c_first = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  __m128i ab_second = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m128i c_second = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
};

__attribute__((target("ssse3"))) Converted<char16_t, char> encode_three_byte_ssse3(
    const char16_t* in, const char16_t* end, char* out) {
  const ThreeByteOrder o;
  for (; end - in >= 8; in += 8, out += 24) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (not_three_byte(u) != 0) break;
    const __m128i a = _mm_or_si128(_mm_srli_epi16(u, 12), set16(0xE0));
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), set16(0x3F)), set16(0x80));
    const __m128i c = _mm_or_si128(_mm_and_si128(u, set16(0x3F)), set16(0x80));
    const __m128i ab = _mm_packus_epi16(a, b);
    const __m128i cc = _mm_packus_epi16(c, c);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_or_si128(_mm_shuffle_epi8(ab, o.ab_first), _mm_shuffle_epi8(cc, o.c_first)));
    _mm_storel_epi64(
        reinterpret_cast<__m128i*>(out + 16),
        _mm_or_si128(_mm_shuffle_epi8(ab, o.ab_second), _mm_shuffle_epi8(cc, o.c_second)));
  }
  return {in, out};
}

// The loop of encode_three_byte_ssse3 on two steps at once, one a 128-bit half.
__attribute__((target("avx2"))) Converted<char16_t, char> encode_three_byte_avx2(
    const char16_t* in, const char16_t* end, char* out) {
  const ThreeByteOrder o;
  const __m256i ab_first = _mm256_broadcastsi128_si256(o.ab_first);
  const __m256i c_first = _mm256_broadcastsi128_si256(o.c_first);
  const __m256i ab_second = _mm256_broadcastsi128_si256(o.ab_second);
  const __m256i c_second = _mm256_broadcastsi128_si256(o.c_second);
  for (; end - in >= 16; in += 16, out += 48) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i top = _mm256_and_si256(u, set16_avx2(0xF800));
    const __m256i not_three = _mm256_or_si256(_mm256_cmpeq_epi16(top, _mm256_setzero_si256()),
                                              _mm256_cmpeq_epi16(top, set16_avx2(0xD800)));
    if (_mm256_movemask_epi8(not_three) != 0) break;  // below U+0800, or a surrogate
    const __m256i a = _mm256_or_si256(_mm256_srli_epi16(u, 12), set16_avx2(0xE0));
    const __m256i b = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(u, 6), set16_avx2(0x3F)),
                                      set16_avx2(0x80));
    const __m256i c = _mm256_or_si256(_mm256_and_si256(u, set16_avx2(0x3F)), set16_avx2(0x80));
    const __m256i ab = _mm256_packus_epi16(a, b);  // within each half, as the SSSE3 step
    const __m256i cc = _mm256_packus_epi16(c, c);
    const __m256i first =
        _mm256_or_si256(_mm256_shuffle_epi8(ab, ab_first), _mm256_shuffle_epi8(cc, c_first));
    const __m256i second =
        _mm256_or_si256(_mm256_shuffle_epi8(ab, ab_second), _mm256_shuffle_epi8(cc, c_second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
  }
  return {in, out};
}

__attribute__((target("avx2"))) __m256i set32_avx2(unsigned v) {
  return _mm256_set1_epi32(static_cast<int>(v));
}

// The loops of decode_four_byte and encode_four_byte below, eight characters a step.
__attribute__((target("avx2"))) Converted<unsigned char, char16_t> decode_four_byte_avx2(
    const unsigned char* in, const unsigned char* end, char16_t* out) {
  for (; end - in >= 32; in += 32, out += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i form =
        _mm256_cmpeq_epi32(_mm256_and_si256(v, set32_avx2(0xC0C0C0F8)), set32_avx2(0x808080F0));
    // Each lane's code point by multiplying and adding neighbours: (lead * 64 + second) * 4096
    // + third * 64 + fourth, of the bits each byte carries.
    const __m256i c = _mm256_madd_epi16(
        _mm256_maddubs_epi16(_mm256_and_si256(v, set32_avx2(0x3F3F3F07)), set16_avx2(0x0140)),
        set32_avx2(0x00011000));
    // Below 2^20 exactly from U+10000 to U+10FFFF: an overlong form, or one beyond, is not.
    const __m256i d = _mm256_sub_epi32(c, set32_avx2(0x10000));
    const __m256i in_range = _mm256_cmpeq_epi32(_mm256_srli_epi32(d, 20), _mm256_setzero_si256());
    if (_mm256_movemask_epi8(_mm256_and_si256(form, in_range)) != -1) break;
    // The high surrogate in the low half of the lane, the low one in the high half.
    const __m256i pair =
        _mm256_or_si256(_mm256_srli_epi32(d, 10),
                        _mm256_and_si256(_mm256_slli_epi32(d, 16), set32_avx2(0x3FF0000)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(pair, set32_avx2(0xDC00D800)));
  }
  return {in, out};
}

__attribute__((target("avx2"))) Converted<char16_t, char> encode_four_byte_avx2(const char16_t* in,
                                                                                const char16_t* end,
                                                                                char* out) {
  for (; end - in >= 16; in += 16, out += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i pairs =
        _mm256_cmpeq_epi32(_mm256_and_si256(v, set32_avx2(0xFC00FC00)), set32_avx2(0xDC00D800));
    if (_mm256_movemask_epi8(pairs) != -1) break;
    // The ten bits of the high surrogate times 1024, plus those of the low one.
    const __m256i c = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_and_si256(v, set32_avx2(0x03FF03FF)), set32_avx2(0x00010400)),
        set32_avx2(0x10000));
    // The four bytes in place, lead lowest, each with its marker bits.
    const __m256i lead_second = _mm256_or_si256(
        _mm256_srli_epi32(c, 18), _mm256_and_si256(_mm256_srli_epi32(c, 4), set32_avx2(0x3F00)));
    const __m256i third_fourth =
        _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(c, 10), set32_avx2(0x3F0000)),
                        _mm256_and_si256(_mm256_slli_epi32(c, 24), set32_avx2(0x3F000000)));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out),
        _mm256_or_si256(_mm256_or_si256(lead_second, third_fourth), set32_avx2(0x808080F0)));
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
  if (!extensions().ssse3) return {in, out};
  if (extensions().avx2) {
    // What is left, fewer than 28 bytes or a step that failed, goes on 12 bytes a step.
    const auto done = decode_three_byte_avx2(in, end, out);
    in = done.in;
    out = done.out;
  }
  return decode_three_byte_ssse3(in, end, out);
}

Converted<unsigned char, char16_t> decode_four_byte(const unsigned char* in,
                                                    const unsigned char* end, char16_t* out) {
  if (extensions().avx2) {
    // What is left, fewer than 32 bytes or a step that failed, goes on below 16 bytes a step.
    const auto done = decode_four_byte_avx2(in, end, out);
    in = done.in;
    out = done.out;
  }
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
  if (!extensions().ssse3) return {in, out};
  if (extensions().avx2) {
    const auto done = encode_three_byte_avx2(in, end, out);
    in = done.in;
    out = done.out;
  }
  return encode_three_byte_ssse3(in, end, out);
}

Converted<char16_t, char> encode_four_byte(const char16_t* in, const char16_t* end, char* out) {
  if (extensions().avx2) {
    const auto done = encode_four_byte_avx2(in, end, out);
    in = done.in;
    out = done.out;
  }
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
