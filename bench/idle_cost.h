// CPU time of controls that wait: a waiter polling a mailbox of 100 messages on a mail drop in
// this process (on a thread of its own), and a connected pair that says nothing.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// The waiter's thread's CPU seconds over `seconds` of polling, scaled to 60 s, against the
// same loop with nothing on it for the same time.
Figure idle_waiter_cost(int seconds);

// The CPU seconds of the loop of two connected controls over `seconds`, scaled to 60 s, against
// the loop alone. Port 4900 is fixed: only in the bench's own network namespace.
Figure idle_pair_cost(int seconds);

#if PARLIX_BENCH_QT
// A ParlixWidget waiting as idle_waiter_cost's control does, on Qt's loop (the thread's
// QApplication, offscreen unless told otherwise), against that control on the asio host in the
// same run: at most as much.
Figure idle_widget_cost(int seconds);
#endif

}  // namespace plx::bench
