#include "prep/read/openalex.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/cp437.h"
#include "prep/read/openalex_id.h"

namespace kebo::prep {

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

namespace {

namespace od = simdjson::ondemand;

// A piece starts with its shape: lines of JSON text, or entries framed by the scanner.
constexpr char kLinePiece = 'L';
constexpr char kEntryPiece = 'D';
// Entries of an entry piece: a work's JSON text, or a note (a warning's message).
constexpr char kWorkEntry = 'W';
constexpr char kNoteEntry = 'N';
// Every piece starts with its shape and its number among the input's pieces (4 bytes). An entry
// piece goes on with the lines it covers (8 bytes), then entries of kind (1 byte), line
// relative to the piece (4 bytes), size (4 bytes) and the bytes.
constexpr size_t kPieceHeader = 1 + 4;
constexpr size_t kLinesHeader = 8;
constexpr size_t kEntryHeader = 1 + 4 + 4;

// A parser grown for a work larger than this is let go after it, so that a thread does not keep
// the memory of its largest work; works this large are parsed one at a time.
constexpr size_t kLargeWork = size_t{1} << 20;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void PutU32(std::string* out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out->append(b, 4);
}

uint32_t GetU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void AppendEntry(std::string* out, char kind, uint64_t line, std::string_view bytes) {
  out->push_back(kind);
  PutU32(out, static_cast<uint32_t>(std::min<uint64_t>(line, UINT32_MAX)));
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  out->append(bytes);
}

std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// Decodes the escapes of a short JSON key; what it cannot decode stays as it is (such a key
// then matches none of the names looked for).
std::string UnescapeKey(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\' || i + 1 >= raw.size()) {
      out.push_back(c);
      continue;
    }
    char e = raw[++i];
    if (e == 'u' && i + 4 < raw.size() + 0 && i + 4 <= raw.size() - 1) {
      unsigned v = 0;
      bool hex = true;
      for (size_t k = 1; k <= 4; ++k) {
        char h = raw[i + k];
        v <<= 4;
        if (h >= '0' && h <= '9')
          v |= static_cast<unsigned>(h - '0');
        else if (h >= 'a' && h <= 'f')
          v |= static_cast<unsigned>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F')
          v |= static_cast<unsigned>(h - 'A' + 10);
        else
          hex = false;
      }
      if (hex && v < 0x80) {
        out.push_back(static_cast<char>(v));
        i += 4;
        continue;
      }
      out.push_back('\\');
      out.push_back(e);
      continue;
    }
    out.push_back(e);  // \" \\ \/ and the letters, near enough for a key comparison
  }
  return out;
}

}  // namespace

namespace {

// Whether the JSON text starts like a snapshot's manifest: an object whose first key is
// "entries".
bool IsManifest(std::string_view text) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  blanks();
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  blanks();
  if (text.substr(i, 9) != "\"entries\"") return false;
  i += 9;
  blanks();
  return i < text.size() && text[i] == ':';
}

}  // namespace

bool LooksLikeOpenAlex(std::string_view head) {
  if (head.substr(0, kBom.size()) == kBom) head.remove_prefix(kBom.size());
  for (char c : head) {
    if (IsBlank(c)) continue;
    return c == '{' || c == '[';
  }
  return false;
}

// Follows strings and brackets through a stream of JSON values and frames each work it finds:
// a top-level object that is not a page, each element of a page's `results`, each element of a
// top-level array. What is not JSON at the top level is noted and skipped to the end of its
// line. It holds at most one work (up to kMaxWorkBytes) at a time.
class OpenAlexReader::Splitter {
 public:
  // Where entries go, and the newline count at which the current piece starts (entries' lines
  // are relative to it).
  void SetOutput(std::string* out, uint64_t base_newlines) {
    out_ = out;
    base_ = base_newlines;
  }
  void Feed(std::string_view data);
  void Finish();

  uint64_t newlines() const { return newlines_; }
  // The newline count at the end of the last entry framed: where a piece can be cut.
  uint64_t newlines_at_last_entry() const { return last_entry_end_; }
  size_t entries() const { return entries_; }
  // For the choice of JSON Lines: top-level values begun, pages and arrays among them, notes.
  size_t values() const { return values_; }
  size_t containers() const { return containers_; }
  size_t notes() const { return notes_; }
  bool idle() const { return ctx_ == Ctx::kIdle || ctx_ == Ctx::kSkipLine; }

 private:
  enum class Ctx { kIdle, kSkipLine, kObject, kArray, kPage, kPageRest };
  enum class KeyState { kExpectKey, kInKey, kAfterKey, kExpectValue, kInValue };

  void StartElement(size_t pos);
  void EndElement(std::string_view data, size_t end);
  void Note(uint64_t newlines_before, const std::string& message);
  uint64_t RelativeLine(uint64_t newlines_before) const {
    return newlines_before >= base_ ? newlines_before - base_ + 1 : 1;
  }

