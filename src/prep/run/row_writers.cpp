/*
 * Runs posted work on one thread per queue, with one mutex over the queues and both counts. Post
 * raises pending_ and Loop lowers it once the work has run, which Drain waits for. Hold limits
 * batches by in_flight_, lowered when the last copy of a hold goes, so holds must not outlive the
 * object.
 */
#include "prep/run/row_writers.h"

#include <algorithm>
#include <utility>

namespace kebo::prep {

RowWriters::RowWriters(size_t threads) : queues_(std::max<size_t>(threads, 1)) {
  for (size_t i = 0; i < queues_.size(); ++i) threads_.emplace_back([this, i] { Loop(i); });
}

RowWriters::~RowWriters() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  // A thread leaves Loop only with its queue empty, so work already posted is still done before
  // the joins.
  for (Queue& q : queues_) q.cv.notify_one();
  for (std::thread& t : threads_) t.join();
}

std::shared_ptr<void> RowWriters::Hold() {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [&] { return in_flight_ < kBatchesInFlight; });
  ++in_flight_;
  return std::shared_ptr<void>(nullptr, [this](void*) {
    {
      std::lock_guard<std::mutex> l(mu_);
      --in_flight_;
    }
    done_.notify_all();
  });
}

void RowWriters::Post(size_t q, std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queues_[q].work.push_back(std::move(work));
    ++pending_;
  }
  queues_[q].cv.notify_one();
}

void RowWriters::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [&] { return pending_ == 0; });
}

void RowWriters::Loop(size_t i) {
  Queue& q = queues_[i];
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    q.cv.wait(lock, [&] { return stopping_ || !q.work.empty(); });
    if (q.work.empty()) return;
    std::function<void()> work = std::move(q.work.front());
    q.work.pop_front();
    lock.unlock();
    work();
    // This has to happen unlocked: it may drop the last copy of a hold, whose deleter locks mu_.
    work = nullptr;  // lets the batch go before the count says it is done
    lock.lock();
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace kebo::prep
