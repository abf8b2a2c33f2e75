#include "batch/provenance.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kebo::batch {

std::string ParseProvenance(std::string_view json, Provenance* out) {
  *out = Provenance();
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = parser.parse(json.data(), json.size()).get(doc); err) {
    return std::string("not valid JSON (") + simdjson::error_message(err) + ")";
  }
  std::string_view named;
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
    window_text = std::string(value) + (same_year ? " same-year" : "");
  }
  out->present = true;
  out->focal = std::string(named);
  out->window = std::move(window_text);
  return "";
}

std::string ReadProvenance(int dirfd, Provenance* out) {
  *out = Provenance();
  const int fd = openat(dirfd, kProvenanceFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? "" : std::strerror(errno);
  std::string bytes;
  char buf[16384];
  std::string why;
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) why = "not a file";
  while (why.empty()) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxProvenanceBytes) why = "too large";
  }
  close(fd);
  if (!why.empty()) return why;
  return ParseProvenance(bytes, out);
}

}  // namespace kebo::batch