  std::string* out_ = nullptr;
  uint64_t base_ = 0;
  uint64_t newlines_ = 0;
  uint64_t last_entry_end_ = 0;
  size_t entries_ = 0, values_ = 0, containers_ = 0, notes_ = 0;

  Ctx ctx_ = Ctx::kIdle;
  int64_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  uint64_t value_start_ = 0;  // newlines before the current top-level value

  // The element being collected: bytes of earlier chunks in elem_, the rest from elem_from_.
  bool collecting_ = false;
  int64_t elem_depth_ = 0;  // depth of the container whose elements are works
  std::string elem_;
  uint64_t elem_size_ = 0;
  uint64_t elem_start_ = 0;  // newlines before the element
  bool elem_too_long_ = false;
  size_t elem_from_ = 0;

  KeyState key_state_ = KeyState::kExpectKey;
  std::string key_;
};

void OpenAlexReader::Splitter::Note(uint64_t newlines_before, const std::string& message) {
  AppendEntry(out_, kNoteEntry, RelativeLine(newlines_before), message);
  ++entries_;
  ++notes_;
  last_entry_end_ = newlines_;
}

void OpenAlexReader::Splitter::StartElement(size_t pos) {
  collecting_ = true;
  elem_.clear();
  elem_size_ = 0;
  elem_too_long_ = false;
  elem_from_ = pos;
  elem_start_ = newlines_;
}

void OpenAlexReader::Splitter::EndElement(std::string_view data, size_t end) {
  collecting_ = false;
  const size_t take = end - elem_from_;
  elem_size_ += take;
  if (!elem_too_long_ && elem_size_ > kMaxWorkBytes) elem_too_long_ = true;
  if (elem_too_long_) {
    elem_.clear();
    elem_.shrink_to_fit();
    Note(elem_start_, "a work of " + Megabytes(elem_size_) + " MB, more than the " +
                          Megabytes(kMaxWorkBytes) + " MB a work may have, is skipped");
    return;
  }
  std::string_view bytes;
  if (elem_.empty()) {
    bytes = data.substr(elem_from_, take);
  } else {
    elem_.append(data.substr(elem_from_, take));
    bytes = elem_;
  }
  while (!bytes.empty() && IsBlank(bytes.back())) bytes.remove_suffix(1);
  AppendEntry(out_, kWorkEntry, RelativeLine(elem_start_), bytes);
  ++entries_;
  last_entry_end_ = newlines_;
  elem_.clear();
}

void OpenAlexReader::Splitter::Feed(std::string_view data) {
  const size_t n = data.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\n') ++newlines_;
    if (in_string_) {
      const bool in_key = key_state_ == KeyState::kInKey && ctx_ == Ctx::kObject && depth_ == 1;
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (in_key) key_state_ = KeyState::kAfterKey;
        continue;
      }
      if (in_key && key_.size() < 32) key_.push_back(c);
      continue;
    }
    switch (ctx_) {
      case Ctx::kSkipLine:
        if (c == '\n') ctx_ = Ctx::kIdle;
        continue;
      case Ctx::kIdle:
        if (IsBlank(c)) continue;
        value_start_ = newlines_;
        if (c == '{') {
          ++values_;
          ctx_ = Ctx::kObject;
          depth_ = 1;
          key_state_ = KeyState::kExpectKey;
          StartElement(i);
        } else if (c == '[') {
          ++values_;
          ++containers_;
          ctx_ = Ctx::kArray;
          depth_ = 1;
          elem_depth_ = 1;
        } else {
          Note(newlines_, "not a JSON object or array");
          ctx_ = Ctx::kSkipLine;
        }
        continue;
      default:
        break;
    }
    // Inside a top-level value.
    if (ctx_ == Ctx::kObject && depth_ == 1) {
      switch (key_state_) {
        case KeyState::kExpectKey:
          if (IsBlank(c)) continue;
          if (c == '"') {
            key_state_ = KeyState::kInKey;
            key_.clear();
            in_string_ = true;
            continue;
          }
          key_state_ = KeyState::kInValue;  // not a key: the parser will say what is wrong
          break;
        case KeyState::kAfterKey:
          if (IsBlank(c)) continue;
          key_state_ = c == ':' ? KeyState::kExpectValue : KeyState::kInValue;
          if (c == ':') continue;
          break;
        case KeyState::kExpectValue: {
          if (IsBlank(c)) continue;
          const bool results = key_ == "results" || (key_.find('\\') != std::string::npos &&
                                                     UnescapeKey(key_) == "results");
          key_state_ = KeyState::kInValue;
          if (results) {
            // An API page: its results are the works; what came before them is not one.
            ++containers_;
            collecting_ = false;
            elem_.clear();
            if (c == '[') {
              ctx_ = Ctx::kPage;
              depth_ = 2;
              elem_depth_ = 2;
              continue;
            }
            Note(newlines_, "the results of this page are not an array");
            ctx_ = Ctx::kPageRest;
          }
          break;
        }
        case KeyState::kInKey:
        case KeyState::kInValue:
          break;
      }
    }
    // Elements of an array of works or of a page's results.
    if ((ctx_ == Ctx::kArray || ctx_ == Ctx::kPage) && depth_ == elem_depth_) {
      if (collecting_) {
        if (c == ',' || c == ']') EndElement(data, i);
      } else if (IsBlank(c) || c == ',') {
        continue;
      } else if (c != ']') {
        StartElement(i);
      }
      if (c == ',') continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        --depth_;
        // A bracket that closes the container of the element being collected (or one that
        // matches nothing) ends the element too; the parser says what is wrong with it.
        if (collecting_ && (ctx_ == Ctx::kArray || ctx_ == Ctx::kPage) && depth_ < elem_depth_) {
          EndElement(data, i);
        }
        if (ctx_ == Ctx::kObject && depth_ == 0) {
          EndElement(data, i + 1);
          ctx_ = Ctx::kIdle;
        } else if (ctx_ == Ctx::kPage && depth_ == 1) {
          ctx_ = Ctx::kPageRest;
        } else if (depth_ <= 0) {
          ctx_ = Ctx::kIdle;
          depth_ = 0;
        }
        break;
      case ',':
        if (ctx_ == Ctx::kObject && depth_ == 1) key_state_ = KeyState::kExpectKey;
        break;
      default:
        break;
    }
  }
  // Keep what the element holds of this chunk.
  if (collecting_) {
    const size_t take = n - elem_from_;
    elem_size_ += take;
    if (!elem_too_long_) {
      if (elem_size_ > kMaxWorkBytes) {
        elem_too_long_ = true;
        elem_.clear();
        elem_.shrink_to_fit();
      } else {
        elem_.append(data.substr(elem_from_));
      }
    }
    elem_from_ = 0;
  }
}

