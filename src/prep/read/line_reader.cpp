#include "prep/read/line_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kebo::prep {

namespace {

constexpr size_t kDefaultPieceBytes = size_t{1} << 20;
std::atomic<size_t> g_piece_bytes{0};

// Reads a file forward in windows, code unit by code unit, to find where a piece may end. The
// first window is small (a cut is usually a record or two away); later ones are larger.
class Probe {
 public:
  Probe(const InputFile& file, Encoding encoding)
      : file_(file), unit_(UnitBytes(encoding)), little_(encoding == Encoding::kUtf16Le) {}

  uint64_t end() const { return file_.size(); }

  // The code unit at `off` (< end()).
  Status Get(uint64_t off, uint32_t* unit) {
    if (off < start_ || off + unit_ > start_ + buf_.size()) {
      Status s = Fill(off);
      if (!s.ok()) return s;
      if (off + unit_ > start_ + buf_.size()) {  // a lone byte at the end of a UTF-16 file
        *unit = 0;
        return Status::OK();
      }
    }
    *unit = At(static_cast<size_t>(off - start_));
    return Status::OK();
  }

  // The offset of the first unit `c` at or after `from`, or end() when there is none.
  Status Find(uint64_t from, uint32_t c, uint64_t* at) {
    uint64_t off = from;
    while (off + unit_ <= end()) {
      if (off < start_ || off + unit_ > start_ + buf_.size()) {
        Status s = Fill(off);
        if (!s.ok()) return s;
        if (off + unit_ > start_ + buf_.size()) break;
      }
      const size_t i = static_cast<size_t>(off - start_);
      const size_t n = buf_.size() - i;
      if (unit_ == 1) {
        const void* hit = std::memchr(buf_.data() + i, static_cast<int>(c), n);
        if (hit != nullptr) {
          *at = start_ + static_cast<uint64_t>(static_cast<const char*>(hit) - buf_.data());
          return Status::OK();
        }
        off = start_ + buf_.size();
      } else {
        size_t j = i;
        for (; j + 2 <= buf_.size(); j += 2) {
          if (At(j) == c) {
            *at = start_ + j;
            return Status::OK();
          }
        }
        off = start_ + j;
      }
    }
    *at = end();
    return Status::OK();
  }

 private:
  uint32_t At(size_t i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + i);
    if (unit_ == 1) return p[0];
    return little_ ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
  }

  Status Fill(uint64_t off) {
    const size_t want = fills_++ == 0 ? (16 << 10) : (256 << 10);
    const uint64_t left = end() > off ? end() - off : 0;
    buf_.resize(static_cast<size_t>(std::min<uint64_t>(want, left)));
    start_ = off;
    size_t got = 0;
    Status s = file_.ReadAt(off, buf_.data(), buf_.size(), &got);
    buf_.resize(got);
    return s;
  }

  const InputFile& file_;
  const size_t unit_;
  const bool little_;
  std::string buf_;
  uint64_t start_ = 0;
  int fills_ = 0;
};

}  // namespace

void SetPieceBytesForTesting(size_t bytes) { g_piece_bytes.store(bytes); }

std::string RecordLimitText() {
  const uint64_t n = MaxRecordBytes();
  return n >= (uint64_t{1} << 20) ? std::to_string(n >> 20) + " MB" : std::to_string(n) + " bytes";
}

size_t PieceBytes() {
  const size_t n = g_piece_bytes.load(std::memory_order_relaxed);
  return n == 0 ? kDefaultPieceBytes : n;
}

Status LineReader::OpenFile(const std::string& path, size_t head_bytes) {
  Status s = InputFile::Open(path, &file_);
  if (!s.ok()) return s;
  std::string raw;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(file_.size(), head_bytes + 16));
  s = file_.ReadExact(0, want, &raw);
  if (!s.ok()) return s;
  size_t bom = 0;
  encoding_ = DetectEncoding(raw, &bom);
  data_start_ = bom;
  pos_ = bom;
  if (encoding_ == Encoding::kUtf8) {
    head_ = raw.substr(bom);
  } else {
    bool cut = false;
    AppendUtf16AsUtf8(raw.data() + bom, raw.size() - bom, encoding_ == Encoding::kUtf16Le,
                      raw.size() == file_.size(), &head_, &cut);
  }
  eol_ = LineEndOf(head_);
  return Status::OK();
}

