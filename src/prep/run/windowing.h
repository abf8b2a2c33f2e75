// What a run with a citation window checks and reports, alike for one focal paper and for a
// list of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "prep/read/input_files.h"
#include "prep/read/record.h"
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

// The longest references counted apart for the width (longer ones are cut to kMaxWidth anyway).
constexpr size_t kLengths = kMaxWidth + 2;

// What a gathering read counts for the focal papers of a list alike, by the bounds of their
// windows: the papers fall into classes of the same bounds (those of one year, in years), and a
// record is a citing record of the class whose window it falls in. Without a window there is
// one class holding every record.
struct WindowClass {
  WindowBounds bounds;
  FocalJob::Counts all;
  std::vector<uint64_t> lengths = std::vector<uint64_t>(kLengths, 0);  // citing records by
                                                                       // longest reference
  uint64_t outside = 0, no_time = 0;
  uint64_t written_citing = 0;  // citing records of the writing read
};

class WindowClasses {
 public:
  // No class yet, `focals` focal papers each in class 0.
  void Reset(size_t focals) {
    classes_.clear();
    class_of_.assign(focals, 0);
  }
  // Focal paper `f`, whose window has bounds `b`, into the class of those bounds (a new one
  // when there is none yet).
  void Add(uint32_t f, const WindowBounds& b);
  // One class holding every record, when there is none.
  void AtLeastOne() {
    if (classes_.empty()) classes_.emplace_back();
  }

  size_t size() const { return classes_.size(); }
  uint32_t of(uint32_t f) const { return class_of_[f]; }
  WindowClass& operator[](size_t c) { return classes_[c]; }
  const WindowClass& operator[](size_t c) const { return classes_[c]; }
  std::vector<WindowClass>::iterator begin() { return classes_.begin(); }
  std::vector<WindowClass>::iterator end() { return classes_.end(); }
  std::vector<WindowClass>::const_iterator begin() const { return classes_.begin(); }
  std::vector<WindowClass>::const_iterator end() const { return classes_.end(); }

  // Where record `rec` of `batch` stands in each class, into *places (one a class).
  void Place(WindowUnit unit, const RecordBatch& batch, const RecordBatch::Rec& rec,
             std::vector<WindowPlace>* places) const;

 private:
  std::vector<WindowClass> classes_;
  std::vector<uint32_t> class_of_;  // by focal paper
};

}  // namespace kebo::prep
