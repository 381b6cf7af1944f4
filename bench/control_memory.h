// Resident memory of a host with many controls on one container form.
#pragma once

#include "bench/figures.h"

namespace plx::bench {

// KiB of resident memory each control after the first adds, for a form of 1 and of 1,000
// controls, measured in a child process of its own.
Figure control_memory();

}  // namespace plx::bench
