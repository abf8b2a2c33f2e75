// How the processors kebo-batch may run on are shared out among its jobs. kebo sizes its own
// threads by the processors it may use, so N runs that each took all of them would start N
// times as many threads as there are processors to run them, and spend the difference on
// switching between them and on keeping their memory maps in step.
#pragma once

#include <sched.h>

#include <cstddef>
#include <vector>

namespace kebo::batch {

// The processors of each of `jobs` jobs: the processors of `all` cut, in their order, into
// `jobs` shares as even as they come (each of size floor or ceil of the count / jobs). Empty,
// so every job keeps the whole mask, for a single job or for more jobs than processors.
std::vector<cpu_set_t> ShareProcessors(const cpu_set_t& all, size_t jobs);

}  // namespace kebo::batch
