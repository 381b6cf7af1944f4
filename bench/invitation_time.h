// The time from qconnect to the invitation sent, with the caller behind a home router of
// network namespaces (testing/net/home_router.h) running miniupnpd: with port mapping on
// against off, in the same run.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// Best of `repeat` invitations each way, the mapping by PCP (`upnp_only` false) or UPnP IGD;
// the figure is how much longer the invitation took with the mapping (ms, not a ratio).
Figure invitation_time(bool upnp_only, int repeat);

}  // namespace plx::bench
