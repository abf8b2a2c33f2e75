// How a run reads its inputs once the focal papers' records are looked for: the plan is chosen
// here alone, from what is known before the first full read, and the reads say beforehand how
// many of them are to come.
//
// The plan is the same for one focal paper and for a list of them: every read serves them all.
// The tables need the final lists and the one width before a record's fate is known, so the
// plain way is two reads: one that gathers the lists, one that writes. One read does both where
// the lists are known before it (an OpenAlex focal paper over OpenAlex works: its own ID and its
// references are the lists, every reference an ID of one width), or where a first part of
// large text exports shows the lists settled (the warm-up, then one read that checks at its
// end that nothing it missed could have been found).
#pragma once

#include <cstdint>
#include <vector>

#include "prep/read/input_files.h"
#include "prep/read/record.h"

namespace kebo::prep {

enum class ReadPlan {
  kTwoReads,       // the gathering read, then the writing read
  kOneRead,        // gathering and writing at once, OpenAlex works passed over by the filter
  kWarmUpThenOne,  // a warm-up that stops once the lists settle, then one read for both
};

// What the plan rests on.
struct ReadFacts {
  const std::vector<ListedInput>* files = nullptr;
  uint64_t total_bytes = 0;
  uint64_t one_read_bytes = 0;  // text exports of this many bytes in all take the warm-up
  bool link_list = false;       // a link list with its spellings and references files
  bool all_records = false;     // every citing record kept
  // The kinds of the focal papers' records found so far; a focal paper still to be looked for
  // among the inputs counts as of their kind.
  std::vector<InputKind> focal_kinds;
};

ReadPlan ChoosePlan(const ReadFacts& facts);

// Whether the reads pass over the OpenAlex works that matter to no focal paper: every input and
// every focal paper's record are OpenAlex works, and not every record is to be kept.
bool FilterWorks(const ReadFacts& facts);

// How many full reads follow the look for the focal papers' records.
inline int ReadsAfterLocate(ReadPlan plan) { return plan == ReadPlan::kTwoReads ? 2 : 1; }

}  // namespace kebo::prep
