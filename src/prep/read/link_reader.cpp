/*
 * Reads a CSV list of links, one key and one reference to a row, into records that hold the
 * references of a key together. Open finds the columns, then passes over the list to see whether
 * the rows of each key are adjacent. If they are, NextPiece cuts the text between keys and Parse
 * gathers neighbouring rows. If not, the rows are first grouped through temporary files, and the
 * pieces are made of finished blobs. The passes split and judge rows with the same NextCsvRow and
 * Classify, so they agree on them. Plans are shared between readers under a mutex.
 */
#include "prep/read/link_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "prep/read/input.h"
#include "prep/read/line_reader.h"

namespace kebo::prep {

namespace {

// ---- CSV rows ---------------------------------------------------------------------------------

struct CsvRow {
  // Views into the text given to NextCsvRow or into `scratch`, so they hold until that text moves
  // or the row is filled again.
  std::vector<std::string_view> fields;
  std::string scratch;  // quoted fields with their doubled quotes made single
  uint64_t lines = 0;   // line ends the row holds (inside quotes and its own)
  bool terminated = false;
  bool open_quote = false;  // the text ended inside a quoted field
  bool any_quoted = false;
};

// Reads the row that starts at text[*pos]. Returns false, leaving *pos, when the text ends
// before the row does and more may come (`at_end` false); at the end of the input the rest is
// the last row. Also false at the end of the text.
bool NextCsvRow(std::string_view text, size_t* pos, bool at_end, char eol, CsvRow* row) {
  // Works on a copy of the position: when the row is not complete yet, *pos stays at its start and
  // the row is read afresh once more text has come.
  size_t i = *pos;
  const size_t n = text.size();
  if (i >= n) return false;
  row->fields.clear();
  row->scratch.clear();
  row->lines = 0;
  row->terminated = false;
  row->open_quote = false;
  row->any_quoted = false;
  // Fields as (offset, size, in scratch) until the scratch stops moving.
  struct Ref {
    size_t offset, size;
    bool scratch;
  };
  thread_local std::vector<Ref> refs;
  refs.clear();
  for (;;) {
    if (i < n && text[i] == '"') {
      row->any_quoted = true;
      const size_t start = row->scratch.size();
      ++i;
      bool closed = false;
      while (i < n) {
        const char* q = static_cast<const char*>(std::memchr(text.data() + i, '"', n - i));
        const size_t stop = q == nullptr ? n : static_cast<size_t>(q - text.data());
        for (size_t k = i; k < stop; ++k) row->lines += text[k] == eol;
        row->scratch.append(text.data() + i, stop - i);
        if (q == nullptr) {
          i = n;
          break;
        }
        // A doubled quote stands for one: "a""b" adds a, then a quote, then b, and gives a"b.
        if (stop + 1 < n && text[stop + 1] == '"') {
          row->scratch.push_back('"');
          i = stop + 2;
          continue;
        }
        if (stop + 1 >= n && !at_end) {  // a quote at the end of the text: "" may follow
          i = n;
          break;
        }
        i = stop + 1;
        closed = true;
        break;
      }
      if (!closed) {
        // The closing quote may be in the next stretch, so the row is given up for now. At the end
        // of the input the rest becomes the last field, marked open.
        if (!at_end) return false;
        row->open_quote = true;
        refs.push_back({start, row->scratch.size() - start, true});
        break;
      }
      // Text after the closing quote, up to the field's end, is kept as it stands.
      while (i < n && text[i] != ',' && text[i] != eol) row->scratch.push_back(text[i++]);
      // In an LF file the CR of a CR LF was copied with the text after the closing quote and is
      // taken off again. Comparing with `start` keeps an empty field from taking a byte of the
      // field before it.
      if (eol == '\n' && i < n && text[i] == '\n' && row->scratch.size() > start &&
          row->scratch.back() == '\r') {
        row->scratch.pop_back();
      }
      refs.push_back({start, row->scratch.size() - start, true});
    } else {
      const size_t start = i;
      while (i < n && text[i] != ',' && text[i] != eol) ++i;
      size_t size = i - start;
      if (i >= n && !at_end) return false;
      if (eol == '\n' && size > 0 && text[start + size - 1] == '\r' && (i < n || at_end)) --size;
      refs.push_back({start, size, false});
    }
    // After a comma at the very end of the input this round has added an empty field, so "a,"
    // gives two fields.
    if (i >= n) {
      if (!at_end) return false;
      break;
    }
    if (text[i] == ',') {
      ++i;
      continue;
    }
    // The line end.
    ++i;
    // Adds the row's own line end to those inside quotes: a row with one line break in a field
    // counts 2. In a CR file a CR LF is counted once, through its CR.
    ++row->lines;
    if (eol == '\r' && i < n && text[i] == '\n') ++i;
    if (eol == '\r' && i >= n && !at_end) return false;  // an LF may follow the CR
    row->terminated = true;
    break;
  }
  for (const Ref& r : refs) {
    row->fields.emplace_back(r.scratch ? std::string_view(row->scratch).substr(r.offset, r.size)
                                       : text.substr(r.offset, r.size));
  }
  *pos = i;
  return true;
}

// ---- The decoded input, front to back --------------------------------------------------------

class DecodedStream {
 public:
  // Keeps a reference to `file`, which has to outlive the stream. `data_start` lies after the
  // byte-order mark, so the mark is not decoded as text.
  DecodedStream(const InputFile& file, Encoding encoding, uint64_t data_start)
      : file_(file), encoding_(encoding), raw_pos_(data_start) {}

