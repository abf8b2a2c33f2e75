// The small text files a run reads whole besides its inputs: the spellings and references of
// --core-file and --refs-file, and the focal list.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "prep/run/reads.h"

namespace kebo::prep {

// The lines of a spellings or references file (`what` names it in a failure): UTF-8 (with or
// without a byte-order mark) or UTF-16 with its byte-order mark; line ends LF, CR LF or CR; each
// line converted and trimmed, empty ones left out.
Status ReadLines(const std::string& path, const char* what, std::vector<std::string>* lines);

// The focal list's names with their line numbers: UTF-8 with or without a byte-order mark, line
// ends LF, CR LF or CR, each line trimmed of blanks and tabs; empty lines and those beginning
// with `#` left out.
Status ReadListLines(const std::string& path, std::vector<std::pair<size_t, std::string>>* ids);

}  // namespace kebo::prep
