// What a run with a citation window checks and reports, alike for one focal paper and for a
// list of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "prep/read/input_files.h"
#include "prep/rules/window.h"
#include "prep/run/job.h"

namespace kebo::prep {

// A window in days needs inputs that give dates: a failed status naming the first that does
// not (a misuse: the caller exits with 2).
Status CheckWindowInputs(const WindowOption& window, const std::vector<ListedInput>& files);

// The focal paper's time as --focal-time gives it (a link list), in the window's unit:
// kNoTime when it is empty or not one (the options were checked before).
int32_t FocalTimeOption(const WindowOption& window, const std::string& text);

// Why a focal paper without a time stops a windowed run.
std::string NoFocalTimeMessage(const FocalJob& job);

// The report's line: "window: 2007 < year <= 2012: 812 citing records in it, 1203 outside,
// 9 without a year"; `passed` OpenAlex works passed over are counted in it, unread.
std::string WindowLine(const FocalJob& job, uint64_t passed);

}  // namespace kebo::prep
