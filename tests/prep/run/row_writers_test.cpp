#include "prep/run/row_writers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kebo::prep {
namespace {

// Each focal paper's work runs on its own queue in the order posted, and Drain returns only
// once every work is done, whatever the number of threads.
TEST(RowWriters, KeepsEachFocalPapersOrderAndDrainsAll) {
  for (size_t threads : {size_t{0}, size_t{1}, size_t{3}}) {
    constexpr uint32_t kFocals = 7, kBatches = 50;
    std::vector<std::vector<uint32_t>> seen(kFocals);
    {
      RowWriters writers(threads);
      ASSERT_GE(writers.size(), 1u);
      for (uint32_t b = 0; b < kBatches; ++b) {
        for (uint32_t f = 0; f < kFocals; ++f) {
          writers.Post(RowWriters::QueueOf(f, writers.size()),
                       [&seen, f, b] { seen[f].push_back(b); });
        }
      }
      writers.Drain();
      for (uint32_t f = 0; f < kFocals; ++f) {
        ASSERT_EQ(seen[f].size(), kBatches) << threads << " threads, focal " << f;
        for (uint32_t b = 0; b < kBatches; ++b) EXPECT_EQ(seen[f][b], b);
      }
    }
  }
}

// No more than kBatchesInFlight batches are held at once: the next Hold waits until one goes.
TEST(RowWriters, HoldWaitsWhileTheBatchesInFlightAreHeld) {
  RowWriters writers(1);
  std::vector<std::shared_ptr<void>> held;
  for (size_t i = 0; i < RowWriters::kBatchesInFlight; ++i) held.push_back(writers.Hold());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    std::shared_ptr<void> h = writers.Hold();
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  held.pop_back();
  waiter.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
}  // namespace kebo::prep
