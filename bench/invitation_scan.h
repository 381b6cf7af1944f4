// The invitation scan over one large message against memchr over the same bytes.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// A message of `mebibytes` MiB (of 16-bit units) with a lone asterisk every 4 KiB, so that the
// scan runs to the end; the baseline counts the asterisk bytes with memchr.
Figure invitation_scan(std::size_t mebibytes, int repeat);

}  // namespace plx::bench