void OpenAlexReader::Splitter::Finish() {
  if (ctx_ == Ctx::kIdle || ctx_ == Ctx::kSkipLine) return;
  if (collecting_) {
    collecting_ = false;
    Note(elem_start_, "the input ends inside this work");
  } else {
    // Noted on the last line (the value may have begun in an earlier piece).
    Note(newlines_,
         "the input ends inside the JSON value begun on line " + std::to_string(value_start_ + 1));
  }
  elem_.clear();
  ctx_ = Ctx::kIdle;
  in_string_ = false;
  escape_ = false;
  depth_ = 0;
}

// ---- The reader ----

OpenAlexReader::~OpenAlexReader() = default;

Status OpenAlexReader::Open(const std::string& path, uint32_t file, WorkSieve* filter,
                            std::unique_ptr<Reader>* out) {
  std::unique_ptr<OpenAlexReader> r(new OpenAlexReader());
  r->file_ = file;
  r->filter_ = filter;
  Status s = ByteStream::Open(path, &r->stream_);
  if (!s.ok()) return s;
  *out = std::move(r);
  return Status::OK();
}

Status OpenAlexReader::ReadMore(std::string* into, size_t* got) {
  const size_t old = into->size();
  // Read in steps no larger than a piece, so that pieces come out near their size.
  const size_t step = std::min(kStreamChunk, PieceBytes());
  into->resize(old + step);
  Status s = stream_->Read(into->data() + old, step, got);
  into->resize(old + (s.ok() ? *got : 0));
  if (s.ok() && *got == 0) eof_ = true;
  return s;
}

// Reads the head and decides: JSON Lines when the first value is one work object, whole on its
// line; otherwise the scanner takes the values apart.
Status OpenAlexReader::Start() {
  started_ = true;
  size_t first = std::string::npos;
  size_t line_end = std::string::npos;
  for (;;) {
    size_t skip = carry_.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0;
    first = carry_.find_first_not_of(" \t\r\n", skip);
    line_end = first == std::string::npos ? std::string::npos : carry_.find('\n', first);
    if (line_end != std::string::npos || eof_ || carry_.size() > kMaxWorkBytes) break;
    size_t got = 0;
    Status s = ReadMore(&carry_, &got);
    if (!s.ok()) return s;
  }
  if (carry_.compare(0, kBom.size(), kBom) == 0) {
    carry_.erase(0, kBom.size());
    if (first != std::string::npos) first -= kBom.size();
    if (line_end != std::string::npos) line_end -= kBom.size();
  }
  if (first != std::string::npos && carry_[first] == '{' &&
      (line_end != std::string::npos || eof_)) {
    Splitter probe;
    std::string scratch;
    probe.SetOutput(&scratch, 0);
    const size_t end = line_end == std::string::npos ? carry_.size() : line_end + 1;
    probe.Feed(std::string_view(carry_).substr(0, end));
    line_mode_ = probe.idle() && probe.values() == 1 && probe.containers() == 0 &&
                 probe.notes() == 0 && probe.entries() == 1;
  }
  if (first != std::string::npos && IsManifest(std::string_view(carry_).substr(first))) {
    manifest_ = true;
    return Status::OK();
  }
  if (!line_mode_) splitter_ = std::make_unique<Splitter>();
  return Status::OK();
}

