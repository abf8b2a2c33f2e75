// The threads that lay out and write the focal papers' rows while the delivering thread goes on
// with the next batch: each focal paper's work always goes to the same thread (Queue), so its
// rows stay in order, and the batches whose rows are not all written yet are few.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kebo::prep {

class RowWriters {
 public:
  static constexpr size_t kBatchesInFlight = 2;

  explicit RowWriters(size_t threads);
  ~RowWriters();
  RowWriters(const RowWriters&) = delete;
  RowWriters& operator=(const RowWriters&) = delete;

  size_t size() const { return queues_.size(); }
  static size_t QueueOf(uint32_t focal, size_t queues) { return focal % queues; }

  // A batch's hold: while some work of the batch is not done, it counts as in flight. Waits
  // while kBatchesInFlight batches are.
  std::shared_ptr<void> Hold();
  // Work for queue `q`, done after the work posted to it before.
  void Post(size_t q, std::function<void()> work);
  // Waits until every work posted is done.
  void Drain();

 private:
  struct Queue {
    std::deque<std::function<void()>> work;
    std::condition_variable cv;
  };
  void Loop(size_t i);

  std::mutex mu_;
  std::condition_variable done_;
  std::vector<Queue> queues_;
  std::vector<std::thread> threads_;
  size_t pending_ = 0, in_flight_ = 0;
  bool stopping_ = false;
};

}  // namespace kebo::prep
