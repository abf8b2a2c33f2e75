// A small file of a focal-paper directory read whole through the directory's descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace kebo::batch {

// Reads `name` in the directory open as `dirfd` into *bytes. Returns "" when it was read, else
// why not: a system error's text, "not a file", or "too large" past `max_bytes`. *missing is
// set when there is no such file (the return value is then "").
std::string ReadDirFile(int dirfd, const char* name, size_t max_bytes, std::string* bytes,
                        bool* missing);

}  // namespace kebo::batch