  // True once the file is read and no bytes of a cut character wait. The last Read decodes with
  // `final` set, which uses up the carry.
  bool at_end() const { return raw_pos_ >= file_.size() && carry_.empty(); }
  bool cut_char() const { return cut_char_; }
  uint64_t raw_read() const { return raw_pos_; }

  // Appends the next stretch of decoded text to *out.
  Status Read(std::string* out) {
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(std::max<size_t>(PieceBytes(), 4096), file_.size() - raw_pos_));
    if (encoding_ == Encoding::kUtf8) {
      const size_t old = out->size();
      out->resize(old + want);
      size_t got = 0;
      Status s = file_.ReadAt(raw_pos_, out->data() + old, want, &got);
      out->resize(old + got);
      raw_pos_ += want;
      if (!s.ok()) return s;
      if (got != want) return InputError(file_.path(), "the file became shorter while it was read");
      return Status::OK();
    }
    std::string raw;
    Status s = file_.ReadExact(raw_pos_, want, &raw);
    if (!s.ok()) return s;
    raw_pos_ += want;
    // Up to three bytes of a cut character wait here from the stretch before. If that one ended
    // with the high half D83D and this one starts with DE00, the two meet and give U+1F600.
    carry_ += raw;
    const bool final = raw_pos_ >= file_.size();
    const size_t used = AppendUtf16AsUtf8(carry_.data(), carry_.size(),
                                          encoding_ == Encoding::kUtf16Le, final, out, &cut_char_);
    carry_.erase(0, used);
    return Status::OK();
  }

