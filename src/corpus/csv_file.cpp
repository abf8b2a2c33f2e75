/*
 * Reads a CSV file by explicit offsets, so that threads can share one descriptor without a common
 * file position. Open finds the header and fixes the offset and line where the body starts; Split
 * builds on both to cut the body into blocks of whole rows, and Read fetches the bytes of a block
 * for CsvRows to take apart. Cutting and parsing must agree that a line feed ends a row only after
 * an even number of quotes. File failures come back as a Status, a malformed row as an error text
 * beside its fields.
 */
#include "corpus/csv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "corpus/parallel.h"

namespace kebo::corpus {

namespace {

// The step in which Open grows the header text; Split looks for row ends with a buffer of this
// size as well.
constexpr size_t kHeaderStep = size_t{1} << 16;
// A header row longer than this is no CSV header.
constexpr size_t kMaxHeaderBytes = size_t{16} << 20;

// Folds only A to Z. Other bytes, such as those of accented letters in UTF-8, must be equal as
// they are.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Quotes and line feeds of a stretch.
struct Counts {
  // Split sums these over the stretches before a cut and uses only whether the sum is odd, which
  // means that the cut lies inside quotes.
  uint64_t quotes = 0;
  uint64_t lines = 0;
};

// Needs no knowledge of what came before `p`, which is what lets the stretches be counted in any
// order on different threads.
Counts CountBytes(const char* p, size_t n) {
  uint64_t q = 0, l = 0;
  for (size_t i = 0; i < n; ++i) {
    q += p[i] == '"';
    l += p[i] == '\n';
  }
  return {q, l};
}

}  // namespace

CsvFile::~CsvFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The member initializers have set fd_ to -1 by now, so the assignment finds no descriptor to
// close.
CsvFile::CsvFile(CsvFile&& o) noexcept { *this = std::move(o); }

CsvFile& CsvFile::operator=(CsvFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source gives up the descriptor, so that just one object closes it.
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    size_ = o.size_;
    body_ = o.body_;
    body_line_ = o.body_line_;
    columns_ = std::move(o.columns_);
  }
  return *this;
}

// Reads until `size` bytes are in or the file ends. Fewer bytes in `got` with an OK status means
// the end of the file, and each caller decides whether that is an error.
Status CsvFile::ReadAt(uint64_t offset, size_t size, char* into, size_t* got) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t r = ::pread(fd_, into + done, size - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      // A signal that interrupts the read is no failure; the same range is asked for again.
      if (errno == EINTR) continue;
      return Failure(path_ + ": cannot be read: " + std::strerror(errno));
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return Status::OK();
}

Status CsvFile::Open(const std::string& path, CsvFile* out) {
  // Everything is gathered in a local object, so a failure leaves `*out` as it was and the
  // descriptor is closed on return.
  CsvFile f;
  f.path_ = path;
  f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd_ < 0) return Failure(path + ": cannot be opened: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd_, &st) != 0) return Failure(path + ": " + std::strerror(errno));
  // The blocks rest on a known size and on reads at any offset, which a pipe or a terminal does
  // not give.
  if (!S_ISREG(st.st_mode)) return Failure(path + ": not a regular file");
  f.size_ = static_cast<uint64_t>(st.st_size);
  // The header row: the first row that is not blank, read in steps until it ends.
  std::string head;
  for (;;) {
    const size_t have = head.size();
    head.resize(have + kHeaderStep);
    size_t got = 0;
    Status s = f.ReadAt(have, kHeaderStep, head.data() + have, &got);
    if (!s.ok()) return s;
    // Drops the part of the step that was not filled, so that no padding is taken for header text.
    head.resize(have + got);
    const bool at_end = got < kHeaderStep;
    const size_t skip = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string_view view(head);
    view.remove_prefix(skip);
    // Blank lines before it are passed over.
    size_t first = 0;
    while (first < view.size() && (view[first] == '\n' || view[first] == '\r')) ++first;
    // Each round scans again from the start of the longer text, so the quote state starts afresh
    // too.
    bool quoted = false;
    size_t end = std::string_view::npos;
    for (size_t i = first; i < view.size(); ++i) {
      if (view[i] == '"') quoted = !quoted;
      if (view[i] == '\n' && !quoted) {
        end = i + 1;
        break;
      }
    }
    if (end == std::string_view::npos) {
      if (!at_end) {
        if (head.size() > kMaxHeaderBytes)
          return Failure(path + ": the header row is longer than 16 MB");
        continue;
      }
      // The file may end without a line feed; then all of it is the header and there are no rows
      // after it.
      end = view.size();
    }
    CsvRows rows(view.substr(0, end), 1);
    std::vector<std::string_view> fields;
    uint64_t line = 0;
    const char* error = nullptr;
    if (!rows.Next(&fields, &line, &error))
      return Failure(path + ": the file is empty: a CSV file with a header row is needed");
    if (error)
      return Failure(path + ":" + std::to_string(line) + ": the header row is malformed: " + error);
    for (std::string_view name : fields) f.columns_.emplace_back(name);
    f.body_ = skip + end;
    f.body_line_ = 1 + static_cast<uint64_t>(
                           std::count(view.begin(), view.begin() + static_cast<long>(end), '\n'));
    break;
  }
  *out = std::move(f);
  return Status::OK();
}

