/*
 * Cuts the list of usable processors into contiguous runs, one per job.
 */
#include "batch/processors.h"

namespace kebo::batch {

std::vector<cpu_set_t> ShareProcessors(const cpu_set_t& all, size_t jobs) {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  if (jobs < 2 || cpus.size() < jobs) return {};
  std::vector<cpu_set_t> shares(jobs);
  for (size_t k = 0; k < jobs; ++k) {
    CPU_ZERO(&shares[k]);
    // With 10 processors and 4 jobs the bounds are 0, 2, 5, 7, 10, giving shares of 2, 3, 2 and 3.
    for (size_t c = k * cpus.size() / jobs; c < (k + 1) * cpus.size() / jobs; ++c) {
      CPU_SET(cpus[c], &shares[k]);
    }
  }
  return shares;
}

}  // namespace kebo::batch