 private:
  const InputFile& file_;
  const Encoding encoding_;
  uint64_t raw_pos_;
  std::string carry_;
  bool cut_char_ = false;
};

// ---- Columns and rows -------------------------------------------------------------------------

struct Columns {
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t key = 0, ref = 0, count = 0;
  size_t time = kNone;  // the records' times, when named
  // The names as the header spells them, trimmed; they serve to recognise a repeated header and to
  // tell plans apart.
  std::string key_name, ref_name, time_name;
};

// What a row is to the records.
struct LinkRow {
  // kPass gives nothing, not even a warning; kNoKey is skipped with a warning and does not touch
  // the records around it; kBad drops the whole record of its key; kLink adds one reference.
  enum Kind { kPass, kNoKey, kBad, kLink } kind = kPass;
  std::string_view key, ref, time;
  std::string why;
};

// A record's year and date from its time column: the value without blanks around it is the
// date; its first four digits, when no digit follows them, the year.
void SetTime(std::string_view time, RecordBatch* b, RecordBatch::Rec* rec) {
  time = TrimField(time);
  if (time.empty()) return;
  rec->date = b->Add(time);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // "2021-05" has the year 2021; "20210501" has a date but no year, because a fifth digit follows.
  if (time.size() >= 4 && digit(time[0]) && digit(time[1]) && digit(time[2]) && digit(time[3]) &&
      (time.size() == 4 || !digit(time[4]))) {
    rec->year = Span{rec->date.offset, 4};
  }
}

LinkRow Classify(const CsvRow& row, const Columns& c, bool input_end) {
  LinkRow r;
  const auto& f = row.fields;
  if (f.size() == 1 && !row.any_quoted && IsBlankLine(DropBom(f[0]))) return r;  // a blank line
  auto field = [&](size_t i) {
    std::string_view v = i < f.size() ? f[i] : std::string_view();
    // Exports joined one after another leave a byte-order mark in the first column in mid-text;
    // kept there, it would turn the value into a different key.
    return i == 0 ? DropBom(v) : v;
  };
  r.key = field(c.key);
  r.ref = field(c.ref);
  if (c.time != Columns::kNone) r.time = field(c.time);
  if (TrimField(r.key) == c.key_name && TrimField(r.ref) == c.ref_name)
    return r;  // the header again
  // Checked before the field count, because a quote never closed swallows the commas after it and
  // makes the count meaningless.
  if (row.open_quote) {
    r.why = "the file ends inside a quoted field of it (cut short, or a quote never closed)";
  } else if (f.size() > c.count) {
    r.why = "it has " + std::to_string(f.size()) + " fields, more than the header's " +
            std::to_string(c.count) + " (a reference holding commas, not quoted?)";
  } else if (input_end && !row.terminated && f.size() < c.count &&
             f.size() - 1 <= std::max(c.key, c.ref)) {
    // The cut matters when it falls at or before the later of the two needed columns. With key 0,
    // reference 1 and a header of 3, a last row "k1,r" has 2 fields, and 2 - 1 <= 1 marks it as
    // cut; with a header of 4, "k1,r1,x" has 3, and 2 > 1 leaves it a link. A row has at least one
    // field, so the subtraction cannot wrap.
    r.why = "the file ends inside it (cut short)";
  }
  // A missing key goes before the other problems: there is no record to drop, and a reason found
  // above is kept for the message.
  if (IsBlankLine(r.key)) {
    r.kind = LinkRow::kNoKey;
    if (r.why.empty()) r.why = "it has no key (column " + c.key_name + ")";
  } else {
    r.kind = r.why.empty() ? LinkRow::kLink : LinkRow::kBad;
  }
  return r;
}

Status ReadColumns(const InputFile& file, Encoding encoding, uint64_t data_start, char* eol,
                   const ScanOptions& options, Columns* c) {
  DecodedStream stream(file, encoding, data_start);
  std::string text;
  CsvRow row;
  size_t pos = 0;
  for (;;) {
    size_t at = pos;
    if (NextCsvRow(text, &at, stream.at_end(), *eol, &row)) {
      pos = at;
      if (row.fields.size() == 1 && !row.any_quoted && IsBlankLine(DropBom(row.fields[0]))) {
        continue;
      }
      break;
    }
    if (stream.at_end()) return InputError(file.path(), "no header row", kGenCorruption);
    // Bounds the memory used on a file whose first row does not end. The text is kept from its
    // start, so `pos` stays right when more is added.
    if (text.size() > (size_t{1} << 20)) {
      return InputError(file.path(), "no header row within its first MB", kGenCorruption);
    }
    // After each stretch the line end is told anew from the text so far, before the row is tried
    // again: a stretch that ends with a CR cannot tell yet whether an LF follows.
    Status s = stream.Read(&text);
    if (!s.ok()) return s;
    *eol = LineEndOf(text);
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < row.fields.size(); ++i) {
    names.emplace_back(TrimField(i == 0 ? DropBom(row.fields[i]) : row.fields[i]));
  }
  // An exact name wins; otherwise a match without case counts when it is the sole one. In a header
  // "ID,id" the name "id" finds the second column, while "Id" matches both and fails.
  auto find = [&](const std::string& want, size_t* at) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == want) return *at = i, true;
    }
    int matches = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (SameIgnoringCase(names[i], want)) *at = i, ++matches;
    }
    return matches == 1;
  };
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  if (!find(options.key_column, &c->key)) {
    return InputError(
        file.path(),
        "no key column named \"" + options.key_column + "\" in its header (columns: " + list + ")",
        kGenCorruption);
  }
  if (!find(options.ref_column, &c->ref)) {
    return InputError(file.path(),
                      "no reference column named \"" + options.ref_column +
                          "\" in its header (columns: " + list + ")",
                      kGenCorruption);
  }
  if (c->key == c->ref) {
    return InputError(file.path(), "the key and the reference column are the same column",
                      kGenArgument);
  }
  if (!options.time_column.empty()) {
    if (!find(options.time_column, &c->time)) {
      return InputError(file.path(),
                        "no time column named \"" + options.time_column +
                            "\" in its header (columns: " + list + ")",
                        kGenCorruption);
    }
    c->time_name = names[c->time];
  }
  c->count = names.size();
  c->key_name = names[c->key];
  c->ref_name = names[c->ref];
  return Status::OK();
}

// ---- Temporary files ----------------------------------------------------------------------------

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Status TempError(const std::string& what, int err) {
  return InputError(TempDir(), what + ": " + std::strerror(err), kGenWrite);
}

