// Mail delivered to the mail drop against the same mail delivered to a private Postfix that
// puts it into a Maildir: 2,000 messages of 4 KiB over 16 connections at once, each after
// STARTTLS, sent by the same client to both.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// `repeat` runs each way, in turn; the figure is the drop's throughput over Postfix's (median
// and range of the runs' ratios), or says why Postfix cannot run here.
Figure drop_delivery(int repeat);

}  // namespace plx::bench
