/*
 * Holds a table of input situations against the plan that ChoosePlan picks and the answer that
 * FilterWorks gives. Each row becomes one ReadFacts, built afresh and passed to both functions, so
 * no row depends on another. The rows vary the kinds of inputs and focal records, the total size
 * and two flags.
 */
#include "prep/run/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kebo::prep {
namespace {

// The entries differ only in kind; the size that tells the rows apart goes in through total_bytes,
// not through the 1000 here.
std::vector<ListedInput> Files(std::vector<InputKind> kinds) {
  std::vector<ListedInput> files;
  for (InputKind k : kinds) files.push_back(ListedInput{"in", k, 1000, 0, 0});
  return files;
}

// The ways of reading, from the facts a run knows before its first full read.
TEST(ChoosePlanTest, EachWayOnTheInputsItServes) {
  using K = InputKind;
  struct Case {
    const char* what;
    // An empty focal list stands for no focal record from a file of its own; two entries stand for
    // a list of focal papers.
    std::vector<InputKind> inputs, focal;
    uint64_t bytes;
    bool link_list, all_records;
    ReadPlan plan;
    bool filter;
  };
  // One on each side of the 32 MiB set as one_read_bytes below: 67108864 and 1048576 against
  // 33554432.
  const uint64_t big = 64 << 20, small = 1 << 20;
  // Size decides for tagged inputs (big warms up, small takes two reads), while works get one read
  // at either size.
  const std::vector<Case> cases = {
      {"works, focal paper still to be found",
       {K::kOpenAlex, K::kOpenAlex},
       {},
       small,
       false,
       false,
       ReadPlan::kOneRead,
       true},
      {"works, focal work from its own file",
       {K::kOpenAlex},
       {K::kOpenAlex},
       big,
       false,
       false,
       ReadPlan::kOneRead,
       true},
      {"works, every record kept",
       {K::kOpenAlex},
       {K::kOpenAlex},
       small,
       false,
       true,
       ReadPlan::kOneRead,
       false},
      {"works, focal record of another kind",
       {K::kOpenAlex},
       {K::kTagged},
       small,
       false,
       false,
       ReadPlan::kTwoReads,
       false},
      {"works and text mixed",
       {K::kOpenAlex, K::kTagged},
       {},
       big,
       false,
       false,
       ReadPlan::kTwoReads,
       false},
      {"large tagged",
       {K::kTagged, K::kTagged},
       {K::kTagged},
       big,
       false,
       false,
       ReadPlan::kWarmUpThenOne,
       false},
      {"large tab-delimited and Scopus",
       {K::kTabDelimited, K::kScopus},
       {},
       big,
       false,
       false,
       ReadPlan::kWarmUpThenOne,
       false},
      {"small tagged", {K::kTagged}, {K::kTagged}, small, false, false, ReadPlan::kTwoReads, false},
      {"a link list", {K::kLinkList}, {}, big, true, false, ReadPlan::kTwoReads, false},
      {"a list over large tagged: as one focal paper",
       {K::kTagged},
       {K::kTagged, K::kTagged},
       big,
       false,
       false,
       ReadPlan::kWarmUpThenOne,
       false},
      {"a list over works: as one focal paper",
       {K::kOpenAlex},
       {K::kOpenAlex, K::kOpenAlex},
       big,
       false,
       false,
       ReadPlan::kOneRead,
       true},
      {"a list over works, one focal record tagged",
       {K::kOpenAlex},
       {K::kOpenAlex, K::kTagged},
       big,
       false,
       false,
       ReadPlan::kTwoReads,
       false},
  };
  for (const Case& c : cases) {
    const std::vector<ListedInput> files = Files(c.inputs);
    ReadFacts facts;
    // Only a pointer is kept, so files must outlive both calls below.
    facts.files = &files;
    facts.total_bytes = c.bytes;
    facts.one_read_bytes = uint64_t{32} << 20;
    facts.link_list = c.link_list;
    facts.all_records = c.all_records;
    facts.focal_kinds = c.focal;
    EXPECT_EQ(ChoosePlan(facts), c.plan) << c.what;
    // Checked apart from the plan, since one read does not imply a filter: with all_records the
    // plan is still kOneRead but the filter is off.
    EXPECT_EQ(FilterWorks(facts), c.filter) << c.what;
  }
}

}  // namespace
}  // namespace kebo::prep