// A file of its own that no one else sees and that goes when closed.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  Status Create() {
    const std::string dir = TempDir();
    // O_TMPFILE makes a file without a name, but not every file system supports it. The way below
    // makes a named one and unlinks it at once; the data lives on until the descriptor is closed.
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string tmpl = dir + "/kebo-prep-XXXXXX";
      fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd_ < 0) return TempError("cannot create a temporary file", errno);
      ::unlink(tmpl.c_str());
    }
    return Status::OK();
  }

  Status Append(std::string_view bytes) {
    buf_.append(bytes);
    return buf_.size() >= kBuffer ? Flush() : Status::OK();
  }

  Status Flush() {
    size_t done = 0;
    while (done < buf_.size()) {
      const ssize_t w =
          ::pwrite(fd_, buf_.data() + done, buf_.size() - done, static_cast<off_t>(size_ + done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return TempError("cannot write a temporary file", errno);
      }
      done += static_cast<size_t>(w);
    }
    size_ += buf_.size();
    buf_.clear();
    return Status::OK();
  }

  // Sees flushed bytes alone: without a Flush before it, a read of the tail would hit the end of
  // the file, which is reported as EIO.
  Status ReadAt(uint64_t offset, size_t n, std::string* out) const {
    out->resize(n);
    size_t done = 0;
    while (done < n) {
      const ssize_t r =
          ::pread(fd_, out->data() + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return TempError("cannot read a temporary file", r < 0 ? errno : EIO);
      done += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  // Counts the buffered bytes too, so it is the offset at which the next Append will stand.
  uint64_t size() const { return size_ + buf_.size(); }
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::string().swap(buf_);
  }

 private:
  static constexpr size_t kBuffer = 64 << 10;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string buf_;
};

void PutU32(std::string* s, uint32_t v) { s->append(reinterpret_cast<const char*>(&v), 4); }
void PutU64(std::string* s, uint64_t v) { s->append(reinterpret_cast<const char*>(&v), 8); }
void PutBytes(std::string* s, std::string_view b) {
  PutU32(s, static_cast<uint32_t>(b.size()));
  s->append(b);
}

// Reads the little encodings above back; `ok` turns false past the end.
struct Cursor {
  std::string_view s;
  bool ok = true;
  template <typename T>
  T Get() {
    // `ok` is not set back to true, so one check after a series of reads covers them all.
    T v{};
    if (s.size() < sizeof v) {
      ok = false;
      return v;
    }
    std::memcpy(&v, s.data(), sizeof v);
    s.remove_prefix(sizeof v);
    return v;
  }
  std::string_view Bytes() {
    const uint32_t n = Get<uint32_t>();
    if (!ok || s.size() < n) {
      ok = false;
      return {};
    }
    std::string_view b = s.substr(0, n);
    s.remove_prefix(n);
    return b;
  }
};

// ---- What a pass over the whole list found
// -------------------------------------------------------

// The blobs of a list whose rows of one key are scattered, one per record (or warning), in the
// groups file; the index orders them by their first rows.
//   blob: u8 kind, u64 first row's line, u64 line of the row a warning names, bytes key,
//         bytes message, u32 refs, refs x bytes
enum BlobKind : uint8_t { kRecord = 0, kDropped = 1, kWarning = 2 };

struct IndexEntry {
  uint64_t seq;  // the first row's number
  uint64_t offset;
  uint32_t size;
};

// Filled by the passes in Open before it is shared and not changed afterwards, so readers use it
// without a lock. With `grouped` true the other members keep their defaults.
struct Plan {
  bool grouped = true;
  TempFile groups;
  std::vector<IndexEntry> index;
  bool cut_char = false;  // the input ends inside a UTF-16 character
  uint64_t lines = 0;
};

// Whether the rows of each key stand together: the key of every run of rows is hashed, and no
// hash may come twice.
// A stop set from outside (a signal) ends the passes over the whole list between two stretches.
Status CheckStop(const std::atomic<bool>* stop) {
  if (stop == nullptr || !stop->load(std::memory_order_relaxed)) return Status::OK();
  ErrorRecord e;
  e.subsystem = "PREP";
  e.description = "the reading of the inputs was interrupted";
  return Status(std::move(e));
}

Status CheckGrouped(const InputFile& file, Encoding encoding, uint64_t data_start, char eol,
                    const Columns& columns, const std::atomic<bool>* stop, bool* grouped) {
  DecodedStream stream(file, encoding, data_start);
  std::string text;
  size_t pos = 0;
  std::string current;
  bool have = false;
  std::vector<uint64_t> hashes;
  CsvRow row;
  for (;;) {
    while (NextCsvRow(text, &pos, stream.at_end(), eol, &row)) {
      const LinkRow r = Classify(row, columns, stream.at_end() && pos >= text.size());
      // Blank lines, repeated headers and rows without a key do not end a run, just as
      // ParseGrouped passes over them.
      if (r.kind != LinkRow::kLink && r.kind != LinkRow::kBad) continue;
      if (!have || r.key != current) {
        current.assign(r.key);
        have = true;
        // One hash for each run: rows with the keys A, A, B, A give the hashes of A, B and A.
        hashes.push_back(std::hash<std::string_view>()(r.key));
      }
    }
    if (stream.at_end()) break;
    text.erase(0, pos);
    pos = 0;
    Status s = CheckStop(stop);
    if (s.ok()) s = stream.Read(&text);
    if (!s.ok()) return s;
  }
  // Sorting brings equal hashes side by side. Two different keys with one hash merely send the
  // list the scattered way, which compares the keys themselves, so the records stay right.
  std::sort(hashes.begin(), hashes.end());
  *grouped = std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end();
  return Status::OK();
}

// Spreads the rows by key over partitions, then groups each partition in memory.
Status BuildScattered(const InputFile& file, Encoding encoding, uint64_t data_start, char eol,
                      const Columns& columns, const std::atomic<bool>* stop, Plan* plan) {
  // Partitions of some 32 MB (a few hundred KB when tests make the pieces small).
  const uint64_t partition_bytes = uint64_t{32} * PieceBytes();
  // A 100 MB list with 1 MB pieces gives 100 / 32 + 1 = 4 partitions. The bound of 256 limits the
  // open files; beyond some 8 GB the partitions grow instead.
  const size_t parts =
      static_cast<size_t>(std::clamp<uint64_t>(file.size() / partition_bytes + 1, 1, 256));
  std::vector<std::unique_ptr<TempFile>> part(parts);
  for (auto& p : part) {
    p = std::make_unique<TempFile>();
    Status s = p->Create();
    if (!s.ok()) return s;
  }
  // entry: u64 seq, u64 line, u8 kind, bytes key, bytes ref-or-message, bytes time
  DecodedStream stream(file, encoding, data_start);
  std::string text, entry;
  size_t pos = 0;
  uint64_t seq = 0, line = 1;
  CsvRow row;
  for (;;) {
    for (;;) {
      if (!NextCsvRow(text, &pos, stream.at_end(), eol, &row)) break;
      const LinkRow r = Classify(row, columns, stream.at_end() && pos >= text.size());
      const uint64_t row_line = line;
      line += row.lines;
      if (r.kind == LinkRow::kPass) continue;
      entry.clear();
      PutU64(&entry, seq++);
      PutU64(&entry, row_line);
      const uint8_t kind = r.kind == LinkRow::kLink  ? kRecord
                           : r.kind == LinkRow::kBad ? kDropped
                                                     : kWarning;
      entry.push_back(static_cast<char>(kind));
      // Rows without a key go under the empty key. No link has that key, because Classify calls a
      // blank key kNoKey.
      const std::string_view key = kind == kWarning ? std::string_view() : r.key;
      PutBytes(&entry, key);
      PutBytes(&entry, kind == kRecord ? r.ref : std::string_view(r.why));
      PutBytes(&entry, kind == kRecord ? r.time : std::string_view());
      // The partition follows from the key alone, so the rows of one key meet in the same file.
      Status s = part[std::hash<std::string_view>()(key) % parts]->Append(entry);
      if (!s.ok()) return s;
    }
    if (stream.at_end()) break;
    text.erase(0, pos);
    pos = 0;
    Status s = CheckStop(stop);
    if (s.ok()) s = stream.Read(&text);
    if (!s.ok()) return s;
  }
  plan->cut_char = stream.cut_char();
  plan->lines = line - 1;
  std::string().swap(text);

  Status s = plan->groups.Create();
  if (!s.ok()) return s;
  struct Entry {
    uint64_t seq, line;
    uint8_t kind;
    std::string_view key, value, time;
  };
  std::string bytes, blob;
  std::vector<Entry> entries;
  for (auto& p : part) {
    s = CheckStop(stop);
    if (s.ok()) s = p->Flush();
    if (!s.ok()) return s;
    s = p->ReadAt(0, static_cast<size_t>(p->size()), &bytes);
    if (!s.ok()) return s;
    p->Drop();
    entries.clear();
    Cursor c{bytes};
    while (!c.s.empty() && c.ok) {
      Entry e;
      e.seq = c.Get<uint64_t>();
      e.line = c.Get<uint64_t>();
      e.kind = c.Get<uint8_t>();
      e.key = c.Bytes();
      e.value = c.Bytes();
      e.time = c.Bytes();
      if (c.ok) entries.push_back(e);
    }
    // Puts the rows of a key side by side in the order of the list, so entries[i] below is the
    // key's first row.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.key, a.seq) < std::tie(b.key, b.seq);
    });
    for (size_t i = 0; i < entries.size();) {
      size_t j = i + 1;
      // Warnings share the empty key but belong to separate rows, so each gets a blob of its own.
      if (entries[i].kind != kWarning) {
        while (j < entries.size() && entries[j].key == entries[i].key) ++j;
      }
      blob.clear();
      const Entry* bad = nullptr;
      // The first bad row in list order condemns the record; its line and reason go into the blob
      // and the references are left out.
      for (size_t k = i; k < j && bad == nullptr; ++k) {
        if (entries[k].kind != kRecord) bad = &entries[k];
      }
      blob.push_back(static_cast<char>(bad == nullptr ? uint8_t{kRecord} : bad->kind));
      PutU64(&blob, entries[i].line);
      PutU64(&blob, bad == nullptr ? entries[i].line : bad->line);
      PutBytes(&blob, entries[i].key);
      PutBytes(&blob, bad == nullptr ? std::string_view() : bad->value);
      PutBytes(&blob, bad == nullptr ? entries[i].time : std::string_view());  // the first row's
      if (bad == nullptr) {
        PutU32(&blob, static_cast<uint32_t>(j - i));
        for (size_t k = i; k < j; ++k) PutBytes(&blob, entries[k].value);
      } else {
        PutU32(&blob, 0);
      }
      // The offset is taken before the blob is appended. For rows A r1, B r2, A r3 numbered 0, 1,
      // 2, key A gets a blob with r1 and r3 under 0, and B one under 1.
      plan->index.push_back(
          {entries[i].seq, plan->groups.size(), static_cast<uint32_t>(blob.size())});
      s = plan->groups.Append(blob);
      if (!s.ok()) return s;
      i = j;
    }
  }
  s = plan->groups.Flush();
  if (!s.ok()) return s;
  // Partitions come in the order of hashes; sorting by the first row's number brings the records
  // back to the order of the list.
  std::sort(plan->index.begin(), plan->index.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.seq < b.seq; });
  return Status::OK();
}

