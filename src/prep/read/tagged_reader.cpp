/*
 * Builds records from lines that start with a two-character tag or with blanks that continue the
 * tag before. Parse feeds the lines of a piece in order to a RecordParser, which opens a record,
 * fills it and at its end keeps or drops it. Texts and references go into the batch while the
 * record is still open, so dropping it means cutting both back to where it began. Close must
 * follow the last line, or an open record and the pending count of stray lines would be lost.
 */
#include "prep/read/tagged_reader.h"

#include <string_view>

namespace kebo::prep {

namespace {

// Packs a tag into one number usable as a case label: 'U', 'T' gives 0x5554. The casts keep a byte
// above 0x7F from being sign-extended over the other one.
constexpr uint16_t Tag(char a, char b) {
  return static_cast<uint16_t>((static_cast<unsigned char>(a) << 8) |
                               static_cast<unsigned char>(b));
}

std::string_view LeadingBlanksGone(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The record being read and what is known of it.
class RecordParser {
 public:
  RecordParser(uint32_t file, RecordBatch* batch) : file_(file), b_(*batch) {}

  void Line(std::string_view line, bool terminated, uint64_t number) {
    if (line.empty()) return;
    // Most lines continue a tag: three blanks and then text.
    if (line.size() > 3 && line[0] == ' ' && line[1] == ' ' && line[2] == ' ' && line[3] != ' ' &&
        line[3] != '\t') {
      Continuation(line.substr(3), terminated, number);
      return;
    }
    if (line[0] == '\xEF') line = DropBom(line);
    if (line.empty() || (line[0] == ' ' || line[0] == '\t')) {
      if (IsBlankLine(line)) return;
      // Deeper indented text still continues the tag; text after only one or two blanks is a stray
      // line.
      if (line.size() > 3 && line.substr(0, 3) == "   ") {
        Continuation(LeadingBlanksGone(line), terminated, number);
        return;
      }
      Stray(number);
      return;
    }
    if (!IsTagLine(line)) {
      Stray(number);
      return;
    }
    const uint16_t tag = Tag(line[0], line[1]);
    const std::string_view value = line.size() > 3 ? line.substr(3) : std::string_view();
    switch (tag) {
      case Tag('E', 'R'):
        // A stray ER ends a run of lines outside records as a record's would (so where a
        // piece is cut never changes the warnings).
        if (open_) Finish(End::kEr);
        FlushStray();
        return;
      case Tag('E', 'F'):
      case Tag('F', 'N'):
      case Tag('V', 'R'):
        // These lines belong to no record, so they end an open one but start none.
        if (open_) Finish(End::kNoEr);
        return;
      case Tag('P', 'T'):
        if (open_) Finish(End::kNoEr);
        Begin(number);
        break;
      default:
        // A record may start with a tag other than PT, and then opens here.
        if (!open_) Begin(number);
        break;
    }
    Field(tag, value);
    last_terminated_ = terminated;
  }

  // The end of the piece: a record still open ends here (`cut_short` when it is the input's end).
  void Close(bool cut_short) {
    if (open_) Finish(cut_short ? End::kCut : End::kNoEr);
    FlushStray();
  }

 private:
  enum class End { kEr, kNoEr, kCut };
  enum class Cur { kNone, kJoin, kRef };

  void Begin(uint64_t number) {
    // Flushed first, so that the warning about lines before the record precedes any warning about
    // the record itself.
    FlushStray();
    open_ = true;
    rec_ = RecordBatch::Rec();
    rec_.where = {file_, number};
    rec_.first_ref = static_cast<uint32_t>(b_.refs.size());
    text_start_ = b_.text.size();
    seen_ = 0;
    bad_.clear();
    cur_ = Cur::kNone;
    join_ = nullptr;
    last_used_ = false;
  }

  // Sets a field the first time its tag is met; later lines of that tag are passed over.
  void Once(Span* field, uint32_t bit, std::string_view value) {
    if (seen_ & bit) {
      // Otherwise the continuation lines of the repeated tag would be joined to the first value.
      cur_ = Cur::kNone;
      return;
    }
    seen_ |= bit;
    *field = b_.Add(value);
    cur_ = Cur::kJoin;
    join_ = field;
    last_used_ = true;
  }

  void Field(uint16_t tag, std::string_view value) {
    last_used_ = false;
    switch (tag) {
      case Tag('U', 'T'):
        // Repeating the same value is harmless. A different one only marks the record: its
        // remaining lines are still read as its own, and Finish drops it.
        if ((seen_ & kUt) && b_.Get(rec_.key) != value && bad_.empty()) {
          bad_ = "it has two UT lines with different values (two records run together?)";
          bad_line_ = rec_.where.line;
        }
        Once(&rec_.key, kUt, value);
        break;
      case Tag('D', 'I'):
        Once(&rec_.doi, kDi, value);
        break;
      case Tag('P', 'Y'):
        Once(&rec_.year, kPy, value);
        break;
      case Tag('J', '9'):
        Once(&rec_.j9, kJ9, value);
        break;
      case Tag('V', 'L'):
        Once(&rec_.volume, kVl, value);
        break;
      case Tag('B', 'P'):
        Once(&rec_.page, kBp, value);
        break;
      case Tag('T', 'I'):
        Once(&rec_.title, kTi, value);
        break;
      case Tag('A', 'U'):
        // Only the first entry is used; the further authors on continuation lines are not.
        if (!(seen_ & kAu)) {
          seen_ |= kAu;
          rec_.first_author = b_.Add(value);
          last_used_ = true;
        }
        cur_ = Cur::kNone;
        break;
      case Tag('C', 'R'):
        // Each CR line and each continuation of it is a reference of its own, not joined text.
        b_.refs.push_back(b_.Add(value));
        cur_ = Cur::kRef;
        last_used_ = true;
        break;
      default:
        cur_ = Cur::kNone;
        break;
    }
  }

  void Continuation(std::string_view value, bool terminated, uint64_t number) {
    if (!open_) {
      Stray(number);
      return;
    }
    last_terminated_ = terminated;
    // Records whether the latest line fed a used field, which Finish needs when the input ends
    // there.
    last_used_ = cur_ != Cur::kNone;
    if (cur_ == Cur::kRef) {
      b_.refs.push_back(b_.Add(value));
    } else if (cur_ == Cur::kJoin && join_->offset + join_->size == b_.text.size()) {
      // A Span is one stretch of text, so a field can grow only while it is the last thing in the
      // buffer. With offset 10, size 5 and 15 bytes of text, adding "abc" makes the size 9 and the
      // text 19 bytes.
      b_.text.push_back(' ');
      b_.text.append(value);
      join_->size += static_cast<uint32_t>(value.size() + 1);
    }
  }

  // A line that is neither a tag line nor a continuation.
  void Stray(uint64_t number) {
    if (open_) {
      if (bad_.empty()) {
        bad_ = "a line of it is neither a tag line nor a continuation (three blanks)";
        bad_line_ = number;
      }
      cur_ = Cur::kNone;
      return;
    }
    // A run of stray lines gives one warning, with their count and the number of the first.
    if (stray_count_++ == 0) stray_first_ = number;
  }

  void FlushStray() {
    if (stray_count_ == 0) return;
    Warn(stray_first_, std::to_string(stray_count_) + (stray_count_ == 1 ? " line" : " lines") +
                           " outside any record skipped (neither tag lines nor continuations)");
    stray_count_ = 0;
  }

  void Warn(uint64_t line, std::string message) {
    b_.warnings.push_back({{file_, line}, std::move(message)});
  }

  void Drop(std::string why, uint64_t line = 0) {
    Warn(line != 0 ? line : rec_.where.line, "record skipped: " + why);
    // Undoes all the record added. This works because only one record is open at a time, so
    // everything past these marks is its own.
    b_.text.resize(text_start_);
    b_.refs.resize(rec_.first_ref);
  }

  void Finish(End how) {
    open_ = false;
    if (!bad_.empty()) return Drop(bad_, bad_line_);
    if (IsBlankLine(b_.Get(rec_.key))) return Drop("it has no UT (the record key)");
    if (how == End::kCut) {
      // A line cut in a field that is not used costs nothing. Input ending in "TI Some ti" without
      // a line end drops the record; ending in "AB Some te" keeps it with a warning.
      if (!last_terminated_ && last_used_) {
        return Drop("the file ends inside it, in the middle of a line (cut short)");
      }
      Warn(rec_.where.line,
           "the file ends inside this record (no ER line); kept, as the fields read from it are "
           "whole");
    } else if (how == End::kNoEr) {
      Warn(rec_.where.line, "record has no ER line; it ends where the next one starts");
    }
    // The references of a record lie side by side: first_ref 37 with 40 now in the list makes 3.
    rec_.ref_count = static_cast<uint32_t>(b_.refs.size()) - rec_.first_ref;
    b_.records.push_back(rec_);
  }

  // One bit for each tag that counts once; CR has none because it may repeat.
  static constexpr uint32_t kUt = 1, kDi = 2, kPy = 4, kJ9 = 8, kVl = 16, kBp = 32, kTi = 64,
                            kAu = 128;

  const uint32_t file_;
  RecordBatch& b_;
  bool open_ = false;
  RecordBatch::Rec rec_;
  size_t text_start_ = 0;
  uint32_t seen_ = 0;
  std::string bad_;
  uint64_t bad_line_ = 0;  // the line the warning names
  Cur cur_ = Cur::kNone;
  // Points into rec_ and is used only while cur_ is kJoin.
  Span* join_ = nullptr;
  bool last_used_ = false;
  bool last_terminated_ = true;
  uint64_t stray_count_ = 0;
  uint64_t stray_first_ = 0;
};

}  // namespace

Status TaggedReader::Open(const std::string& path, std::unique_ptr<Reader>* out) {
  auto reader = std::make_unique<TaggedReader>();
  Status s = reader->OpenFile(path);
  if (!s.ok()) return s;
  *out = std::move(reader);
  return Status::OK();
}

void TaggedReader::Parse(const Piece& piece, uint32_t file, RecordBatch* batch,
                         uint64_t* lines) const {
  // A new parser for each call: no record or stray count carries over from one piece to another,
  // and lines are numbered from 1 within the piece.
  RecordParser parser(file, batch);
  LineCursor cursor(piece.bytes, eol());
  std::string_view line;
  bool terminated = false;
  uint64_t n = 0;
  while (cursor.Next(&line, &terminated)) parser.Line(line, terminated, ++n);
  // Only the end of the last piece is the end of the input; at the end of any other, an open
  // record just lacks its ER line.
  parser.Close(piece.last);
  batch->bytes = piece.input_bytes;
  *lines = n;
}

}  // namespace kebo::prep
