#include "prep/read/scopus_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "prep/read/input.h"
#include "prep/read/line_reader.h"

namespace kebo::prep {

namespace {

// A header's name as it is compared: byte-order mark and blanks gone.
std::string HeaderName(std::string_view field) { return std::string(TrimField(DropBom(field))); }

// The column named `want` among `names`: exactly, else without regard to case when only one
// matches so; -1 when none.
int FindColumn(const std::vector<std::string>& names, std::string_view want) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == want) return static_cast<int>(i);
  }
  int found = -1, matches = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameIgnoringCase(names[i], want)) found = static_cast<int>(i), ++matches;
  }
  return matches == 1 ? found : -1;
}

enum class Role : uint8_t {
  kNone,
  kKey,
  kDoi,
  kYear,
  kAuthors,
  kTitle,
  kSource,
  kVolume,
  kIssue,
  kPageStart,
  kPageEnd,
  kRefs,
};

struct Column {
  const char* name;
  Role role;
};
constexpr Column kColumns[] = {
    {"EID", Role::kKey},          {"DOI", Role::kDoi},         {"Year", Role::kYear},
    {"Authors", Role::kAuthors},  {"Title", Role::kTitle},     {"Source title", Role::kSource},
    {"Volume", Role::kVolume},    {"Issue", Role::kIssue},     {"Page start", Role::kPageStart},
    {"Page end", Role::kPageEnd}, {"References", Role::kRefs},
};

constexpr std::string_view kEntrySeparator = "; ";
constexpr std::string_view kNoAuthor = "[No author name available]";

// The first author of an Authors field: the text before the first ";", or, in exports that
// separate authors by commas alone, before the first ", ".
std::string_view FirstAuthor(std::string_view authors) {
  const size_t semi = authors.find(';');
  std::string_view first = semi != std::string_view::npos ? authors.substr(0, semi)
                                                          : authors.substr(0, authors.find(", "));
  first = TrimField(first);
  return first == kNoAuthor ? std::string_view() : first;
}

// Follows the quotes of CSV text, row by row, across reads: where rows end, and where the row
// (and the quoted field) being read started. The parser splits rows by the same rules.
struct QuoteScan {
  enum State : uint8_t {
    kFieldStart,  // at the first byte of a field
    kUnquoted,    // in a field that did not start with a quote, or after a closing quote
    kQuoted,      // inside quotes
    kQuoteSeen,   // right after a quote inside quotes: a second one makes it text
    kAfterCr,     // right after a CR that ends a row (CR line ends): an LF may follow
  };
  State state = kFieldStart;
  uint64_t row_start = 0;    // where the current row starts
  uint64_t quote_start = 0;  // where its open quoted field's quote stands
  uint64_t last_row_end = 0;

  // Scans bytes [0, n) of `p`, which stand at `base` in the file; with `one_row`, only up to
  // the first row's end. Returns the bytes scanned.
  size_t Run(const char* p, size_t n, uint64_t base, char eol, bool one_row = false) {
    size_t i = 0;
    const uint64_t ends = last_row_end;
    while (i < n && !(one_row && last_row_end != ends)) {
      switch (state) {
        case kFieldStart:
          if (p[i] == '"') {
            state = kQuoted;
            quote_start = base + i;
            ++i;
            break;
          }
          state = kUnquoted;
          [[fallthrough]];
        case kUnquoted: {
          while (i < n && p[i] != ',' && p[i] != eol) ++i;
          if (i == n) break;
          const char c = p[i++];
          if (c == ',') {
            state = kFieldStart;
          } else if (eol == '\r') {
            state = kAfterCr;
          } else {
            EndRow(base + i);
          }
          break;
        }
        case kQuoted: {
          const void* q = std::memchr(p + i, '"', n - i);
          if (q == nullptr) {
            i = n;
            break;
          }
          i = static_cast<size_t>(static_cast<const char*>(q) - p) + 1;
          state = kQuoteSeen;
          break;
        }
        case kQuoteSeen:
          if (p[i] == '"') {
            state = kQuoted;
            ++i;
          } else {
            state = kUnquoted;
          }
          break;
        case kAfterCr:
          if (p[i] == '\n') ++i;
          EndRow(base + i);
          break;
      }
    }
    return i;
  }