// What passes over a list found, kept for the further scans of the same unchanged file: the key
// is the file's identity, size and times, a hash of its first and last 64 KB (the whole of a
// small file: times are too coarse to tell a file rewritten at once) and the columns.
using PlanKey = std::tuple<uint64_t, uint64_t, uint64_t, int64_t, int64_t, uint64_t, std::string,
                           std::string, std::string>;
constexpr size_t kMaxPlans = 16;
std::mutex g_plans_mu;
std::map<PlanKey, std::shared_ptr<Plan>> g_plans;

// ---- The reader ---------------------------------------------------------------------------------

void Warn(RecordBatch* b, uint32_t file, uint64_t line, std::string message) {
  b->warnings.push_back({{file, line}, std::move(message)});
}

class LinkListReader : public Reader {
 public:
  // Has to succeed before NextPiece or Parse is called, since both rely on plan_.
  Status Open(const std::string& path, const ScanOptions& options) {
    Status s = InputFile::Open(path, &file_);
    if (!s.ok()) return s;
    std::string head;
    s = file_.ReadExact(0, static_cast<size_t>(std::min<uint64_t>(file_.size(), 8)), &head);
    if (!s.ok()) return s;
    size_t bom = 0;
    encoding_ = DetectEncoding(head, &bom);
    data_start_ = bom;
    s = ReadColumns(file_, encoding_, data_start_, &eol_, options, &columns_);
    if (!s.ok()) return s;

    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return InputError(path, "cannot be read", kGenOpen);
    const uint64_t ends = 64 << 10;
    std::string sample;
    s = file_.ReadExact(0, static_cast<size_t>(std::min(ends, file_.size())), &sample);
    if (!s.ok()) return s;
    uint64_t fingerprint = std::hash<std::string>()(sample);
    if (file_.size() > ends) {
      // Starts after the first sample, so no byte is hashed twice: at 100 KB the second sample
      // runs from 64 KB to 100 KB.
      const uint64_t from = std::max(ends, file_.size() - ends);
      s = file_.ReadExact(from, static_cast<size_t>(file_.size() - from), &sample);
      if (!s.ok()) return s;
      fingerprint = fingerprint * 31 + std::hash<std::string>()(sample);
    }
    // The column names belong to the key, because the same file read with another key column may
    // be grouped differently.
    const PlanKey key{st.st_dev,         st.st_ino,          static_cast<uint64_t>(st.st_size),
                      st.st_mtim.tv_sec, st.st_mtim.tv_nsec, fingerprint,
                      columns_.key_name, columns_.ref_name,  columns_.time_name};
    {
      // Held for the lookup, not for the passes below, which can take long. Two readers may then
      // build the same plan; emplace keeps the one stored first and both use it.
      std::lock_guard<std::mutex> lock(g_plans_mu);
      auto it = g_plans.find(key);
      if (it != g_plans.end()) plan_ = it->second;
    }
    if (!plan_) {
      auto plan = std::make_shared<Plan>();
      // A pass that fails or is stopped returns before the plan is stored, so no half-made plan
      // can be found later.
      s = CheckGrouped(file_, encoding_, data_start_, eol_, columns_, options.stop, &plan->grouped);
      if (!s.ok()) return s;
      if (!plan->grouped) {
        s = BuildScattered(file_, encoding_, data_start_, eol_, columns_, options.stop, plan.get());
        if (!s.ok()) return s;
      }
      std::lock_guard<std::mutex> lock(g_plans_mu);
      if (g_plans.size() >= kMaxPlans) g_plans.clear();  // readers keep the plans they hold
      plan_ = g_plans.emplace(key, plan).first->second;
    }
    // A fresh stream, so in a grouped list the header comes by again as a row; Classify passes
    // over it by its names.
    stream_ = std::make_unique<DecodedStream>(file_, encoding_, data_start_);
    return Status::OK();
  }

