// The socket's conversions alone, in one process: 64 KiB texts of one kind of character encoded
// into a send queue and the bytes decoded back, against ASCII texts of as many bytes. A stream
// between two processes moves with the machine's load; this shows what the conversions cost.
#pragma once

#include <cstddef>
#include <string>

#include "bench/figures.h"
#include "platform/text.h"

namespace plx::bench {

// `text` (of 64 KiB as UTF-8) encoded and decoded until `total_bytes` have gone each way, against
// ASCII text of the same byte count; each of `repeat` runs makes a ratio of ASCII's time over
// `text`'s. The goal: at least `goal`.
Figure text_conversion(const std::string& name, const String& text, std::size_t total_bytes,
                       double goal, int repeat);

}  // namespace plx::bench
