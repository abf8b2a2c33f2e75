/*
 * Tells which OpenAlex works become records and remembers the others compactly, to find later the
 * IDs of which a passed-over copy stood before the first one that mattered. Matters reads only
 * what the constructor built, so it takes no lock; Log, which threads also call at once, changes
 * the shared state under mu_. Log packs passed works into 64-bit words that move to a scratch file
 * when they grow too many. DuplicatesOfPassed replays that log against first_mattering_, so its
 * answer is complete only once every piece has been logged.
 */
#include "prep/rules/openalex_filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kebo::prep {

namespace {

// A log entry holds the work's ID in its upper 38 bits and the line, counted from its block's
// base, in the lower 26.
constexpr int kLineBits = 26;
constexpr uint64_t kLineMask = (uint64_t{1} << kLineBits) - 1;
constexpr size_t kBloomWords = 64;  // 4096 bits at least
// Words of the log read back at a time.
constexpr size_t kReadWords = size_t{1} << 17;

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `s` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

Status Fail(const std::string& what, int err) {
  ErrorRecord e;
  e.subsystem = "PREP";
  e.gencode = kGenWrite;
  e.description = what + ": " + std::strerror(err);
  e.oscode = err;
  return Status(std::move(e));
}

}  // namespace

std::string ComparableDoi(std::string_view doi) {
  while (!doi.empty() && (doi.front() == ' ' || doi.front() == '\t')) doi.remove_prefix(1);
  while (!doi.empty() && (doi.back() == ' ' || doi.back() == '\t')) doi.remove_suffix(1);
  for (std::string_view prefix : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                                  "http://dx.doi.org/", "doi.org/", "doi:"}) {
    if (StartsWithNoCase(doi, prefix)) {
      doi.remove_prefix(prefix.size());
      break;
    }
  }
  while (!doi.empty() && doi.front() == ' ') doi.remove_prefix(1);
  std::string out(doi);
  for (char& c : out) c = Lower(c);
  return out;
}

WorkFilter::WorkFilter(uint64_t focal, const std::vector<uint64_t>& world,
                       std::string_view focal_doi, std::string scratch_dir, size_t memory_entries,
                       bool log_passed)
    : WorkFilter(std::vector<uint64_t>{focal}, world,
                 focal_doi.empty() ? std::vector<std::string>{}
                                   : std::vector<std::string>{std::string(focal_doi)},
                 std::move(scratch_dir), memory_entries, log_passed) {}

WorkFilter::WorkFilter(const std::vector<uint64_t>& focals, const std::vector<uint64_t>& world,
                       const std::vector<std::string>& focal_dois, std::string scratch_dir,
                       size_t memory_entries, bool log_passed)
    : world_(world),
      scratch_dir_(std::move(scratch_dir)),
      memory_entries_(std::max<size_t>(memory_entries, 16)),
      log_passed_(log_passed) {
  for (uint64_t f : focals) {
    // 0 stands for no focal ID and is dropped; the DOIs may then be all that names the focal
    // paper.
    if (f != 0) focals_.push_back(f);
  }
  std::sort(focals_.begin(), focals_.end());
  focals_.erase(std::unique(focals_.begin(), focals_.end()), focals_.end());
  // The focal papers join the world, so a work that cites one of them matters through its
  // references.
  world_.insert(world_.end(), focals_.begin(), focals_.end());
  std::sort(world_.begin(), world_.end());
  world_.erase(std::unique(world_.begin(), world_.end()), world_.end());
  for (const std::string& doi : focal_dois) {
    std::string d = ComparableDoi(doi);
    if (!d.empty()) focal_dois_.insert(std::move(d));
  }
  // A few bits for each number of the world, and never fewer than a small world's 4096.
  size_t words = kBloomWords;
  while (words * 64 < world_.size() * 16) words *= 2;
  // For example, 10,000 numbers ask for 160,000 bits and get 262,144, in 4096 words.
  bloom_.assign(words, 0);
  for (uint64_t n : world_) {
    const uint64_t h = Mix(n) % (bloom_.size() * 64);
    bloom_[h / 64] |= uint64_t{1} << (h % 64);
  }
}

WorkFilter::~WorkFilter() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

bool WorkFilter::InWorld(uint64_t number) const {
  const uint64_t h = Mix(number) % (bloom_.size() * 64);
  // A clear bit proves that the number is absent. A set bit may come from another number, so the
  // binary search has the last word.
  if ((bloom_[h / 64] & (uint64_t{1} << (h % 64))) == 0) return false;
  return std::binary_search(world_.begin(), world_.end(), number);
}

bool WorkFilter::Matters(uint64_t id, std::string_view doi,
                         const std::vector<uint64_t>& refs) const {
  if (!focals_.empty() && std::binary_search(focals_.begin(), focals_.end(), id)) return true;
  for (uint64_t r : refs) {
    if (InWorld(r)) return true;
  }
  // Last because it builds a string for the comparison. It catches a focal paper whose work has
  // another ID than the one given.
  return !focal_dois_.empty() && !doi.empty() && focal_dois_.count(ComparableDoi(doi)) > 0;
}

