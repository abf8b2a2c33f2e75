#include "prep/run/raw_search.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "prep/rules/text.h"

namespace kebo::prep {
namespace {

// Read in pieces that stay in a processor's cache while they are searched; each thread keeps
// its buffer for every file it searches.
constexpr size_t kChunk = size_t{128} << 10;

enum class Holds { kNo, kYes };

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the file at `path` holds `lowered`; with `fold`, A to Z lowered in the file's bytes
// (the needle is lowered already). `buf` holds kChunk + lowered.size() bytes.
Holds Search(const std::string& path, std::string_view lowered, bool fold,
             const std::atomic<size_t>& best, size_t index, char* buf) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Holds::kYes;
  size_t kept = 0;  // bytes carried over from the last chunk, so a text across the cut is found
  bool first = true;
  uint64_t offset = 0;
  Holds result = Holds::kNo;
  for (;;) {
    // A file after one found to hold it need not be finished.
    if (best.load(std::memory_order_relaxed) < index) break;
    const ssize_t got = ::pread(fd, buf + kept, kChunk, static_cast<off_t>(offset));
    if (got < 0) {
      result = Holds::kYes;
      break;
    }
    if (got == 0) break;
    if (first) {
      first = false;
      if (got >= 2) {
        const auto b0 = static_cast<unsigned char>(buf[0]), b1 = static_cast<unsigned char>(buf[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) ||
            (b0 == 0x1F && b1 == 0x8B)) {
          result = Holds::kYes;
          break;
        }
      }
    }
    offset += static_cast<uint64_t>(got);
    if (fold) {
      char* p = buf + kept;
      for (ssize_t i = 0; i < got; ++i) p[i] = LowerAscii(p[i]);
    }
    const size_t n = kept + static_cast<size_t>(got);
    if (memmem(buf, n, lowered.data(), lowered.size()) != nullptr) {
      result = Holds::kYes;
      break;
    }
    kept = std::min(n, lowered.size() - 1);
    std::memmove(buf, buf + n - kept, kept);
  }
  ::close(fd);
  return result;
}

}  // namespace

size_t FirstFileHolding(const std::vector<std::string>& paths, std::string_view text,
                        unsigned threads) {
  if (text.empty()) return 0;
  // A stretch of the text without letters is the same in either case: its bytes are looked for
  // as they stand (much quicker than lowering every byte of the files). Without a long enough
  // one, the files are lowered as they are searched.
  size_t run_from = 0, run_size = 0;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() && !IsLetter(text[j])) ++j;
    if (j - i > run_size) run_from = i, run_size = j - i;
    i = j + 1;
  }
  constexpr size_t kLongEnough = 6;
  const bool fold = run_size < kLongEnough;
  std::string lowered;
  if (fold) {
    AppendLower(text, &lowered);
  } else {
    lowered = std::string(text.substr(run_from, run_size));
  }
  std::atomic<size_t> next{0};
  std::atomic<size_t> best{paths.size()};  // the first file known to hold it
  const auto work = [&] {
    std::unique_ptr<char[]> buf;
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= paths.size() || i > best.load()) return;
      if (!buf) buf.reset(new char[kChunk + lowered.size()]);
      if (Search(paths[i], lowered, fold, best, i, buf.get()) == Holds::kYes) {
        size_t b = best.load();
        while (i < b && !best.compare_exchange_weak(b, i)) {
        }
      }
    }
  };
  const unsigned n = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(paths.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return best.load();
}

}  // namespace kebo::prep