Status LineReader::FindCut(uint64_t target, uint64_t* cut) const {
  Probe probe(file_, encoding_);
  const uint64_t unit = UnitBytes(encoding_);
  const uint64_t end = probe.end();
  // Start at the unit before the target: when it ends a line, the target starts one.
  uint64_t from = target - unit;
  bool after_er = false;
  for (;;) {
    uint64_t e = 0;
    Status s = probe.Find(from, static_cast<unsigned char>(eol_), &e);
    if (!s.ok()) return s;
    uint64_t start = e + unit;
    if (start < end && eol_ == '\r') {  // CR LF in a file of CR line ends: one line end
      uint32_t u = 0;
      s = probe.Get(start, &u);
      if (!s.ok()) return s;
      if (u == '\n') start += unit;
    }
    if (start >= end) {
      *cut = end;
      return Status::OK();
    }
    if (rule_ == CutRule::kAnyLine || after_er) {
      *cut = start;
      return Status::OK();
    }
    // The first units of the line, read as the parser reads a tag line: a tag ends at a blank,
    // a tab or the line's end (in a file of LF line ends, a CR right before the LF, or a CR at
    // the very end).
    uint32_t head[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && start + i * unit < end; ++i) {
      s = probe.Get(start + i * unit, &head[i]);
      if (!s.ok()) return s;
    }
    const bool third_is_end = start + 2 * unit >= end;
    const bool fourth_is_end = start + 3 * unit >= end;
    const bool tag_ends = third_is_end || head[2] == ' ' || head[2] == '\t' ||
                          head[2] == static_cast<unsigned char>(eol_) ||
                          (eol_ == '\n' && head[2] == '\r' && (fourth_is_end || head[3] == '\n'));
    if (head[0] == 'P' && head[1] == 'T' && tag_ends) {
      *cut = start;
      return Status::OK();
    }
    after_er = head[0] == 'E' && head[1] == 'R' && tag_ends;
    if (start - target > MaxRecordBytes()) {
      return InputError(file_.path(),
                        "no record ends within " + RecordLimitText() + " after byte " +
                            std::to_string(target) +
                            ": not an export kebo-prep can read, or a record of that length",
                        kGenCorruption);
    }
    from = start;
  }
}

Status LineReader::NextPiece(Piece* piece, bool* got) {
  const uint64_t end = file_.size();
  if (pos_ >= end) {
    *got = false;
    return Status::OK();
  }
  const uint64_t unit = UnitBytes(encoding_);
  uint64_t target = pos_ + std::max<uint64_t>(PieceBytes(), unit);
  target -= (target - data_start_) % unit;
  uint64_t cut = end;
  if (target < end) {
    Status s = FindCut(target, &cut);
    if (!s.ok()) return s;
    if (rule_ == CutRule::kAnyLine && cut - target > MaxRecordBytes()) {
      return InputError(
          file_.path(),
          "a line longer than " + RecordLimitText() + " after byte " + std::to_string(target),
          kGenCorruption);
    }
  }
  piece->bytes.clear();  // read by Load()
  piece->warnings.clear();
  piece->offset = pos_;
  piece->input_bytes = cut - pos_;
  piece->last = cut == end;
  pos_ = cut;
  *got = true;
  return Status::OK();
}

Status LineReader::Load(Piece* piece) const {
  const size_t n = static_cast<size_t>(piece->input_bytes);
  if (encoding_ == Encoding::kUtf8) return file_.ReadExact(piece->offset, n, &piece->bytes);
  thread_local std::string raw;
  Status s = file_.ReadExact(piece->offset, n, &raw);
  if (!s.ok()) return s;
  piece->bytes.clear();
  bool cut = false;
  AppendUtf16AsUtf8(raw.data(), raw.size(), encoding_ == Encoding::kUtf16Le, true, &piece->bytes,
                    &cut);
  if (raw.capacity() > (size_t{8} << 20)) std::string().swap(raw);
  if (cut) {
    // Only the input's end can cut a character: pieces end after a line end.
    LineCursor lines(piece->bytes, eol_);
    std::string_view line;
    bool terminated = false;
    uint64_t count = 0;
    while (lines.Next(&line, &terminated)) ++count;
    piece->warnings.push_back(
        {{0, std::max<uint64_t>(count, 1)},
         "the file ends inside a UTF-16 character (cut short?); that character is read as "
         "U+FFFD"});
  }
  return Status::OK();
}

}  // namespace kebo::prep
