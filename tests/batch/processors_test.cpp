#include "batch/processors.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kebo::batch {
namespace {

cpu_set_t Set(std::initializer_list<int> cpus) {
  cpu_set_t s;
  CPU_ZERO(&s);
  for (int c : cpus) CPU_SET(c, &s);
  return s;
}

std::vector<int> Members(const cpu_set_t& s) {
  std::vector<int> out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &s)) out.push_back(c);
  }
  return out;
}

TEST(ShareProcessors, CutsTheMaskIntoEvenDisjointShares) {
  cpu_set_t fifteen;
  CPU_ZERO(&fifteen);
  for (int c = 0; c < 15; ++c) CPU_SET(c, &fifteen);
  const struct {
    cpu_set_t all;
    size_t jobs;
    std::vector<std::vector<int>> shares;
  } cases[] = {
      {fifteen, 4, {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10}, {11, 12, 13, 14}}},
      {fifteen,
       15,
       {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}}},
      // A mask with gaps (taskset, a container's cpuset) is shared in its own order.
      {Set({1, 3, 8, 9, 40}), 2, {{1, 3}, {8, 9, 40}}},
      {Set({0, 1}), 2, {{0}, {1}}},
      // One job keeps everything; more jobs than processors leave the scheduler to spread them.
      {fifteen, 1, {}},
      {Set({0, 1}), 3, {}},
  };
  for (const auto& c : cases) {
    const std::vector<cpu_set_t> got = ShareProcessors(c.all, c.jobs);
    ASSERT_EQ(got.size(), c.shares.size()) << c.jobs;
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(Members(got[k]), c.shares[k]) << k;
  }
}

}  // namespace
}  // namespace kebo::batch