// The exact pass comes first and goes over all columns: with "id" and "ID" present, asking for
// "ID" gives 1, while "Id" gives 0.
int CsvFile::Column(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == name) return static_cast<int>(i);
  for (size_t i = 0; i < columns_.size(); ++i)
    if (EqualNoCase(columns_[i], name)) return static_cast<int>(i);
  return -1;
}

// Counts quotes and line feeds of equal stretches in parallel, then goes over the stretch starts
// in order on one thread. Say the body is a,1 then "x, a line feed, y",2, 12 bytes with stretches
// of 4: the start at 4 follows a row end and is a cut, the one at 8 lies inside quotes and its row
// runs to the end, so the blocks are [0,4) and [4,12).
Status CsvFile::Split(size_t block_bytes, unsigned threads, std::vector<CsvBlock>* blocks) const {
  blocks->clear();
  if (body_ >= size_) return Status::OK();
  if (block_bytes == 0) block_bytes = 1;
  const uint64_t body_size = size_ - body_;
  const size_t count = static_cast<size_t>((body_size + block_bytes - 1) / block_bytes);
  std::vector<Counts> counts(count);
  // One status and one buffer per thread index, so the workers share nothing that needs a lock.
  std::vector<Status> errors(threads > 0 ? threads : 1);
  std::vector<std::string> buffers(errors.size());
  ParallelFor(threads, count, [&](size_t i, unsigned t) {
    // After a failure this thread passes over its remaining stretches; the error is returned once
    // all threads are done.
    if (!errors[t].ok()) return;
    const uint64_t at = body_ + i * block_bytes;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block_bytes, size_ - at));
    std::string& buf = buffers[t];
    // Large stretches go through a buffer of at most 4 MB, so memory depends on the threads and
    // not on `block_bytes`.
    buf.resize(std::min<size_t>(want, size_t{4} << 20));
    Counts c;
    for (size_t done = 0; done < want;) {
      const size_t step = std::min(buf.size(), want - done);
      size_t got = 0;
      Status s = ReadAt(at + done, step, buf.data(), &got);
      if (!s.ok()) {
        errors[t] = std::move(s);
        return;
      }
      // The size was taken when the file was opened, so an early end means the file has changed
      // and the counts would be wrong.
      if (got < step) {
        errors[t] = Failure(path_ + ": the file became shorter while it was read");
        return;
      }
      const Counts k = CountBytes(buf.data(), got);
      c.quotes += k.quotes;
      c.lines += k.lines;
      done += got;
    }
    counts[i] = c;
  });
  for (Status& s : errors)
    if (!s.ok()) return s;
  // Each stretch's start moves on to the first row end outside quotes at or after it.
  uint64_t quotes = 0, lines = body_line_;
  uint64_t last_begin = body_;
  CsvBlock current{body_, 0, body_line_};
  std::string buf(kHeaderStep, '\0');
  for (size_t i = 1; i < count; ++i) {
    // Now `quotes` and `lines` cover all that lies before stretch i. They must be added before the
    // `continue` below, or a skipped stretch would be lost from the sums.
    quotes += counts[i - 1].quotes;
    lines += counts[i - 1].lines;
    uint64_t at = body_ + i * block_bytes;
    if (at < last_begin) continue;  // a row that began before ran past this stretch
    bool quoted = (quotes & 1) != 0;
    uint64_t line = lines;
    uint64_t cut = 0;
    // A cut right after a line feed outside quotes is already a row start.
    bool found = false;
    {
      char prev = 0;
      size_t got = 0;
      Status s = ReadAt(at - 1, 1, &prev, &got);
      // The byte before the start decides this case; without looking at it the search would run on
      // to the next row end and join two blocks needlessly.
      if (!s.ok()) return s;
      if (got == 1 && prev == '\n' && !quoted) {
        cut = at;
        found = true;
      }
    }
    // Goes forward from the stretch start with the known quote state, over as many buffers as the
    // row is long.
    while (!found && at < size_) {
      size_t got = 0;
      Status s = ReadAt(at, buf.size(), buf.data(), &got);
      if (!s.ok()) return s;
      if (got == 0) break;
      for (size_t k = 0; k < got; ++k) {
        const char c = buf[k];
        if (c == '"') {
          quoted = !quoted;
        } else if (c == '\n') {
          ++line;
          if (!quoted) {
            cut = at + k + 1;
            found = true;
            break;
          }
        }
      }
      if (!found) at += got;
    }
    // No row end before the end of the file means that later stretches have none either; the last
    // block takes the rest.
    if (!found || cut >= size_) break;
    // Closes the block that was open and starts the next at the cut. A cut that does not lie
    // behind the block's start would make an empty block.
    if (cut > current.begin) {
      current.end = cut;
      blocks->push_back(current);
      current = CsvBlock{cut, 0, line};
      last_begin = cut;
    }
    // Counting goes on from the stretch's own start; the cut's bytes are counted there.
  }
  current.end = size_;
  if (current.end > current.begin) blocks->push_back(current);
  return Status::OK();
}

