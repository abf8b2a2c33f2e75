/*
 * Turns the lines of a tab-delimited export into records by way of a column table. Open finds the
 * header in the first bytes of the file and notes for each column which record field it feeds.
 * Parse then walks one piece with that table, appends texts and references to the batch, and
 * passes each row to EndRow with the reason it is bad, if any. Parse only reads the reader's
 * members, so Open must have filled them first.
 */
#include "prep/read/tab_reader.h"

#include <cstring>
#include <string_view>

namespace kebo::prep {

namespace {

// A header line as compared with another: trailing TABs and blanks do not count.
std::string_view NormalHeader(std::string_view line) {
  line = DropBom(line);
  while (!line.empty() && (line.back() == '\t' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// Whether the line names columns: two or more fields, every non-empty one a two-letter tag.
bool IsHeaderLine(std::string_view line) {
  int tags = 0;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    const std::string_view f =
        TrimField(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (!f.empty()) {
      // One non-empty field of another shape settles it: a row with a four-digit year stops here.
      // "UT TAB DI TAB" passes with two tags, as its empty last field does not count.
      if (f.size() != 2 || !IsTagStart(f[0]) || !IsTagChar(f[1])) return false;
      ++tags;
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return tags >= 2;
}

TabReader::Role RoleOf(std::string_view name) {
  using Role = TabReader::Role;
  // The size test comes first because the switch reads two characters. Case matters: "ut" has no
  // role.
  if (name.size() != 2) return Role::kNone;
  switch ((name[0] << 8) | name[1]) {
    case ('U' << 8) | 'T':
      return Role::kKey;
    case ('D' << 8) | 'I':
      return Role::kDoi;
    case ('P' << 8) | 'Y':
      return Role::kYear;
    case ('A' << 8) | 'U':
      return Role::kAuthor;
    case ('J' << 8) | '9':
      return Role::kJ9;
    case ('V' << 8) | 'L':
      return Role::kVolume;
    case ('B' << 8) | 'P':
      return Role::kPage;
    case ('T' << 8) | 'I':
      return Role::kTitle;
    case ('C' << 8) | 'R':
      return Role::kRefs;
    default:
      return Role::kNone;
  }
}

constexpr std::string_view kEntrySeparator = "; ";

}  // namespace

Status TabReader::Open(const std::string& path, std::unique_ptr<Reader>* out) {
  auto reader = std::make_unique<TabReader>();
  Status s = reader->OpenFile(path, 1 << 20);
  if (!s.ok()) return s;
  LineCursor lines(reader->head_, reader->eol());
  std::string_view line;
  bool terminated = false;
  bool found = false;
  while (lines.Next(&line, &terminated)) {
    line = DropBom(line);
    if (IsBlankLine(line)) continue;
    found = true;
    break;
  }
  // A header without a line end is taken only when the file is at most 4 bytes longer than head_.
  // If the file went on further, the line could be cut in the middle of a name and the column
  // table would be wrong.
  if (!found || (!terminated && reader->file_.size() > reader->head_.size() + 4)) {
    return InputError(path, "no header line (the first line names the columns) within its first MB",
                      kGenCorruption);
  }
  // Kept in the form Parse compares later headers in. Trailing TABs are gone, so they add no
  // columns to roles_ either.
  reader->header_ = std::string(NormalHeader(line));
  bool have_key = false;
  size_t start = 0;
  const std::string_view header = reader->header_;
  for (size_t column = 0;; ++column) {
    const size_t tab = header.find('\t', start);
    const std::string_view name =
        TrimField(header.substr(start, tab == std::string_view::npos ? tab : tab - start));
    Role role = RoleOf(name);
    // A column named twice: the first one counts.
    for (size_t i = 0; i < reader->roles_.size(); ++i) {
      if (role != Role::kNone && reader->roles_[i] == role) role = Role::kNone;
    }
    // Columns without a role are stored too: Parse finds a field's role by its position.
    reader->roles_.push_back(role);
    if (role != Role::kNone) reader->last_used_column_ = column;
    have_key |= role == Role::kKey;
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (!have_key) {
    return InputError(path, "its header names no UT column (the record key): " + Quote(header),
                      kGenCorruption);
  }
  *out = std::move(reader);
  return Status::OK();
}

void TabReader::Parse(const Piece& piece, uint32_t file, RecordBatch* batch,
                      uint64_t* lines) const {
  RecordBatch& b = *batch;
  LineCursor cursor(piece.bytes, eol());
  std::string_view line;
  bool terminated = false;
  uint64_t n = 0;
  const size_t columns = roles_.size();
  while (cursor.Next(&line, &terminated)) {
    ++n;
    line = DropBom(line);
    if (IsBlankLine(line)) continue;
    if (line.size() >= 3 && IsHeaderLine(line)) {
      // The whole line is compared, so the same tags in another order also stop the scan.
      if (NormalHeader(line) == header_) continue;
      b.fatal = {{file, n},
                 "a header line naming other columns than the file's first line (exports of "
                 "other fields joined into one file?): split the file at this line"};
      break;
    }
    RecordBatch::Rec rec;
    rec.where = {file, n};
    rec.first_ref = static_cast<uint32_t>(b.refs.size());
    const size_t text_start = b.text.size();
    const char* p = line.data();
    const char* const end = p + line.size();
    size_t column = 0;
    bool extra = false;
    for (;; ++column) {
      // After a TAB at the end of the line, p equals end: the search covers zero bytes and the row
      // closes with an empty field.
      const char* tab =
          static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
      const char* field_end = tab != nullptr ? tab : end;
      const std::string_view field(p, static_cast<size_t>(field_end - p));
      if (column >= columns) {
        if (!IsBlankLine(field)) extra = true;
      } else {
        switch (roles_[column]) {
          case Role::kNone:
            break;
          case Role::kKey:
            rec.key = b.Add(field);
            break;
          case Role::kDoi:
            rec.doi = b.Add(field);
            break;
          case Role::kYear:
            rec.year = b.Add(field);
            break;
          case Role::kAuthor:
            rec.first_author = b.Add(field.substr(0, field.find(kEntrySeparator)));
            break;
          case Role::kJ9:
            rec.j9 = b.Add(field);
            break;
          case Role::kVolume:
            rec.volume = b.Add(field);
            break;
          case Role::kPage:
            rec.page = b.Add(field);
            break;
          case Role::kTitle:
            rec.title = b.Add(field);
            break;
          case Role::kRefs: {
            // Without this test an empty field would add one empty reference. For "A; B" the
            // separator is found at 1, the next entry starts at 3, and two references result.
            if (field.empty()) break;
            size_t at = 0;
            for (;;) {
              const size_t sep = field.find(kEntrySeparator, at);
              b.refs.push_back(
                  b.Add(field.substr(at, sep == std::string_view::npos ? sep : sep - at)));
              if (sep == std::string_view::npos) break;
              at = sep + kEntrySeparator.size();
            }
            break;
          }
        }
      }
      if (tab == nullptr) break;
      p = tab + 1;
    }
    const size_t fields = column + 1;
    std::string why;
    if (extra) {
      why = "it has a non-empty field past the header's " + std::to_string(columns) +
            " columns (a TAB inside a field?)";
    } else if (IsBlankLine(b.Get(rec.key))) {
      why = "it has no UT (the record key)";
    } else if (piece.last && !terminated && cursor.rest().empty() && fields < columns &&
               fields - 1 <= last_used_column_) {
      // Only a cut that may have touched a used column counts. With 6 columns and
      // last_used_column_ 3, an unterminated last row of 4 fields is skipped, since field 3 may be
      // half there; one of 5 fields is kept, since field 3 was closed by a TAB.
      why = "the file ends inside it (cut short)";
    }
    b.EndRow(rec, text_start, {file, n}, why);
  }
  batch->bytes = piece.input_bytes;
  *lines = n;
}

}  // namespace kebo::prep
