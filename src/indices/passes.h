// The two passes of the computation, as statements of the main procedure: the grouping pass
// (statements 89 to 120) and the classification pass (126 to 161). `kebo` is the main
// procedure's frame; each statement sets its number there before it runs.
#pragma once

#include "base/error.h"

namespace kebo {

// How the grouping pass runs: every name by the bare-name rule (kGeneral), on the tables
// directly (kDirect), or with the look-ups in one sequential sweep (kSweep, which reads the NR
// order off the entries the index was built from while the index file is as they wrote it;
// kSweepRereading walks the index file and keeps nothing, as when the groups' keys and labels
// would take too much memory; kSweepSplit walks the file in several parts, cuts even a small
// table into several shares swept on threads of their own, and has the labels read after the
// sweep instead of kept by it).
// kAuto takes the fastest way the inputs allow; the ways give the same results, and tests hold
// them to it.
enum class GroupingWay { kAuto, kGeneral, kDirect, kSweep, kSweepRereading, kSweepSplit };

// Walks area 2 in NR order, counts each group's references found in areas 3 and 4, and
// appends a row to area 5 for every group with a hit.
void GroupingPass(RoutineFrame& kebo, GroupingWay way = GroupingWay::kAuto);

// Opens results13 and kebo again, counts NB, NB5, NF and NR0, computes DI, DI_ and DI5 and
// appends the summary row with the label.
// `general` runs every statement by the bare-name rule even where the direct way would do
// (tests hold the two ways to the same results).
void ClassificationPass(RoutineFrame& kebo, bool general = false);

}  // namespace kebo
