/*
 * Spreads work over threads while the calling thread polls for interrupts. Workers report their
 * end through a counter guarded by a mutex, and the first exception caught is kept and rethrown
 * after all of them are joined.
 */
#include "run/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "tables/cpus.h"

namespace kebo {

unsigned ThreadsFor(uint64_t items, uint64_t min_per_thread) {
  const unsigned hw = std::min(16u, tables::UsableCpus());
  const uint64_t want = min_per_thread == 0 ? hw : items / min_per_thread;
  // 10000 items at 3000 each give 3 threads; 2000 items give 0, which is raised to 1.
  return static_cast<unsigned>(std::clamp<uint64_t>(want, 1, hw));
}

void RunParallel(unsigned n, const std::function<void(unsigned, const std::atomic<bool>&)>& work,
                 const std::function<void()>& alongside) {
  std::atomic<bool> stop{false};
  if (n == 0 || (n == 1 && !alongside)) {
    if (n == 1) work(0, stop);
    if (alongside) alongside();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  unsigned finished = 0;
  std::exception_ptr failure;
  std::vector<std::thread> threads;
  threads.reserve(n);

  // Joins every started thread however this function is left.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joiner() {
      // Set before joining, so that workers still running can leave early. The joiner is declared
      // after the state the workers use, and so is destroyed before it.
      stop = true;
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joiner{threads, stop};

  auto body = [&](unsigned i) {
    std::exception_ptr caught;
    try {
      work(i, stop);
    } catch (...) {
      caught = std::current_exception();
      stop = true;
    }
    std::lock_guard<std::mutex> lock(mu);
    if (caught && !failure) failure = caught;
    // Counted for a failed worker too, or the wait below would never end.
    ++finished;
    cv.notify_one();
  };
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(body, i);
  if (alongside) alongside();  // may throw: the joiner stops and joins the workers

  std::unique_lock<std::mutex> lock(mu);
  while (finished < n) {
    cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished == n; });
    if (finished == n) break;
    // Released during the check so that workers can record their end meanwhile.
    lock.unlock();
    CheckInterrupts();  // may throw: the joiner stops and joins the workers
    lock.lock();
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kebo