  void EndRow(uint64_t at) {
    state = kFieldStart;
    row_start = at;
    last_row_end = at;
  }
};

// The line ends among n bytes: a row has one or a few, found by memchr.
uint64_t LineEnds(const char* p, size_t n, char eol) {
  uint64_t count = 0;
  for (const char* end = p + n; p < end; ++p, ++count) {
    p = static_cast<const char*>(std::memchr(p, eol, static_cast<size_t>(end - p)));
    if (p == nullptr) break;
  }
  return count;
}

class ScopusReader : public Reader {
 public:
  Status Open(const std::string& path) {
    Status s = InputFile::Open(path, &file_);
    if (!s.ok()) return s;
    std::string head;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(file_.size(), kHeadBytes));
    s = file_.ReadExact(0, want, &head);
    if (!s.ok()) return s;
    size_t bom = 0;
    if (DetectEncoding(head, &bom) != Encoding::kUtf8) {
      return InputError(path, "a Scopus CSV export in UTF-16: save it as UTF-8", kGenCorruption);
    }
    data_start_ = bom;
    const std::string_view text = std::string_view(head).substr(bom);
    eol_ = LineEndOf(text);
    // The header: the first row that is not blank.
    QuoteScan scan;
    uint64_t from = 0;
    std::string_view row;
    for (;;) {
      scan.Run(text.data() + from, text.size() - from, from, eol_, true);
      if (scan.last_row_end <= from) {
        if (want < file_.size() || text.size() == from) {
          return InputError(path,
                            "no header row (the first row names the columns) within its first MB",
                            kGenCorruption);
        }
        scan.last_row_end = text.size();  // a file of a header alone
      }
      row = text.substr(from, scan.last_row_end - from);
      from = scan.last_row_end;
      while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.remove_suffix(1);
      if (!IsBlankLine(DropBom(row))) break;
    }
    std::vector<std::string> names;
    for (const std::string& f : SplitCsvRow(row)) names.push_back(HeaderName(f));
    int present = 0;
    const std::string missing = MissingScopusColumns(names, &present);
    if (!missing.empty()) {
      return InputError(path,
                        "its header lacks the column" + std::string(present < 4 ? "s " : " ") +
                            missing + " that a Scopus CSV export has",
                        kGenCorruption);
    }
    header_ = names;
    roles_.assign(names.size(), Role::kNone);
    for (const Column& c : kColumns) {
      const int at = FindColumn(names, c.name);
      if (at < 0) continue;
      roles_[static_cast<size_t>(at)] = c.role;
      last_used_column_ = std::max(last_used_column_, static_cast<size_t>(at));
    }
    pos_ = data_start_;
    scan_.row_start = scan_.last_row_end = pos_;
    return Status::OK();
  }

  Status NextPiece(Piece* piece, bool* got) override;
  Status Load(Piece* piece) const override {
    return file_.ReadExact(piece->offset, static_cast<size_t>(piece->input_bytes), &piece->bytes);
  }
  void Parse(const Piece& piece, uint32_t file, RecordBatch* batch, uint64_t* lines) const override;

 private:
  static constexpr size_t kHeadBytes = 1 << 20;

  // The line (1-based, in the decoded text) of byte `offset`: line ends before it, counted.
  Status LineOf(uint64_t offset, uint64_t* line) const;
  Status StopAt(uint64_t offset, const std::string& what) const;
  // Whether a row may be a header, told by its first field and its EID: cheap, for every row.
  bool MayBeHeader(std::string_view first_field, std::string_view key) const;
  // Whether a row is a header: the file's own (*same), or another naming the needed columns.
  bool IsHeaderRow(std::string_view row, bool* same) const;

  InputFile file_;
  uint64_t data_start_ = 0;
  char eol_ = '\n';
  std::vector<std::string> header_;
  std::vector<Role> roles_;
  size_t last_used_column_ = 0;

  // The cutting pass: the rows scanned up to read_end_ (through scan_buf_); pos_ is where the
  // next piece starts (a row's start).
  QuoteScan scan_;
  uint64_t pos_ = 0;
  uint64_t read_end_ = 0;
  std::string scan_buf_;
};

