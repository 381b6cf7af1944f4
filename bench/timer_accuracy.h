// The interval timer on the real loop, beside a plain asio timer, while the loop is kept busy.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// `ticks` ticks of 2222 ms while a job keeps the loop busy 1 ms at a time. The figure is the
// latest of the n-th tick after n x 2222 ms, and how much later the last tick was than the
// first (drift that adds up); the baseline is an asio::steady_timer waiting for the same
// points on the same loop.
Figure timer_accuracy(int ticks);

}  // namespace plx::bench
