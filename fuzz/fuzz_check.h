// What a fuzz target uses to report a finding: a broken expectation aborts with its text, so
// that libFuzzer keeps the input and a replay of the corpus fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/value.h"

namespace plx::fuzz {

inline void check(bool ok, const char* expectation) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: expected %s\n", expectation);
  std::abort();
}

// Text from fuzz input, mostly one unit a byte so that ASCII (asterisks, digits) is common: a
// byte from F0 on takes the next two bytes as one unit of any value, surrogates included.
inline String units_of(const std::uint8_t* data, std::size_t size) {
  String text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < 0xF0 || i + 2 >= size) {
      text += static_cast<char16_t>(data[i]);
    } else {
      text += static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8));
      i += 2;
    }
  }
  return text;
}

}  // namespace plx::fuzz