// Replaces the content of `out`. The length comes from the block, so fewer bytes than that count
// as a failure and not as the end.
Status CsvFile::Read(const CsvBlock& block, std::string* out) const {
  const size_t n = static_cast<size_t>(block.end - block.begin);
  out->resize(n);
  size_t got = 0;
  Status s = ReadAt(block.begin, n, out->data(), &got);
  if (!s.ok()) return s;
  if (got < n) return Failure(path_ + ": the file became shorter while it was read");
  return Status::OK();
}

bool CsvRows::Next(std::vector<std::string_view>* fields, uint64_t* line, const char** error) {
  fields->clear();
  *error = nullptr;
  const char* const base = bytes_.data();
  const size_t size = bytes_.size();
  while (pos_ < size) {
    const size_t start = pos_;
    *line = line_;
    // Fast path: a row without quotes.
    const void* nl = std::memchr(base + pos_, '\n', size - pos_);
    const size_t row_end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : size;
    // A row starts outside quotes, so if no quote stands before the first line feed, that line
    // feed ends the row. The fields can then point straight into the bytes without a copy.
    if (std::memchr(base + pos_, '"', row_end - pos_) == nullptr) {
      size_t end = row_end;
      if (end > start && base[end - 1] == '\r') --end;
      pos_ = nl ? row_end + 1 : size;
      ++line_;
      // Blank lines give no row but have been counted, so later rows keep their right line.
      if (end == start) continue;  // a blank line
      size_t f = start;
      for (;;) {
        // What follows the last comma is a field too, even when empty: a,,b, gives four fields.
        const void* comma = std::memchr(base + f, ',', end - f);
        if (!comma) {
          fields->emplace_back(base + f, end - f);
          break;
        }
        const size_t c = static_cast<size_t>(static_cast<const char*>(comma) - base);
        fields->emplace_back(base + f, c - f);
        f = c + 1;
      }
      return true;
    }
    // A row with quotes, perhaps over several lines.
    scratch_.clear();
    scratch_.reserve(size - start);
    // Offsets instead of views, because scratch_ is still growing and views into it would not
    // survive a move of its storage.
    std::vector<std::pair<size_t, size_t>> spans;  // in scratch_
    size_t i = start;
    bool done = false;
    while (!done) {
      const size_t fstart = scratch_.size();
      if (i < size && base[i] == '"') {
        ++i;
        bool closed = false;
        while (i < size) {
          const char c = base[i];
          if (c == '"') {
            // A doubled quote stands for one quote in the text: "a""b" becomes a"b. It has to be
            // tested before the quote is taken as the closing one.
            if (i + 1 < size && base[i + 1] == '"') {
              scratch_.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (c == '\n') ++line_;
          scratch_.push_back(c);
          ++i;
        }
        if (!closed) {
          if (!*error) *error = "a quote is left open";
          spans.emplace_back(fstart, scratch_.size() - fstart);
          // An open quote has swallowed the rest of the bytes, so this row is the last and the
          // next call returns false.
          pos_ = size;
          break;
        }
        spans.emplace_back(fstart, scratch_.size() - fstart);
        // After the closing quote: a comma, the row's end, or text that does not belong.
        if (i >= size) {
          done = true;
        } else if (base[i] == ',') {
          // Stays in the loop, so a comma at the very end still yields one more, empty field.
          ++i;
        } else if (base[i] == '\n' || (base[i] == '\r' && (i + 1 == size || base[i + 1] == '\n'))) {
          done = true;
        } else {
          if (!*error) *error = "text after a closing quote";
          // Skip to the row's end, minding quotes.
          bool q = false;
          // Keeps to the quote parity, so that the parser resumes at the same row start as the one
          // Split would cut at. The skipped text is dropped and the field before it stays.
          while (i < size && !(base[i] == '\n' && !q)) {
            if (base[i] == '"') q = !q;
            if (base[i] == '\n') ++line_;
            ++i;
          }
          done = true;
        }
      } else {
        // An unquoted field: up to the next comma or the row's end.
        bool stray = false;
        while (i < size && base[i] != ',' && base[i] != '\n') {
          if (base[i] == '"') {
            stray = true;
            break;
          }
          scratch_.push_back(base[i]);
          ++i;
        }
        if (stray) {
          // The field keeps what stood before the quote; the row ends here with the fields found
          // so far.
          if (!*error) *error = "a quote inside a field that is not quoted";
          bool q = false;
          while (i < size && !(base[i] == '\n' && !q)) {
            if (base[i] == '"') q = !q;
            if (base[i] == '\n') ++line_;
            ++i;
          }
          spans.emplace_back(fstart, scratch_.size() - fstart);
          done = true;
        } else {
          size_t len = scratch_.size() - fstart;
          if (i >= size || base[i] == '\n') {
            // Only the row's last field can carry the carriage return of a CRLF end; one before a
            // comma is kept as data.
            if (len > 0 && scratch_.back() == '\r') {
              scratch_.pop_back();
              --len;
            }
            spans.emplace_back(fstart, len);
            done = true;
          } else {
            spans.emplace_back(fstart, len);
            ++i;  // the comma
          }
        }
      }
    }
    // Skipped only after an open quote, which has already set pos_ to the end.
    if (pos_ != size) {
      // i stands at the row's line feed (or a carriage return before it, or the end).
      while (i < size && base[i] != '\n') ++i;
      pos_ = i < size ? i + 1 : size;
    }
    // Counts the line feed that ends the row; those inside it were counted as they were passed.
    ++line_;
    // scratch_ is complete now, so the views hold until the next call clears it.
    for (auto [off, len] : spans) fields->emplace_back(scratch_.data() + off, len);
    return true;
  }
  return false;
}

}  // namespace kebo::corpus