  Status NextPiece(Piece* piece, bool* got) override {
    piece->warnings.clear();
    piece->bytes.clear();
    return plan_->grouped ? NextGrouped(piece, got) : NextScattered(piece, got);
  }

  // Reads the piece and members that stay fixed after Open, so it does not depend on how far
  // NextPiece has come.
  void Parse(const Piece& piece, uint32_t file, RecordBatch* batch,
             uint64_t* lines) const override {
    if (plan_->grouped) {
      ParseGrouped(piece, file, batch, lines);
    } else {
      ParseScattered(piece, file, batch);
      *lines = 0;  // the lines of a scattered list's records are absolute already
    }
    batch->bytes = piece.input_bytes;
  }

 private:
  // Pieces of whole runs of rows of one key, the list as it stands.
  Status NextGrouped(Piece* piece, bool* got) {
    if (done_) {
      *got = false;
      return Status::OK();
    }
    CsvRow row;
    for (;;) {
      const size_t row_start = scan_;
      if (!NextCsvRow(text_, &scan_, stream_->at_end(), eol_, &row)) {
        if (stream_->at_end()) break;  // all the text is read: the rest is the last piece
        // The rows of a key are not split over pieces, so without this bound a key or a quote that
        // runs on would fill the memory.
        if (text_.size() - piece_start_ > MaxRecordBytes()) {
          return InputError(file_.path(),
                            "the rows of one key, or one quoted field, run over " +
                                RecordLimitText() + " from line " +
                                std::to_string(piece_line_ + pending_lines_) +
                                " (a quote never closed?)",
                            kGenCorruption);
        }
        // The text before the piece is given up, and both offsets move with it. The unfinished row
        // is kept, since `scan_` still stands at its start.
        text_.erase(0, piece_start_);
        scan_ -= piece_start_;
        piece_start_ = 0;
        Status s = stream_->Read(&text_);
        if (!s.ok()) return s;
        continue;
      }
      const LinkRow r = Classify(row, columns_, stream_->at_end() && scan_ >= text_.size());
      if (r.kind == LinkRow::kLink || r.kind == LinkRow::kBad) {
        if (r.key != key_) {
          // The piece is cut where the key changes, once it has reached PieceBytes; a key with 3
          // MB of rows stays whole in one piece.
          const bool cut = row_start - piece_start_ >= PieceBytes();
          key_.assign(r.key);
          if (cut) {
            Emit(piece, row_start, false);
            piece_line_ += pending_lines_;
            // The row just read is the first of the next piece, so its lines count there.
            pending_lines_ = row.lines;
            *got = true;
            return Status::OK();
          }
        }
      }
      pending_lines_ += row.lines;
    }
    Emit(piece, text_.size(), true);
    if (stream_->cut_char()) piece->warnings.push_back({{0, pending_lines_ + 1}, CutCharWarning()});
    done_ = true;
    *got = piece->bytes.size() > 0 || !piece->warnings.empty();
    return Status::OK();
  }

