/*
 * Checks a windowed run's inputs, reads the focal time, words the messages, and groups focal
 * papers by window bounds. Add builds the groups after Reset has sized the paper-to-class table;
 * Place then tests a record once per class instead of once per focal paper. The window's unit,
 * days or years, decides how times are parsed and compared throughout.
 */
#include "prep/run/windowing.h"

namespace kebo::prep {
namespace {

Status Problem(std::string text) {
  ErrorRecord e;
  e.description = std::move(text);
  return Status(std::move(e));
}

}  // namespace

Status CheckWindowInputs(const WindowOption& window, const std::vector<ListedInput>& files) {
  // Only a window in days can fail here; one in years accepts every kind of input.
  if (!window.on || window.length.unit != WindowUnit::kDays) return Status::OK();
  for (const ListedInput& f : files) {
    if (!KindHasDates(f.kind)) {
      return Problem("--window " + FormatWindowLength(window.length) + " counts days, but " +
                     f.path + " is " + KindName(f.kind) +
                     ", whose records give a year and no date: give the window in years; nothing "
                     "was written");
    }
  }
  return Status::OK();
}

int32_t FocalTimeOption(const WindowOption& window, const std::string& text) {
  if (text.empty()) return kNoTime;
  if (window.length.unit == WindowUnit::kDays) return ParseDate(text);
  const int32_t year = ParseYear(text);
  // A full date also serves a window in years: if ParseYear refuses 2007-05-01, its leading year
  // 2007 is used. Text that is neither a year nor a date stays kNoTime.
  return year != kNoTime || ParseDate(text) == kNoTime ? year : ParseLeadingYear(text);
}

std::string NoFocalTimeMessage(const FocalJob& job) {
  const bool days = job.window().length.unit == WindowUnit::kDays;
  const std::string what = days ? "no date (YYYY-MM-DD)" : "no year (four digits)";
  if (job.link_list()) {
    return "--window needs the focal paper's time: --focal-time gives it; nothing was written";
  }
  return "the focal paper " + job.focal().key + " (" + job.focal().file + ":" +
         std::to_string(job.focal().where.line) + ") has " + what +
         ", and --window counts from it; nothing was written";
}

std::string WindowLine(const FocalJob& job, uint64_t passed) {
  const bool days = job.window().length.unit == WindowUnit::kDays;
  std::string line = "window: " + DescribeBounds(job.bounds()) + ": " +
                     std::to_string(job.citing()) + " citing records in it, " +
                     std::to_string(job.outside()) + " outside, " + std::to_string(job.no_time()) +
                     (days ? " without a date" : " without a year");
  if (passed > 0) {
    line +=
        " (the works passed over count as in it: they cite nothing of the focal paper's "
        "world and are left out either way)";
  }
  return line;
}

void WindowClasses::Add(uint32_t f, const WindowBounds& b) {
  size_t c = 0;
  // Both bounds must match: papers with bounds 2007-2012, 2008-2013 and 2007-2012 get classes 0, 1
  // and 0. Classes are only appended, so indexes already stored stay valid.
  while (c < classes_.size() && (classes_[c].bounds.lo != b.lo || classes_[c].bounds.hi != b.hi))
    ++c;
  if (c == classes_.size()) {
    classes_.emplace_back();
    classes_.back().bounds = b;
  }
  // `f` must be below the count given to Reset; nothing checks it here.
  class_of_[f] = static_cast<uint32_t>(c);
}

void WindowClasses::Place(WindowUnit unit, const RecordBatch& batch, const RecordBatch::Rec& rec,
                          std::vector<WindowPlace>* places) const {
  const int32_t t = TimeIn(unit, batch.Get(rec.year), batch.Get(rec.date));
  // Callers may reuse the vector: the loop overwrites every entry, in class order.
  places->resize(classes_.size());
  for (size_t c = 0; c < classes_.size(); ++c) (*places)[c] = PlaceIn(classes_[c].bounds, t);
}

}  // namespace kebo::prep
