// What kebo-prep wrote about how a focal-paper directory was made (prep.json): the focal paper
// as it was named and the citation window, for the batch's CSV.
#pragma once

#include <string>
#include <string_view>

namespace kebo::batch {

// The file name of the description in a focal-paper directory.
inline constexpr char kProvenanceFile[] = "prep.json";

// The largest description read.
inline constexpr size_t kMaxProvenanceBytes = 64 << 20;

struct Provenance {
  bool present = false;  // the directory holds prep.json
  std::string focal;     // the ID as given to kebo-prep
  std::string window;    // the window's value ("5", "1825d"), with " same-year" when it keeps
                         // the focal paper's own year; "" without a window
};

// Takes the focal paper and the window out of the description's text: `focal.named` (a
// string), `window` (null, or an object with `value`, a string, and `same_year`, true or
// false). Other members are not looked at. Returns "" with *out filled, or what is wrong.
std::string ParseProvenance(std::string_view json, Provenance* out);

// Reads prep.json in the directory open as `dirfd`. No prep.json: "" and present false.
std::string ReadProvenance(int dirfd, Provenance* out);

}  // namespace kebo::batch
