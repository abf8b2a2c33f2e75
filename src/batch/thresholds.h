// The citing papers of a finished run that cite the focal paper and at least L of its
// references: the rows of results13.dbf with A1 > 0 and A2 >= L, counted as kebo counts NB
// (L = 1) and NB5 (L = 5): every row in record order, deleted or not, the fields read as
// kebo reads numeric text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kebo::batch {

// The file name of the per-group table in a focal-paper directory.
inline constexpr char kResultsFile[] = "results13.dbf";

// Reads results13.dbf in the directory open as `dirfd` front to back (in pieces: the table
// may hold millions of rows) and sets (*counts)[i] to its rows with A1 > 0 and A2 >=
// thresholds[i]. Returns "" or what is wrong ("not written", "damaged header", "no field A2",
// a system error).
std::string CountAtThresholds(int dirfd, const std::vector<uint64_t>& thresholds,
                              std::vector<uint64_t>* counts);

}  // namespace kebo::batch