// Pieces may arrive in any order, so the earliest position is kept by comparison and not by
// arrival. The counts are kept even when log_passed_ is off and no entries are written.
void WorkFilter::Log(uint32_t file, uint32_t piece, const std::vector<Seen>& mattering,
                     const std::vector<Seen>& passed) {
  if (mattering.empty() && passed.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (const Seen& s : mattering) {
    const WorkPosition pos{file, piece, s.line};
    auto [it, fresh] = first_mattering_.emplace(s.id, pos);
    if (!fresh && pos < it->second) it->second = pos;
  }
  mattered_.fetch_add(mattering.size(), std::memory_order_relaxed);
  passed_.fetch_add(passed.size(), std::memory_order_relaxed);
  uint64_t citing = 0;
  for (const Seen& s : passed) citing += s.cites ? 1 : 0;
  passed_citing_.fetch_add(citing, std::memory_order_relaxed);
  if (passed_per_file_.size() <= file) passed_per_file_.resize(file + 1, 0);
  passed_per_file_[file] += passed.size();
  size_t i = 0;
  while (log_passed_ && i < passed.size()) {
    // One block: the entries whose lines lie within 2^26 of the block's first.
    const uint32_t base = passed[i].line;
    // Takes the longest run that fits one base. A line below the base or too far beyond it starts
    // a new block; the first entry always fits, so no block is empty.
    size_t j = i;
    while (j < passed.size() && passed[j].line >= base &&
           uint64_t{passed[j].line} - base <= kLineMask) {
      ++j;
    }
    // Two header words, file and piece, then count and base, come before the entries. ID 5 at 3
    // lines past the base is stored as 5 * 2^26 + 3 = 335544323.
    log_.push_back(uint64_t{file} << 32 | piece);
    log_.push_back(uint64_t{j - i} << 32 | base);
    for (size_t k = i; k < j; ++k)
      log_.push_back(passed[k].id << kLineBits | (passed[k].line - base));
    i = j;
  }
  // Tested after the whole piece, so a block is never divided between the file and memory. A
  // failed spill is remembered, stops further tries and is returned by DuplicatesOfPassed.
  if (log_.size() > memory_entries_ && status_locked_.ok()) status_locked_ = SpillLocked();
}

uint64_t WorkFilter::passed_in(uint32_t file) const {
  std::lock_guard<std::mutex> lock(mu_);
  return file < passed_per_file_.size() ? passed_per_file_[file] : 0;
}

// Appends the whole log to the scratch file, made at the first call, and empties it. The caller
// holds mu_.
Status WorkFilter::SpillLocked() {
  if (spill_fd_ < 0) {
    std::string tmpl = scratch_dir_ + "/.kebo-prep-ids-XXXXXX";
    spill_fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (spill_fd_ < 0) return Fail("cannot make a scratch file in " + scratch_dir_, errno);
    // Gone from the directory at once: nothing is left behind, whatever ends the run.
    ::unlink(tmpl.c_str());
  }
  const char* p = reinterpret_cast<const char*>(log_.data());
  size_t left = log_.size() * sizeof(uint64_t);
  while (left > 0) {
    // A write may take only part of the bytes; the loop goes on from where it stopped.
    ssize_t n = ::write(spill_fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot write the scratch file in " + scratch_dir_, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Counted only after everything was written, since the reader relies on this number for where
  // the log ends.
  spilled_words_ += log_.size();
  log_.clear();
  return Status::OK();
}

// Fills *ids with the IDs whose passed copy stands earlier in the inputs than their first
// mattering one. With nothing in first_mattering_ there is nothing to compare, and the log is not
// read.
Status WorkFilter::DuplicatesOfPassed(std::unordered_set<uint64_t>* ids) {
  std::lock_guard<std::mutex> lock(mu_);
  ids->clear();
  if (!status_locked_.ok()) return status_locked_;
  if (first_mattering_.empty()) return Status::OK();
  // Walks the log in words: what was spilled, then what is still in memory. A block header may
  // be split between reads, so the walk keeps its state across them.
  uint64_t header_words = 0;  // header words still to read of the current block
  uint64_t file_piece = 0, entries_left = 0, base = 0;
  auto visit = [&](const uint64_t* words, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t w = words[i];
      // The last block is used up, so this word opens the next: header_words goes from 2 to 1 to
      // 0, and then entries_left counts the entries down.
      if (entries_left == 0 && header_words == 0) header_words = 2;
      if (header_words == 2) {
        file_piece = w;
        header_words = 1;
        continue;
      }
      if (header_words == 1) {
        entries_left = w >> 32;
        base = w & 0xffffffffu;
        header_words = 0;
        continue;
      }
      --entries_left;
      const uint64_t id = w >> kLineBits;
      auto it = first_mattering_.find(id);
      if (it == first_mattering_.end()) continue;
      const WorkPosition pos{static_cast<uint32_t>(file_piece >> 32),
                             static_cast<uint32_t>(file_piece & 0xffffffffu),
                             static_cast<uint32_t>(base + (w & kLineMask))};
      // A passed copy after the first mattering one changes nothing and is left out.
      if (pos < it->second) ids->insert(id);
    }
  };
  if (spilled_words_ > 0) {
    std::vector<uint64_t> buf(kReadWords);
    uint64_t offset = 0;
    while (offset < spilled_words_ * sizeof(uint64_t)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(
          kReadWords * sizeof(uint64_t), spilled_words_ * sizeof(uint64_t) - offset));
      // Reads by explicit offset, which leaves the descriptor's own position at the end, where a
      // later spill goes on writing.
      ssize_t n = ::pread(spill_fd_, buf.data(), want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // An end of file before spilled_words_ is reached counts as an error, and so does a read
      // that stops within a word, since visit takes whole words only.
      if (n <= 0 || n % sizeof(uint64_t) != 0) {
        return Fail("cannot read the scratch file in " + scratch_dir_, n < 0 ? errno : EIO);
      }
      visit(buf.data(), static_cast<size_t>(n) / sizeof(uint64_t));
      offset += static_cast<uint64_t>(n);
    }
  }
  // Memory holds what was logged after the last spill, so it comes second.
  visit(log_.data(), log_.size());
  return Status::OK();
}

}  // namespace kebo::prep
