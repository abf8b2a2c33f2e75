// Finding the kebo that kebo-batch starts.
#pragma once

#include <string>

namespace kebo::batch {

// The path of the running program with every link resolved (from /proc/self/exe); "" when it
// cannot be read.
std::string SelfPath();

// The kebo to start, as an absolute path: `kebo` in the directory of `self` (the resolved path
// of kebo-batch) when that is an executable file, so an installed pair stays together; else the
// first executable file `kebo` in the directories of `path_env` (a PATH value; the system's
// default search path when it is null), searched as the shell searches it: an empty entry is
// the current directory, and relative entries are taken from `cwd`. "" when neither has one.
std::string FindKebo(const std::string& self, const char* path_env, const std::string& cwd);

}  // namespace kebo::batch
