// How many processors the process may run on: its affinity mask (as taskset or a container's
// cpuset narrow it), not the machine's count, so work split over threads does not outnumber
// the processors that run it.
#pragma once

namespace kebo::tables {

// At least 1.
unsigned UsableCpus();

}  // namespace kebo::tables
