/*
 * Decides which kebo a batch starts. The one next to the running program's resolved path wins;
 * only when that is missing or not executable is a search list walked entry by entry. A candidate
 * must be a regular file with execute permission, so a directory named kebo is passed over.
 */
#include "batch/locate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace kebo::batch {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string Join(const std::string& dir, const std::string& cwd) {
  std::string full = dir.empty() ? cwd : dir;
  if (full.empty() || full[0] != '/') full = cwd + "/" + full;
  if (full.back() != '/') full += '/';
  return full + "kebo";
}

}  // namespace

std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string FindKebo(const std::string& self, const char* path_env, const std::string& cwd) {
  if (const size_t slash = self.rfind('/'); slash != std::string::npos) {
    const std::string beside = self.substr(0, slash + 1) + "kebo";
    if (IsExecutableFile(beside)) return beside;
  }
  std::string search;
  if (path_env != nullptr) {
    search = path_env;
  } else {
    // The size confstr reports counts the closing NUL, so the last resize drops it again; left in,
    // it would become part of the last directory name.
    const size_t n = confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      search.resize(n);
      confstr(_CS_PATH, search.data(), n);
      search.resize(n - 1);
    }
  }
  size_t pos = 0;
  // An empty list still gets one pass, with an empty entry that Join turns into cwd.
  for (;;) {
    const size_t colon = search.find(':', pos);
    const std::string dir =
        search.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (const std::string candidate = Join(dir, cwd); IsExecutableFile(candidate)) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return "";
}

}  // namespace kebo::batch