void OpenAlexReader::StartPiece(Piece* piece, char shape) {
  piece->bytes.push_back(shape);
  PutU32(&piece->bytes, pieces_made_++);
}

void OpenAlexReader::FinishPiece(Piece* piece) {
  piece->bytes.append(kJsonPadding, ' ');
  piece->input_bytes = stream_->stored_done() - stored_reported_;
  stored_reported_ = stream_->stored_done();
}

Status OpenAlexReader::NextPiece(Piece* piece, bool* got) {
  *got = false;
  piece->bytes.clear();
  piece->input_bytes = 0;
  if (!started_) {
    Status s = Start();
    if (!s.ok()) return s;
  }
  if (manifest_) return NextManifestPiece(piece, got);
  return line_mode_ ? NextLinePiece(piece, got) : NextDocumentPiece(piece, got);
}

// A snapshot's manifest stands beside its works in the same directory: one piece with a note
// says so, and the rest of the file is not read.
Status OpenAlexReader::NextManifestPiece(Piece* piece, bool* got) {
  if (manifest_done_) return Status::OK();
  manifest_done_ = true;
  StartPiece(piece, kEntryPiece);
  const uint64_t lines = 0;
  char lb[kLinesHeader];
  std::memcpy(lb, &lines, kLinesHeader);
  piece->bytes.append(lb, kLinesHeader);
  AppendEntry(&piece->bytes, kNoteEntry, 1,
              "an OpenAlex snapshot's manifest (it lists the files of works, it holds none): "
              "passed over");
  carry_.clear();
  FinishPiece(piece);
  *got = true;
  return Status::OK();
}

// A line longer than a work may be is read through to its end without being kept, and becomes
// a piece of its own holding the note.
Status OpenAlexReader::SkipLongLine(Piece* piece) {
  std::string chunk;
  for (;;) {
    size_t nl = carry_.find('\n');
    if (nl != std::string::npos) {
      skipped_bytes_ += nl + 1;
      carry_.erase(0, nl + 1);
      break;
    }
    skipped_bytes_ += carry_.size();
    carry_.clear();
    if (eof_) break;
    size_t got = 0;
    Status s = ReadMore(&carry_, &got);
    if (!s.ok()) return s;
  }
  skipping_line_ = false;
  StartPiece(piece, kEntryPiece);
  uint64_t lines = 1;
  char lb[kLinesHeader];
  std::memcpy(lb, &lines, kLinesHeader);
  piece->bytes.append(lb, kLinesHeader);
  AppendEntry(&piece->bytes, kNoteEntry, 1,
              "a work of " + Megabytes(skipped_bytes_) + " MB, more than the " +
                  Megabytes(kMaxWorkBytes) + " MB a work may have, is skipped");
  skipped_bytes_ = 0;
  FinishPiece(piece);
  return Status::OK();
}

Status OpenAlexReader::NextLinePiece(Piece* piece, bool* got) {
  if (skipping_line_) {
    Status s = SkipLongLine(piece);
    if (!s.ok()) return s;
    *got = true;
    return Status::OK();
  }
  std::string& b = piece->bytes;
  b.reserve(PieceBytes() + kStreamChunk + kJsonPadding + kPieceHeader);
  StartPiece(piece, kLinePiece);
  b.append(carry_);
  carry_.clear();
  // b[1, last_nl] are whole lines; what follows is the start of a line.
  size_t scanned = kPieceHeader;
  size_t last_nl = std::string::npos;
  for (;;) {
    const void* hit =
        b.size() > scanned ? ::memrchr(b.data() + scanned, '\n', b.size() - scanned) : nullptr;
    if (hit != nullptr) last_nl = static_cast<size_t>(static_cast<const char*>(hit) - b.data());
    scanned = b.size();
    const size_t partial = b.size() - (last_nl == std::string::npos ? kPieceHeader : last_nl + 1);
    if (partial > kMaxWorkBytes) {
      // The line being read is too long to be a work: keep the whole lines before it.
      const size_t keep = last_nl == std::string::npos ? kPieceHeader : last_nl + 1;
      carry_.assign(b, keep, std::string::npos);
      b.resize(keep);
      skipping_line_ = true;
      if (keep == kPieceHeader) {
        b.clear();
        return NextLinePiece(piece, got);
      }
      break;
    }
    if (last_nl != std::string::npos && b.size() - kPieceHeader >= PieceBytes()) {
      carry_.assign(b, last_nl + 1, std::string::npos);
      b.resize(last_nl + 1);
      break;
    }
    if (eof_) {
      if (b.size() == kPieceHeader) {
        b.clear();
        return Status::OK();
      }
      if (b.back() != '\n') b.push_back('\n');
      break;
    }
    size_t n = 0;
    Status s = ReadMore(&b, &n);
    if (!s.ok()) return s;
  }
  FinishPiece(piece);
  *got = true;
  return Status::OK();
}

