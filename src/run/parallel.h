// Work split over threads while the run stays answerable: the calling thread waits for the
// workers and keeps making the run's interrupt checks meanwhile, so a cancel key or a signal
// is met as promptly as in a loop that checks every few thousand records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kebo {

// Threads worth starting for `items` units of work when each thread should have at least
// `min_per_thread` of them: between 1 and the machine's hardware threads (at most 16).
unsigned ThreadsFor(uint64_t items, uint64_t min_per_thread);

// Runs work(i, stop) for every i in [0, n), each on a thread of its own (n == 1 runs on the
// calling thread, which then checks interrupts only where `work` itself does). Workers look
// at `stop` now and then and return early once it is set. When an interrupt check throws,
// `stop` is set, every worker is joined and the exception goes on; an exception thrown by a
// worker is passed on the same way after all of them have ended.
//
// `alongside`, when given, runs on the calling thread while the workers run (every worker then
// has a thread of its own, n == 1 included); it makes its own interrupt checks, and when it
// throws the workers are stopped and joined before the exception goes on.
void RunParallel(unsigned n, const std::function<void(unsigned, const std::atomic<bool>&)>& work,
                 const std::function<void()>& alongside = nullptr);

}  // namespace kebo
