// POP3 retrieval of a 10 MiB message from a private Dovecot: the mailbox reader component
// against curl fetching the same message from the same server in the same run.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// Best of `repeat` retrievals each way, over POP3S; the figure says why when Dovecot or curl
// cannot run here.
Figure pop3_retrieval(int repeat);

}  // namespace plx::bench