Status ScopusReader::LineOf(uint64_t offset, uint64_t* line) const {
  uint64_t n = 1;
  std::string buf;
  for (uint64_t at = data_start_; at < offset;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(offset - at, 1 << 20));
    Status s = file_.ReadExact(at, want, &buf);
    if (!s.ok()) return s;
    n += static_cast<uint64_t>(std::count(buf.begin(), buf.end(), eol_));
    at += want;
  }
  *line = n;
  return Status::OK();
}

Status ScopusReader::StopAt(uint64_t offset, const std::string& what) const {
  uint64_t line = 0;
  Status s = LineOf(offset, &line);
  if (!s.ok()) return s;
  return InputError(file_.path(), "line " + std::to_string(line) + ": " + what, kGenCorruption);
}

Status ScopusReader::NextPiece(Piece* piece, bool* got) {
  const uint64_t end = file_.size();
  if (pos_ >= end) {
    *got = false;
    return Status::OK();
  }
  if (read_end_ < pos_) read_end_ = pos_;
  // Half the usual piece: most of a Scopus record is references (with their titles), which the
  // batch keeps, so such a piece holds about as much as the other readers' pieces do.
  const size_t chunk = std::max<size_t>(PieceBytes() / 2, 1);
  if (scan_buf_.size() < chunk) scan_buf_.resize(chunk);
  // Follows the quotes up to a piece's length from its start, and on while no row ends in what
  // was scanned (or until the file ends); the piece ends where the last whole row does. The
  // bytes are only scanned here: the worker reads the piece again (Load).
  while (read_end_ < end && (read_end_ - pos_ < chunk || scan_.last_row_end <= pos_)) {
    const uint64_t have = read_end_ - pos_;
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(have < chunk ? chunk - have : chunk, end - read_end_));
    size_t n = 0;
    Status s = file_.ReadAt(read_end_, scan_buf_.data(), want, &n);
    if (!s.ok()) return s;
    if (n != want) return InputError(file_.path(), "the file became shorter while it was read");
    scan_.Run(scan_buf_.data(), want, read_end_, eol_);
    read_end_ += want;
    const uint64_t limit = MaxRecordBytes();
    const bool field_too_long =
        scan_.state == QuoteScan::kQuoted && read_end_ - scan_.quote_start > limit;
    if (field_too_long || read_end_ - scan_.row_start > limit) {
      // The whole rows before it go first, as they would in pieces of any size; the next call
      // finds the same row too long again and stops.
      if (scan_.last_row_end > pos_) break;
      if (field_too_long) {
        return StopAt(scan_.quote_start,
                      "a quoted field starting here runs over " + RecordLimitText() +
                          " (a quote never closed?); nothing after it can be read");
      }
      return StopAt(scan_.row_start,
                    "a record starting here runs over " + RecordLimitText() +
                        ": not an export kebo-prep can read, or a record of that length");
    }
  }
  uint64_t cut = scan_.last_row_end;
  if (read_end_ >= end) {
    if (scan_.state != QuoteScan::kQuoted) {
      cut = end;
    } else if (scan_.last_row_end <= pos_) {
      // A quote that opens a field and is never closed (the whole rows before it went in the
      // pieces before).
      return StopAt(scan_.quote_start,
                    "a quote opening a field here is never closed: the record it is in and the "
                    "rest of the file cannot be read (a quote missing, or one too many?)");
    }
  }
  piece->bytes.clear();  // read by Load()
  piece->warnings.clear();
  piece->offset = pos_;
  piece->input_bytes = cut - pos_;
  piece->last = cut == end;
  pos_ = cut;
  // The reader stays open until its pieces are delivered, beside those of the next inputs:
  // once the file is cut it keeps no buffer for the cutting.
  if (piece->last) std::string().swap(scan_buf_);
  *got = true;
  return Status::OK();
}

bool ScopusReader::MayBeHeader(std::string_view first_field, std::string_view key) const {
  if (TrimField(key) == "EID") return true;
  std::string_view first = TrimField(DropBom(first_field));
  if (first.size() >= 2 && first.front() == '"' && first.back() == '"') {
    first = first.substr(1, first.size() - 2);  // a mark before a quoted name
  }
  if (first == header_[0]) return true;
  for (const char* name : kScopusNeeded) {
    if (first == name) return true;
  }
  return false;
}

