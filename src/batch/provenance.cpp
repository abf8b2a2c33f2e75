/*
 * Turns prep.json into a Provenance: ReadProvenance fetches the bytes and ParseProvenance checks
 * them and picks out the members. *out is reset on entry and filled only after the last check, so
 * an error leaves it empty with `present` false.
 */
#include "batch/provenance.h"

#include <simdjson.h>

#include "batch/dir_file.h"

namespace kebo::batch {

std::string ParseProvenance(std::string_view json, Provenance* out) {
  *out = Provenance();
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = parser.parse(json.data(), json.size()).get(doc); err) {
    return std::string("not valid JSON (") + simdjson::error_message(err) + ")";
  }
  std::string_view named;
  // A missing `focal` carries its error through the second lookup, so both cases end here.
  if (doc["focal"]["named"].get(named) != simdjson::SUCCESS) return "no focal.named string";
  simdjson::dom::element window;
  if (doc["window"].get(window) != simdjson::SUCCESS) return "no window";
  std::string window_text;
  if (!window.is_null()) {
    std::string_view value;
    bool same_year = false;
    if (window["value"].get(value) != simdjson::SUCCESS) return "no window.value string";
    if (window["same_year"].get(same_year) != simdjson::SUCCESS) {
      return "no window.same_year true or false";
    }
    // A value "5" with same_year true gives "5 same-year".
    window_text = std::string(value) + (same_year ? " same-year" : "");
  }
  out->present = true;
  out->focal = std::string(named);
  out->window = std::move(window_text);
  return "";
}

std::string ReadProvenance(int dirfd, Provenance* out) {
  *out = Provenance();
  std::string bytes;
  bool missing = false;
  std::string why = ReadDirFile(dirfd, kProvenanceFile, kMaxProvenanceBytes, &bytes, &missing);
  // For a missing file `why` is "", so absence is returned as success.
  if (missing || !why.empty()) return why;
  return ParseProvenance(bytes, out);
}

}  // namespace kebo::batch