  void Emit(Piece* piece, size_t end, bool last) {
    piece->bytes.assign(text_, piece_start_, end - piece_start_);
    const uint64_t decoded = decoded_done_ + piece->bytes.size();
    // Input bytes in proportion to the decoded text (the same for UTF-8).
    const uint64_t raw_total = stream_->raw_read();
    // UTF-16 is reckoned as two bytes for each decoded byte, which fits ASCII, and held to what
    // was read: 1000 decoded bytes after a mark of 2 give 2002. The last piece takes what is left,
    // so the pieces add up to the file's size.
    const uint64_t raw_now = last
                                 ? file_.size()
                                 : (encoding_ == Encoding::kUtf8
                                        ? data_start_ + decoded
                                        : std::min<uint64_t>(raw_total, data_start_ + 2 * decoded));
    piece->input_bytes = raw_now - raw_done_;
    raw_done_ = raw_now;
    decoded_done_ = decoded;
    piece->offset = 0;
    piece->last = last;
    piece_start_ = end;
  }

  static std::string CutCharWarning() {
    return "the file ends inside a UTF-16 character (cut short?); that character is read as "
           "U+FFFD";
  }

  void ParseGrouped(const Piece& piece, uint32_t file, RecordBatch* b, uint64_t* lines) const {
    CsvRow row;
    size_t pos = 0;
    uint64_t line = 1;
    bool open = false;
    RecordBatch::Rec rec;
    size_t text_start = 0;
    std::string why;
    uint64_t why_line = 0;
    auto finish = [&] {
      if (!open) return;
      open = false;
      if (!why.empty()) {
        // The warning comes before the text is cut back, because the key it quotes stands in
        // b->text. The two resizes then take away what the record added.
        Warn(b, file, why_line,
             "record of key " + Quote(b->Get(rec.key)) + " skipped: its row here: " + why);
        b->text.resize(text_start);
        b->refs.resize(rec.first_ref);
        return;
      }
      rec.ref_count = static_cast<uint32_t>(b->refs.size()) - rec.first_ref;
      b->records.push_back(rec);
    };
    while (NextCsvRow(piece.bytes, &pos, true, eol_, &row)) {
      const uint64_t row_line = line;
      line += row.lines;
      const LinkRow r = Classify(row, columns_, piece.last && pos >= piece.bytes.size());
      if (r.kind == LinkRow::kPass) continue;
      if (r.kind == LinkRow::kNoKey) {
        Warn(b, file, row_line, "row skipped: " + r.why);
        continue;
      }
      // Compared with the copy in the batch, because the views of the row before are no longer
      // valid.
      if (!open || b->Get(rec.key) != r.key) {
        finish();
        open = true;
        text_start = b->text.size();
        rec = RecordBatch::Rec();
        rec.where = {file, row_line};
        rec.key = b->Add(r.key);
        SetTime(r.time, b, &rec);
        rec.first_ref = static_cast<uint32_t>(b->refs.size());
        why.clear();
      }
      if (r.kind == LinkRow::kBad) {
        // The first reason is kept. Good rows after it still add references, which finish()
        // removes with the record.
        if (why.empty()) why = r.why, why_line = row_line;
      } else {
        b->refs.push_back(b->Add(r.ref));
      }
    }
    finish();
    *lines = line - 1;
  }