Status OpenAlexReader::NextDocumentPiece(Piece* piece, bool* got) {
  if (document_done_) return Status::OK();
  std::string& b = piece->bytes;
  const uint64_t base = piece_start_newlines_;
  StartPiece(piece, kEntryPiece);
  b.append(kLinesHeader, '\0');
  splitter_->SetOutput(&b, base);
  const size_t entries_before = splitter_->entries();
  bool done = false;
  std::string chunk;
  for (;;) {
    if (!carry_.empty()) {
      splitter_->Feed(carry_);
      carry_.clear();
    } else if (eof_) {
      splitter_->Finish();
      done = true;
      break;
    } else {
      chunk.clear();
      size_t n = 0;
      Status s = ReadMore(&chunk, &n);
      if (!s.ok()) return s;
      if (n > 0) splitter_->Feed(chunk);
    }
    if (b.size() >= PieceBytes()) break;
  }
  if (done) document_done_ = true;
  if (done && splitter_->entries() == entries_before && splitter_->newlines() == base) {
    b.clear();
    return Status::OK();
  }
  // A piece ends after its last entry; at the end of the input it covers the last lines too.
  const uint64_t end = done ? splitter_->newlines() : splitter_->newlines_at_last_entry();
  const uint64_t lines = end - base;
  std::memcpy(b.data() + kPieceHeader, &lines, kLinesHeader);
  piece_start_newlines_ = end;
  FinishPiece(piece);
  *got = true;
  return Status::OK();
}

// ---- Parsing works ----

