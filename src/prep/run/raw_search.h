// A look through the bytes of the inputs as they are stored, without reading them as records:
// which is the first file that holds a given text at all. A file that does not hold the text
// cannot hold a record with it as its key, so the look for the focal paper's record can start
// at the first that does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kebo::prep {

// The index of the first of `paths` whose bytes hold `text` (plain ASCII) with A to Z in either
// case, or paths.size() when none does. A file whose bytes cannot be searched so (UTF-16,
// gzip-compressed) or cannot be read counts as holding it. Several files are searched at once.
size_t FirstFileHolding(const std::vector<std::string>& paths, std::string_view text,
                        unsigned threads);

}  // namespace kebo::prep
