/*
 * Lists the inputs of a run with their kind, size and modification time, and checks later that
 * they still match. ListInputFiles comes first, because CheckInputsUnchanged compares the files
 * with what it stored. Both take size and time through Stat, so the two are measured alike.
 */
#include "prep/read/input_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kebo::prep {
namespace {

Status Problem(std::string text) {
  ErrorRecord e;
  e.description = std::move(text);
  return Status(std::move(e));
}

// Leaves errno as stat set it, for the caller's message, and the outputs untouched on failure.
bool Stat(const std::string& path, uint64_t* size, int64_t* mtime_ns) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  *mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

Status ListInputFiles(const PrepInputs& inputs, const std::vector<std::string>& given,
                      std::vector<ListedInput>* files) {
  std::vector<std::string> paths;
  Status s = inputs.expand(given, &paths);
  if (!s.ok()) return s;
  for (const std::string& p : paths) {
    ListedInput f;
    f.path = p;
    s = inputs.detect(p, &f.kind);
    if (!s.ok()) return s;
    if (!Stat(p, &f.size, &f.mtime_ns))
      return Problem("cannot read " + p + ": " + std::strerror(errno));
    // Files are appended, so what `*files` held stays, and after a failure the ones listed before
    // it remain.
    files->push_back(std::move(f));
  }
  return Status::OK();
}

Status CheckInputsUnchanged(const std::vector<ListedInput>& files) {
  for (const ListedInput& f : files) {
    uint64_t size = 0;
    int64_t mtime = 0;
    // A file that is gone or cannot be examined counts as changed.
    if (!Stat(f.path, &size, &mtime) || size != f.size || mtime != f.mtime_ns) {
      return Problem(f.path +
                     " changed while kebo-prep read it; nothing was written (run it again "
                     "once the file stays as it is)");
    }
  }
  return Status::OK();
}

const char* KindName(InputKind kind) {
  switch (kind) {
    case InputKind::kTagged:
      return "tagged text";
    case InputKind::kTabDelimited:
      return "tab-delimited text";
    case InputKind::kOpenAlex:
      return "OpenAlex works";
    case InputKind::kLinkList:
      return "a CSV link list";
    case InputKind::kScopus:
      return "Scopus CSV";
  }
  return "?";
}

}  // namespace kebo::prep