namespace {

struct ThreadParser {
  std::unique_ptr<od::parser> parser;
  std::string repaired;  // a work's text with what the parser refused mended
};

thread_local ThreadParser t_parser;
std::mutex g_large_work;

od::parser& ParserFor(size_t size) {
  if (t_parser.parser == nullptr ||
      (size <= kLargeWork && t_parser.parser->capacity() > kLargeWork)) {
    t_parser.parser = std::make_unique<od::parser>(kMaxWorkBytes);
  }
  return *t_parser.parser;
}

// Replaces every byte of a sequence that is not well-formed UTF-8 by `?`, in place.
void MendUtf8(std::string* text) {
  size_t pos = 0;
  while (pos < text->size()) {
    const size_t start = pos;
    char32_t cp;
    if (!DecodeUtf8(*text, &pos, &cp)) {
      for (size_t i = start; i < pos; ++i) (*text)[i] = '?';
    }
  }
}

int HexValue(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// The code unit of a `\uXXXX` escape at text[i] (the backslash), or -1.
int EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = HexValue(text[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Replaces escapes of UTF-16 surrogates that do not form a pair by the escape of U+FFFD (the
// same length), so that the text of a string with a broken character is kept.
bool MendSurrogates(std::string* text) {
  bool changed = false;
  std::string& t = *text;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] != '\\') continue;
    const int unit = EscapedUnit(t, i);
    if (unit < 0) {
      ++i;  // an escape of one character: step over it
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = EscapedUnit(t, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;
        continue;
      }
    } else if (unit < 0xDC00 || unit > 0xDFFF) {
      i += 5;
      continue;
    }
    t.replace(i, 6, "\\ufffd");
    changed = true;
    i += 5;
  }
  return changed;
}

// The works of one piece that the filter is told of.
struct PieceLog {
  std::vector<WorkSieve::Seen> mattering;
  std::vector<WorkSieve::Seen> passed;
};

// The fields of one work, read from its JSON text. Text is gathered as views into the parser's
// buffer and copied into the batch only for a work that is kept.
class WorkParser {
 public:
  WorkParser(RecordBatch* batch, Where where, const WorkSieve* filter, PieceLog* log)
      : batch_(batch), where_(where), filter_(filter), log_(log) {}

  // Adds the work to the batch (or, when the filter passes it, to the piece's log), or a
  // warning when it is malformed.
  void Run(std::string_view json) {
    simdjson::error_code err = Attempt(json);
    if (err == simdjson::UTF8_ERROR || err == simdjson::STRING_ERROR) {
      // Mend what the parser refuses in text (bytes that are not UTF-8, halves of UTF-16 pairs)
      // and try again: a broken character costs that character, not the work.
      std::string& fixed = t_parser.repaired;
      fixed.assign(json);
      bool changed = false;
      if (err == simdjson::UTF8_ERROR) {
        MendUtf8(&fixed);
        changed = true;
      }
      if (MendSurrogates(&fixed)) changed = true;
      if (changed) {
        fixed.append(kJsonPadding, ' ');
        err = Attempt(std::string_view(fixed.data(), fixed.size() - kJsonPadding));
        if (err == simdjson::UTF8_ERROR) {
          // Mending the escapes made new bytes to look at; mend both once more.
          fixed.resize(fixed.size() - kJsonPadding);
          MendSurrogates(&fixed);
          MendUtf8(&fixed);
          fixed.append(kJsonPadding, ' ');
          err = Attempt(std::string_view(fixed.data(), fixed.size() - kJsonPadding));
        }
      }
      if (t_parser.repaired.capacity() > kLargeWork) std::string().swap(t_parser.repaired);
    }
    if (err == simdjson::SUCCESS) return;
    if (problem_.empty()) {
      problem_ = err == simdjson::DEPTH_ERROR ? "nested too deeply to be a work"
                 : err == simdjson::INCORRECT_TYPE && !object_
                     ? "not a JSON object"
                     : std::string("not valid JSON (") + simdjson::error_message(err) + ")";
    }
    std::string message =
        has_id_ && !id_text_.empty() ? "work " + id_text_ + ": " + problem_ : problem_;
    batch_->warnings.push_back(Warning{where_, std::move(message)});
  }

 private:
  void Reset() {
    id_ = doi_ = title_ = name_ = author_ = date_ = std::string_view();
    ref_numbers_.clear();
    year_.clear();
    problem_.clear();
    id_text_.clear();
    id_number_ = 0;
    has_id_ = has_doi_ = has_year_ = has_date_ = has_title_ = has_name_ = has_authors_ = has_refs_ =
        false;
    object_ = false;
  }

  void Fail(std::string message) {
    if (problem_.empty()) problem_ = std::move(message);
  }

  // A string or null field; false (with the problem noted) for any other type.
  bool OptionalString(od::value& v, const char* name, std::string_view* into,
                      simdjson::error_code* err) {
    od::json_type t;
    if ((*err = v.type().get(t))) return false;
    if (t == od::json_type::null) return true;
    if (t != od::json_type::string) {
      Fail(std::string(name) + " is not a string");
      *err = simdjson::INCORRECT_TYPE;
      return false;
    }
    return (*err = v.get_string().get(*into)) == simdjson::SUCCESS;
  }

  simdjson::error_code Attempt(std::string_view json) {
    Reset();
    std::unique_lock<std::mutex> large;
    if (json.size() > kLargeWork) large = std::unique_lock<std::mutex>(g_large_work);
    od::parser& parser = ParserFor(json.size());
    simdjson::error_code err = Walk(parser, json);
    if (err == simdjson::SUCCESS && !has_id_) {
      Fail("a work without an id");
      err = simdjson::INCORRECT_TYPE;
    }
    if (err == simdjson::SUCCESS) Commit();
    if (json.size() > kLargeWork) t_parser.parser.reset();
    return err;
  }

  // The work is sound: into the batch when it matters, else only into the piece's log.
  void Commit() {
    const uint32_t line = static_cast<uint32_t>(std::min<uint64_t>(where_.line, UINT32_MAX));
    if (filter_ != nullptr && !filter_->Matters(id_number_, doi_, ref_numbers_)) {
      log_->passed.push_back(WorkSieve::Seen{id_number_, line, !ref_numbers_.empty()});
      return;
    }
    if (filter_ != nullptr) log_->mattering.push_back(WorkSieve::Seen{id_number_, line});
    RecordBatch::Rec rec;
    rec.key = batch_->Add(WorkKey(id_number_));
    rec.doi = batch_->Add(doi_);
    rec.year = batch_->Add(year_);
    rec.date = batch_->Add(date_);
    rec.first_author = batch_->Add(author_);
    rec.title = batch_->Add(title_.empty() ? name_ : title_);
    rec.where = where_;
    rec.first_ref = static_cast<uint32_t>(batch_->refs.size());
    rec.ref_count = static_cast<uint32_t>(ref_numbers_.size());
    // References in the stored form of work IDs: what the tables hold, and a third of the
    // size of the URLs they come as.
    char stored[kStoredWorkIdSize];
    for (uint64_t n : ref_numbers_) {
      WriteStoredWorkId(n, stored);
      batch_->refs.push_back(batch_->Add(std::string_view(stored, kStoredWorkIdSize)));
    }
    batch_->records.push_back(rec);
  }

  simdjson::error_code Walk(od::parser& parser, std::string_view json) {
    od::document doc;
    simdjson::error_code err =
        parser.iterate(json.data(), json.size(), json.size() + kJsonPadding).get(doc);
    if (err) return err;
    od::json_type root;
    if ((err = doc.type().get(root))) return err;
    if (root != od::json_type::object) return simdjson::INCORRECT_TYPE;
    object_ = true;
    od::object obj;
    if ((err = doc.get_object().get(obj))) return err;
    for (auto field_result : obj) {
      od::field field;
      if ((err = std::move(field_result).get(field))) return err;
      std::string_view key;
      if ((err = field.unescaped_key().get(key))) return err;
      od::value v = field.value();
      if (key == "id") {
        if (has_id_) continue;
        has_id_ = true;
        if ((err = ReadId(v))) return err;
      } else if (key == "doi") {
        if (has_doi_) continue;
        has_doi_ = true;
        if (!OptionalString(v, "doi", &doi_, &err)) return err;
      } else if (key == "title") {
        if (has_title_) continue;
        has_title_ = true;
        if (!OptionalString(v, "title", &title_, &err)) return err;
      } else if (key == "display_name") {
        if (has_name_) continue;
        has_name_ = true;
        if (!OptionalString(v, "display_name", &name_, &err)) return err;
      } else if (key == "publication_year") {
        if (has_year_) continue;
        has_year_ = true;
        if ((err = ReadYear(v))) return err;
      } else if (key == "publication_date") {
        // Read only by citation windows in days: a value that is no string is no date there,
        // which the window counts as a record without a time, and costs the work nothing else.
        if (has_date_) continue;
        has_date_ = true;
        od::json_type t;
        if ((err = v.type().get(t))) return err;
        if (t == od::json_type::string && (err = v.get_string().get(date_))) return err;
      } else if (key == "authorships") {
        if (has_authors_) continue;
        has_authors_ = true;
        if ((err = ReadAuthorships(v))) return err;
      } else if (key == "referenced_works") {
        if (has_refs_) continue;
        has_refs_ = true;
        if ((err = ReadReferences(v))) return err;
      }
    }
    // Anything after the work's closing brace means the line is not one work.
    const char* rest = nullptr;
    if (doc.current_location().get(rest) == simdjson::SUCCESS) {
      Fail("more than one JSON value");
      return simdjson::TAPE_ERROR;
    }
    return simdjson::SUCCESS;
  }

  simdjson::error_code ReadId(od::value& v) {
    od::json_type t;
    simdjson::error_code err;
    if ((err = v.type().get(t))) return err;
    if (t != od::json_type::string) {
      Fail("the id is not a string");
      return simdjson::INCORRECT_TYPE;
    }
    if ((err = v.get_string().get(id_))) return err;
    id_text_.assign(id_.substr(0, 100));
    if (!ParseWorkId(id_, &id_number_)) {
      Fail("the id is not an OpenAlex work ID");
      return simdjson::INCORRECT_TYPE;
    }
    return simdjson::SUCCESS;
  }

  simdjson::error_code ReadYear(od::value& v) {
    od::json_type t;
    simdjson::error_code err;
    if ((err = v.type().get(t))) return err;
    if (t == od::json_type::null) return simdjson::SUCCESS;
    int64_t year;
    if (t != od::json_type::number || v.get_int64().get(year) != simdjson::SUCCESS) {
      Fail("publication_year is not a whole number");
      return simdjson::INCORRECT_TYPE;
    }
    year_ = std::to_string(year);
    return simdjson::SUCCESS;
  }

  simdjson::error_code ReadAuthorships(od::value& v) {
    od::json_type t;
    simdjson::error_code err;
    if ((err = v.type().get(t))) return err;
    if (t == od::json_type::null) return simdjson::SUCCESS;
    if (t != od::json_type::array) {
      Fail("authorships is not an array");
      return simdjson::INCORRECT_TYPE;
    }
    od::array authors;
    if ((err = v.get_array().get(authors))) return err;
    for (auto first_result : authors) {
      od::value first;
      if ((err = std::move(first_result).get(first))) return err;
      if ((err = first.type().get(t))) return err;
      if (t == od::json_type::null) break;
      if (t != od::json_type::object) {
        Fail("an authorship is not an object");
        return simdjson::INCORRECT_TYPE;
      }
      od::object authorship;
      if ((err = first.get_object().get(authorship))) return err;
      bool seen_author = false;
      for (auto f_result : authorship) {
        od::field f;
        if ((err = std::move(f_result).get(f))) return err;
        std::string_view key;
        if ((err = f.unescaped_key().get(key))) return err;
        if (key != "author" || seen_author) continue;
        seen_author = true;
        od::value author = f.value();
        if ((err = author.type().get(t))) return err;
        if (t == od::json_type::null) continue;
        if (t != od::json_type::object) {
          Fail("the author of an authorship is not an object");
          return simdjson::INCORRECT_TYPE;
        }
        od::object a;
        if ((err = author.get_object().get(a))) return err;
        bool seen_name = false;
        for (auto af_result : a) {
          od::field af;
          if ((err = std::move(af_result).get(af))) return err;
          std::string_view ak;
          if ((err = af.unescaped_key().get(ak))) return err;
          if (ak != "display_name" || seen_name) continue;
          seen_name = true;
          od::value name = af.value();
          if (!OptionalString(name, "the author's display_name", &author_, &err)) return err;
        }
      }
      break;  // only the first authorship is used
    }
    return simdjson::SUCCESS;
  }

  simdjson::error_code ReadReferences(od::value& v) {
    od::json_type t;
    simdjson::error_code err;
    if ((err = v.type().get(t))) return err;
    if (t == od::json_type::null) return simdjson::SUCCESS;
    if (t != od::json_type::array) {
      Fail("referenced_works is not an array");
      return simdjson::INCORRECT_TYPE;
    }
    od::array refs;
    if ((err = v.get_array().get(refs))) return err;
    for (auto ref_result : refs) {
      od::value ref;
      if ((err = std::move(ref_result).get(ref))) return err;
      if ((err = ref.type().get(t))) return err;
      if (t != od::json_type::string) {
        Fail("an entry of referenced_works is not a string");
        return simdjson::INCORRECT_TYPE;
      }
      std::string_view s;
      if ((err = ref.get_string().get(s))) return err;
      uint64_t number;
      if (!ParseWorkId(s, &number)) {
        Fail("an entry of referenced_works is not an OpenAlex work ID");
        return simdjson::INCORRECT_TYPE;
      }
      ref_numbers_.push_back(number);
    }
    return simdjson::SUCCESS;
  }

  RecordBatch* batch_;
  Where where_;
  const WorkSieve* filter_;
  PieceLog* log_;
  std::string_view id_, doi_, title_, name_, author_, date_;
  std::string year_;
  std::vector<uint64_t> ref_numbers_;
  uint64_t id_number_ = 0;
  std::string id_text_;  // for a warning, kept past the parser's buffer
  std::string problem_;
  bool object_ = false;
  bool has_id_ = false, has_doi_ = false, has_year_ = false, has_date_ = false, has_title_ = false;
  bool has_name_ = false, has_authors_ = false, has_refs_ = false;
};

}  // namespace

void OpenAlexReader::Parse(const Piece& piece, uint32_t file, RecordBatch* batch,
                           uint64_t* lines) const {
  *lines = 0;
  const std::string& b = piece.bytes;
  if (b.size() < kPieceHeader + kJsonPadding) return;
  const size_t end = b.size() - kJsonPadding;
  const uint32_t seq = GetU32(b.data() + 1);
  PieceLog log;
  if (b[0] == kLinePiece) {
    uint64_t line = 0;
    size_t pos = kPieceHeader;
    while (pos < end) {
      const char* nl = static_cast<const char*>(std::memchr(b.data() + pos, '\n', end - pos));
      const size_t stop = nl == nullptr ? end : static_cast<size_t>(nl - b.data());
      ++line;
      size_t first = pos;
      while (first < stop && IsBlank(b[first])) ++first;
      if (first < stop && b[first] != '{') {
        batch->warnings.push_back(Warning{Where{file, line}, "not a JSON object"});
      } else if (first < stop) {
        WorkParser(batch, Where{file, line}, filter_, &log)
            .Run(std::string_view(b.data() + first, stop - first));
      }
      pos = stop + 1;
    }
    *lines = line;
  } else if (b[0] == kEntryPiece && end >= kPieceHeader + kLinesHeader) {
    std::memcpy(lines, b.data() + kPieceHeader, kLinesHeader);
    size_t pos = kPieceHeader + kLinesHeader;
    while (pos + kEntryHeader <= end) {
      const char kind = b[pos];
      const uint32_t line = GetU32(b.data() + pos + 1);
      const uint32_t size = GetU32(b.data() + pos + 5);
      pos += kEntryHeader;
      if (size > end - pos) break;
      std::string_view bytes(b.data() + pos, size);
      pos += size;
      if (kind == kWorkEntry) {
        WorkParser(batch, Where{file, line}, filter_, &log).Run(bytes);
      } else {
        batch->warnings.push_back(Warning{Where{file, line}, std::string(bytes)});
      }
    }
  }
  if (filter_ != nullptr) filter_->Log(file, seq, log.mattering, log.passed);
}

}  // namespace kebo::prep
