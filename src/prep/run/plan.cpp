#include "prep/run/plan.h"

#include <algorithm>

namespace kebo::prep {
namespace {

bool AllInputs(const ReadFacts& facts, bool (*of)(InputKind)) {
  return std::all_of(facts.files->begin(), facts.files->end(),
                     [of](const ListedInput& f) { return of(f.kind); });
}

bool AllFocal(const ReadFacts& facts, bool (*of)(InputKind)) {
  return std::all_of(facts.focal_kinds.begin(), facts.focal_kinds.end(), of);
}

bool Works(InputKind kind) { return kind == InputKind::kOpenAlex; }

// Text exports whose lists settle early: records of many references spelled by people.
bool Text(InputKind kind) {
  return kind == InputKind::kTagged || kind == InputKind::kTabDelimited ||
         kind == InputKind::kScopus;
}

}  // namespace

ReadPlan ChoosePlan(const ReadFacts& facts) {
  // A link list's works are lines the user wrote: gathered first.
  if (facts.link_list) return ReadPlan::kTwoReads;
  if (AllInputs(facts, Works) && AllFocal(facts, Works)) return ReadPlan::kOneRead;
  if (facts.total_bytes >= facts.one_read_bytes && AllInputs(facts, Text)) {
    return ReadPlan::kWarmUpThenOne;
  }
  return ReadPlan::kTwoReads;
}

bool FilterWorks(const ReadFacts& facts) {
  return !facts.all_records && !facts.link_list && AllInputs(facts, Works) &&
         AllFocal(facts, Works);
}

}  // namespace kebo::prep
