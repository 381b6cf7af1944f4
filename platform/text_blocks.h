// Blocks of characters of one length converted many at a time: the inner loops of
// platform/text.cpp for text that is not ASCII (CJK, emoji). Each converts the blocks of valid
// characters that follow one another from `in`, and stops before a block that holds anything
// else (which the caller converts one character at a time); it never reads at or past `end`.
// Where the processor has no vector instructions for it, a function converts nothing.
#pragma once

#include <cstddef>

namespace plx::text_blocks {

template <class In, class Out>
struct Converted {
  const In* in;  // the first unit or byte not converted
  Out* out;      // the end of what was written
};

// Sequences of two bytes (U+0080 to U+07FF) to units, 16 bytes a block.
// `out` has room for one unit a byte of [in, end).
Converted<unsigned char, char16_t> decode_two_byte(const unsigned char* in,
                                                   const unsigned char* end, char16_t* out);
// Sequences of three bytes (U+0800 to U+FFFF, no surrogate) to units, 12 bytes a block.
Converted<unsigned char, char16_t> decode_three_byte(const unsigned char* in,
                                                     const unsigned char* end, char16_t* out);
// Sequences of four bytes (U+10000 to U+10FFFF) to surrogate pairs, 16 bytes a block.
Converted<unsigned char, char16_t> decode_four_byte(const unsigned char* in,
                                                    const unsigned char* end, char16_t* out);
// Units from U+0080 to U+07FF to two bytes each, 8 units a block.
// `out` has room for three bytes a unit of [in, end).
Converted<char16_t, char> encode_two_byte(const char16_t* in, const char16_t* end, char* out);
// Units from U+0800 to U+FFFF that are no surrogates to three bytes each, 8 units a block.
Converted<char16_t, char> encode_three_byte(const char16_t* in, const char16_t* end, char* out);
// Surrogate pairs to four bytes each, 4 pairs a block; `in` is at a high surrogate.
Converted<char16_t, char> encode_four_byte(const char16_t* in, const char16_t* end, char* out);

}  // namespace plx::text_blocks
