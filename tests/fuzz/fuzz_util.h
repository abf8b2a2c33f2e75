// Helpers shared by the fuzz targets: a check that aborts (so libFuzzer records the input as a
// finding, also in builds without assertions), a per-process scratch directory for targets that
// hand their input to code reading a file, and small byte helpers.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

// Aborts with the condition and a message when `cond` is false.
#define FUZZ_CHECK(cond, msg)                                                           \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                   std::string(msg).c_str());                                           \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace kebo::fuzz {

// A directory of its own for this process (fuzzing jobs run side by side), removed at exit.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kebo-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Path(const std::string& name) const { return path_ + "/" + name; }

  // Replaces the file `name` with exactly `bytes`.
  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::string p = Path(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror(p.c_str());
      std::abort();
    }
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        std::perror(p.c_str());
        std::abort();
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return p;
  }

  // The whole content of the file `name`.
  std::string Read(const std::string& name) const {
    std::string out;
    FILE* f = std::fopen(Path(name).c_str(), "rb");
    if (f == nullptr) return out;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }

 private:
  std::string path_;
};

inline std::string_view AsView(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Little-endian integers from `bytes` at `at`; bytes past the end read as 0.
inline uint64_t LoadLe(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const size_t k = at + i;
    const uint64_t b = k < bytes.size() ? static_cast<uint8_t>(bytes[k]) : 0;
    v |= b << (8 * i);
  }
  return v;
}

}  // namespace kebo::fuzz
