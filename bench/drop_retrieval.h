// A 10 MiB message retrieved over POP3S from the mail drop against the same from a private
// Dovecot, by the same client (parlix's own mailbox reader), a login checked against the same
// kind of hash on both.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// `repeat` retrievals each way, in turn; the figure is the drop's time over Dovecot's (median
// and range of the runs' ratios), or says why Dovecot cannot run here.
Figure drop_retrieval(int repeat);

}  // namespace plx::bench
