/*
 * Turns the ID of a listed paper into a directory name, and its outcome into one TAB-separated
 * report line. Both functions work on their argument alone and share no state.
 */
#include "prep/run/many.h"

#include <algorithm>
#include <cstdio>

namespace kebo::prep {
// Different IDs can give the same name: "a/b" and "a_b" both become "a_b", so a name does not
// identify its ID.
std::string FocalDirName(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // A UTF-8 sequence is one character: its continuation bytes go with it.
    ++i;
    if (c >= 0xC0) {
      while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
    }
  }
  // The test also holds for an empty name, but there is nothing to replace then: an empty ID gives
  // an empty name.
  if (std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; })) {
    std::replace(out.begin(), out.end(), '.', '_');
  }
  return out;
}

std::string OutcomeLine(const FocalOutcome& o) {
  std::string line = o.id + "\t";
  switch (o.state) {
    case FocalOutcome::State::kMade: {
      // Seven numbers of at most 20 digits take 140 bytes and the labels 37, so the text and its
      // closing null fit.
      char figures[200];
      std::snprintf(figures, sizeof figures,
                    "\tkept %llu\trows %llu\twidth %zu\tNB %llu\tNF %llu\tNR0 %llu\tNB5 %llu",
                    static_cast<unsigned long long>(o.kept),
                    static_cast<unsigned long long>(o.rows), o.width,
                    static_cast<unsigned long long>(o.nb), static_cast<unsigned long long>(o.nf),
                    static_cast<unsigned long long>(o.nr0), static_cast<unsigned long long>(o.nb5));
      return line + o.dir + figures;
    }
    case FocalOutcome::State::kNotFound:
      return line + "not found";
    case FocalOutcome::State::kAmbiguous: {
      line += o.keys.size() == 2 ? std::string("found twice: ")
                                 : "found " + std::to_string(o.keys.size()) + " times: ";
      for (size_t i = 0; i < o.keys.size(); ++i) line += (i > 0 ? ", " : "") + o.keys[i];
      return line;
    }
    case FocalOutcome::State::kFailed:
      return line + "failed: " + o.reason;
  }
  // Reached only when the state is none of the enumerators.
  return line;
}

}  // namespace kebo::prep