  // Pieces of blobs in the order of the records' first rows.
  Status NextScattered(Piece* piece, bool* got) {
    const std::vector<IndexEntry>& index = plan_->index;
    // At the end of the index one more piece, without blobs, carries the cut-character warning,
    // once.
    if (next_ >= index.size()) {
      *got = false;
      if (!cut_warned_ && plan_->cut_char) {
        cut_warned_ = true;
        piece->input_bytes = 0;
        piece->last = true;
        piece->warnings.push_back({{0, std::max<uint64_t>(plan_->lines, 1)}, CutCharWarning()});
        *got = true;
      }
      return Status::OK();
    }
    const size_t first = next_;
    uint64_t bytes = 0;
    // Takes whole blobs, at least one, until PieceBytes is reached.
    while (next_ < index.size() && (bytes == 0 || bytes < PieceBytes()))
      bytes += index[next_++].size;
    std::string blob;
    for (size_t i = first; i < next_; ++i) {
      Status s = plan_->groups.ReadAt(index[i].offset, index[i].size, &blob);
      if (!s.ok()) return s;
      piece->bytes += blob;
    }
    // Progress by blobs handed out: after 4 of 10 in a file of 1000 bytes it stands at 400, and
    // after the last at the full size.
    const uint64_t raw_now = file_.size() * next_ / index.size();
    piece->input_bytes = raw_now - raw_done_;
    raw_done_ = raw_now;
    piece->last = next_ >= index.size() && !plan_->cut_char;
    *got = true;
    return Status::OK();
  }

  void ParseScattered(const Piece& piece, uint32_t file, RecordBatch* b) const {
    Cursor c{piece.bytes};
    while (!c.s.empty()) {
      const uint8_t kind = c.Get<uint8_t>();
      const uint64_t first_line = c.Get<uint64_t>();
      const uint64_t line = c.Get<uint64_t>();
      const std::string_view key = c.Bytes();
      const std::string_view message = c.Bytes();
      const std::string_view time = c.Bytes();
      const uint32_t refs = c.Get<uint32_t>();
      if (!c.ok) return;
      if (kind == kWarning) {
        Warn(b, file, line, "row skipped: " + std::string(message));
      } else if (kind == kDropped) {
        // `first_line` places the warning where the record starts; `line` names the bad row.
        Warn(b, file, first_line,
             "record of key " + Quote(key) + " skipped: its row at line " + std::to_string(line) +
                 ": " + std::string(message));
      }
      RecordBatch::Rec rec;
      if (kind == kRecord) {
        rec.where = {file, line};
        rec.key = b->Add(key);
        SetTime(time, b, &rec);
        rec.first_ref = static_cast<uint32_t>(b->refs.size());
      }
      for (uint32_t i = 0; i < refs && c.ok; ++i) {
        const std::string_view ref = c.Bytes();
        if (c.ok && kind == kRecord) b->refs.push_back(b->Add(ref));
      }
      if (kind == kRecord && c.ok) {
        rec.ref_count = static_cast<uint32_t>(b->refs.size()) - rec.first_ref;
        b->records.push_back(rec);
      }
    }
  }

  // Declared before stream_, which refers to it and so is destroyed first.
  InputFile file_;
  Encoding encoding_ = Encoding::kUtf8;
  uint64_t data_start_ = 0;
  char eol_ = '\n';
  Columns columns_;
  std::shared_ptr<Plan> plan_;

  // Grouped lists: the decoded text not yet handed out, from the current piece's start.
  std::unique_ptr<DecodedStream> stream_;
  std::string text_;
  // Offsets into text_, with piece_start_ <= scan_ <= text_.size(); scan_ is the start of the next
  // row to read.
  size_t piece_start_ = 0;
  size_t scan_ = 0;
  std::string key_;
  uint64_t piece_line_ = 1;
  uint64_t pending_lines_ = 0;
  uint64_t decoded_done_ = 0;
  uint64_t raw_done_ = 0;
  bool done_ = false;

  // Scattered lists: the next blob of the index.
  size_t next_ = 0;
  bool cut_warned_ = false;
};

}  // namespace

Status OpenLinkListReader(const std::string& path, const ScanOptions& options,
                          std::unique_ptr<Reader>* out) {
  // Made on the heap before Open, because the stream that Open creates keeps a reference to the
  // reader's own file_.
  auto reader = std::make_unique<LinkListReader>();
  Status s = reader->Open(path, options);
  if (!s.ok()) return s;
  *out = std::move(reader);
  return Status::OK();
}

}  // namespace kebo::prep