bool ScopusReader::IsHeaderRow(std::string_view row, bool* same) const {
  std::vector<std::string> names;
  for (const std::string& f : SplitCsvRow(row)) names.push_back(HeaderName(f));
  // A byte-order mark before a quoted first name leaves its quotes (the field did not start
  // with one).
  if (!names.empty() && names[0].size() >= 2 && names[0].front() == '"' && names[0].back() == '"') {
    names[0] = HeaderName(std::string_view(names[0]).substr(1, names[0].size() - 2));
  }
  while (names.size() > header_.size() && names.back().empty()) names.pop_back();
  *same = names == header_;
  int present = 0;
  return *same || MissingScopusColumns(names, &present).empty();
}

void ScopusReader::Parse(const Piece& piece, uint32_t file, RecordBatch* batch,
                         uint64_t* lines) const {
  RecordBatch& b = *batch;
  const char* const p = piece.bytes.data();
  const size_t n = piece.bytes.size();
  const char eol = eol_;
  const size_t columns = roles_.size();
  thread_local std::string scratch;
  uint64_t line = 1;
  size_t i = 0;
  while (i < n) {
    const size_t row_begin = i;
    const uint64_t row_line = line;
    RecordBatch::Rec rec;
    rec.where = {file, row_line};
    rec.first_ref = static_cast<uint32_t>(b.refs.size());
    const size_t text_start = b.text.size();
    size_t column = 0;
    bool extra = false, terminated = false, any_quoted = false;
    std::string_view first_field;
    for (;; ++column) {
      const Role role = column < columns ? roles_[column] : Role::kNone;
      const bool want = role != Role::kNone || column >= columns || column == 0;
      std::string_view value;
      if (i < n && p[i] == '"') {
        any_quoted = true;
        ++i;
        const size_t start = i;
        bool doubled = false;
        size_t close = n;
        while (i < n) {
          const void* q = std::memchr(p + i, '"', n - i);
          if (q == nullptr) {
            i = n;
            break;
          }
          const size_t at = static_cast<size_t>(static_cast<const char*>(q) - p);
          if (at + 1 < n && p[at + 1] == '"') {
            doubled = true;
            i = at + 2;
            continue;
          }
          close = at;
          i = at + 1;
          break;
        }
        const size_t tail = i;
        while (i < n && p[i] != ',' && p[i] != eol) ++i;
        size_t tail_end = i;
        if (eol == '\n' && tail_end > tail && p[tail_end - 1] == '\r' && (i >= n || p[i] == '\n')) {
          --tail_end;
        }
        if (want) {
          const size_t content_end = std::min(close, n);
          if (!doubled && tail_end == tail) {
            value = std::string_view(p + start, content_end - start);
          } else {
            // Inside the quotes every quote is the first of a doubled pair: copy up to it,
            // one quote, and on after the pair.
            scratch.clear();
            for (size_t k = start; k < content_end;) {
              const void* q = std::memchr(p + k, '"', content_end - k);
              const size_t stop =
                  q == nullptr ? content_end : static_cast<size_t>(static_cast<const char*>(q) - p);
              scratch.append(p + k, stop - k);
              if (q == nullptr) break;
              scratch.push_back('"');
              k = stop + 2;
            }
            scratch.append(p + tail, tail_end - tail);
            value = scratch;
          }
        }
      } else {
        const size_t start = i;
        while (i < n && p[i] != ',' && p[i] != eol) ++i;
        size_t stop = i;
        if (eol == '\n' && stop > start && p[stop - 1] == '\r' && (i >= n || p[i] == '\n')) --stop;
        value = std::string_view(p + start, stop - start);
      }
      if (column == 0) first_field = value.data() == scratch.data() ? std::string_view() : value;
      if (column >= columns) {
        if (!IsBlankLine(value)) extra = true;
      } else {
        switch (role) {
          case Role::kNone:
            break;
          case Role::kKey:
            rec.key = b.Add(value);
            break;
          case Role::kDoi:
            rec.doi = b.Add(value);
            break;
          case Role::kYear:
            rec.year = b.Add(value);
            break;
          case Role::kAuthors:
            rec.authors = b.Add(value);
            rec.first_author = b.Add(FirstAuthor(value));
            break;
          case Role::kTitle:
            rec.title = b.Add(value);
            break;
          case Role::kSource:
            rec.j9 = b.Add(value);
            break;
          case Role::kVolume:
            rec.volume = b.Add(value);
            break;
          case Role::kIssue:
            rec.issue = b.Add(value);
            break;
          case Role::kPageStart:
            rec.page = b.Add(value);
            break;
          case Role::kPageEnd:
            rec.page_end = b.Add(value);
            break;
          case Role::kRefs: {
            if (TrimField(value).empty()) break;
            size_t at = 0;
            for (;;) {
              const size_t sep = value.find(kEntrySeparator, at);
              b.refs.push_back(
                  b.Add(value.substr(at, sep == std::string_view::npos ? sep : sep - at)));
              if (sep == std::string_view::npos) break;
              at = sep + kEntrySeparator.size();
            }
            break;
          }
        }
      }
      if (i >= n) break;
      if (p[i] == ',') {
        ++i;
        continue;
      }
      ++i;  // the line end
      if (eol == '\r' && i < n && p[i] == '\n') ++i;
      terminated = true;
      break;
    }
    line += LineEnds(p + row_begin, i - row_begin, eol);
    const std::string_view row(p + row_begin, i - row_begin);
    const size_t fields = column + 1;
    // Blank rows, and the header again.
    if (fields == 1 && !any_quoted && IsBlankLine(DropBom(first_field))) {
      b.DropRow(text_start, rec);
      continue;
    }
    std::string why;
    bool same = false;
    if (MayBeHeader(first_field, b.Get(rec.key)) &&
        IsHeaderRow(row.substr(0, row.find_last_not_of("\r\n") + 1), &same)) {
      b.DropRow(text_start, rec);
      if (same) continue;
      b.fatal = {{file, row_line},
                 "a header row naming other columns than the file's first row (exports with other "
                 "columns joined into one file?): split the file at this line"};
      break;
    }
    if (extra) {
      why = "it has a non-empty field past the header's " + std::to_string(columns) +
            " columns (a comma outside quotes?)";
    } else if (IsBlankLine(b.Get(rec.key))) {
      why = "it has no EID (the record key)";
    } else if (piece.last && !terminated && i >= n && fields < columns &&
               fields - 1 <= last_used_column_) {
      why = "the file ends inside it (cut short)";
    }
    b.EndRow(rec, text_start, {file, row_line}, why);
  }
  batch->bytes = piece.input_bytes;
  // A last row without a line end is a line too.
  const bool open_end = n > 0 && p[n - 1] != eol && !(eol == '\r' && p[n - 1] == '\n');
  *lines = line - 1 + (open_end ? 1 : 0);
}

}  // namespace

std::string MissingScopusColumns(const std::vector<std::string>& names, int* present) {
  std::string missing;
  *present = 0;
  for (const char* need : kScopusNeeded) {
    if (FindColumn(names, need) >= 0) {
      ++*present;
      continue;
    }
    missing += (missing.empty() ? "" : ", ") + std::string(need);
  }
  return missing;
}

std::vector<std::string> SplitCsvRow(std::string_view row) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    std::string f;
    if (i < row.size() && row[i] == '"') {
      ++i;
      while (i < row.size()) {
        if (row[i] == '"') {
          if (i + 1 < row.size() && row[i + 1] == '"') {
            f.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        f.push_back(row[i++]);
      }
    }
    while (i < row.size() && row[i] != ',') f.push_back(row[i++]);
    fields.push_back(std::move(f));
    if (i >= row.size()) break;
    ++i;
  }
  return fields;
}

Status OpenScopusReader(const std::string& path, std::unique_ptr<Reader>* out) {
  auto reader = std::make_unique<ScopusReader>();
  Status s = reader->Open(path);
  if (!s.ok()) return s;
  *out = std::move(reader);
  return Status::OK();
}

}  // namespace kebo::prep
