#include "tables/dbf_table.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "tables/numeric.h"

namespace kebo::tables {

namespace {

// Largest window, and the window read for a jump (a move that does not continue a scan).
constexpr size_t kWindowBytes = size_t{1} << 20;
// How far past the window a read may land and still count as going on forward.
constexpr size_t kNearBytes = size_t{64} << 10;

int g_test_year = 0, g_test_month = 0, g_test_day = 0;

void Today(int* year, int* month, int* day) {
  if (g_test_year != 0) {
    *year = g_test_year;
    *month = g_test_month;
    *day = g_test_day;
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  *year = tm.tm_year + 1900;
  *month = tm.tm_mon + 1;
  *day = tm.tm_mday;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Completes a record of the table driver.
Status DriverError(Status s, int gencode, int subcode, bool retry, bool dflt) {
  Attribute(s.error(), "DBFNTX", gencode, subcode, retry, dflt);
  return s;
}

Status DriverError(const std::string& filename, int gencode, int subcode, bool retry, bool dflt) {
  ErrorRecord e;
  e.filename = filename;
  return DriverError(Status(std::move(e)), gencode, subcode, retry, dflt);
}

Status FieldError(const FieldDef& field, int gencode, int subcode) {
  ErrorRecord e;
  e.operation = field.name;
  return DriverError(Status(std::move(e)), gencode, subcode, false, true);
}

// Cuts or blank-fills `bytes` into the `width` bytes at `dst`.
void StoreText(char* dst, size_t width, std::string_view bytes) {
  const size_t n = std::min(width, bytes.size());
  std::memcpy(dst, bytes.data(), n);
  std::memset(dst + n, ' ', width - n);
}

// Checks a field list against what the file format can describe and normalises it: names in
// upper case cut to 10 bytes, type letters in upper case, decimals only on numeric fields.
bool NormaliseFields(const std::vector<FieldDef>& in, std::vector<FieldDef>* out) {
  // A table without fields has records of the deletion flag alone, and its end byte would
  // then read back as one more record: refuse to make one.
  if (in.empty() || in.size() > kMaxFields) return false;
  uint64_t record_length = 1;
  out->clear();
  for (const FieldDef& f : in) {
    FieldDef d;
    d.name = f.name.substr(0, kFldNameMax);
    for (char& c : d.name) c = UpperAscii(c);
    d.type = UpperAscii(f.type);
    d.length = f.length;
    d.decimals = 0;
    if (f.length < 0) return false;
    switch (d.type) {
      case 'C':
        if (f.length > 0xFFFF) return false;
        break;
      case 'N':
      case 'F':
        if (f.length > 255 || f.decimals < 0 || f.decimals > 255) return false;
        d.decimals = f.decimals;
        break;
      case 'D':
      case 'L':
        if (f.length > 255) return false;
        break;
      default:  // memo fields would need a memo file, which is never created
        return false;
    }
    record_length += static_cast<uint64_t>(d.length);
    out->push_back(std::move(d));
  }
  return record_length <= kMaxRecordLength;
}

}  // namespace

std::string MemoFileName(const std::string& table_filename) {
  size_t slash = table_filename.find_last_of('/');
  size_t dot = table_filename.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return table_filename.substr(0, dot) + ".dbt";
  }
  return table_filename + ".dbt";
}

void DbfTable::SetTodayForTesting(int year, int month, int day) {
  g_test_year = year;
  g_test_month = month;
  g_test_day = day;
}

DbfTable::~DbfTable() { Close(); }

void DbfTable::SetupLayout() {
  offsets_ = FieldOffsets(fields_);
  blank_.assign(record_length_, ' ');
  win_capacity_ = static_cast<uint32_t>(std::max<size_t>(1, kWindowBytes / record_length_));
  win_ = IoBuffer(static_cast<size_t>(win_capacity_) * record_length_, IoBuffer::kHuge);
  win_first_ = win_count_ = win_span_ = 0;
  dirty_lo_ = dirty_hi_ = 0;
}

Status DbfTable::ReadError(Status s) const {
  s.error().filename = filename_;
  return DriverError(std::move(s), kGenRead, 1010, false, true);
}

Status DbfTable::WriteError(Status s) const {
  s.error().filename = filename_;
  return DriverError(std::move(s), kGenWrite, 1011, false, false);
}

// ---- Open and create ------------------------------------------------------------------------

Status ReadTableLayout(const File& file, const std::string& filename, TableLayout* out) {
  *out = TableLayout();
  size_t got = 0;
  Status s = file.ReadAt(0, out->header, kHeaderSize, &got);
  if (s.ok() && got < kHeaderSize) s = Status(ErrorRecord{});
  if (!s.ok()) {
    s.error().filename = filename;
    return DriverError(std::move(s), kGenRead, 1010, true, true);
  }
  HeaderInfo h;
  if (!DecodeHeader(out->header, &h) || h.header_length < kHeaderSize) {
    return DriverError(filename, kGenCorruption, 1012, true, true);
  }

  // The descriptors: as many as the header length leaves room for, up to the terminator.
  // The whole rest of the header is read, so the byte after the last slot can be checked.
  const size_t slots = DescriptorSlots(h.header_length);
  std::string area(h.header_length - kHeaderSize, '\0');
  s = file.ReadAt(kHeaderSize, area.data(), area.size(), &got);
  if (!s.ok()) {
    s.error().filename = filename;
    return DriverError(std::move(s), kGenRead, 1010, true, true);
  }
  std::string_view avail(area.data(), got);
  bool terminated = false;
  for (size_t k = 0; k < slots; ++k) {
    std::string_view d = k * kDescriptorSize < avail.size()
                             ? avail.substr(k * kDescriptorSize, kDescriptorSize)
                             : std::string_view();
    FieldDef f;
    DescriptorKind kind = DecodeDescriptor(d, &f);
    if (kind == DescriptorKind::kEnd) {
      terminated = true;
      break;
    }
    if (kind == DescriptorKind::kShort) {
      return DriverError(filename, kGenCorruption, 1012, true, true);
    }
    if (kind == DescriptorKind::kBadType) {
      return DriverError(filename, kGenCorruption, 1012, false, true);
    }
    out->fields.push_back(std::move(f));
  }
  // When every slot held a descriptor and the header has room after them, the next byte must
  // be the terminator. Otherwise the header length does not match the descriptors (it may cut
  // one off, so that the records would start inside the descriptor area and every field be
  // read from the wrong bytes), or the header is cut before its end.
  const size_t after = slots * kDescriptorSize;
  if (!terminated && after < area.size() &&
      (after >= avail.size() || avail[after] != kHeaderTerminator)) {
    return DriverError(filename, kGenCorruption, 1012, true, true);
  }
  // Records shorter than their fields would make every field access run past the record.
  if (h.record_length < RecordLength(out->fields)) {
    return DriverError(filename, kGenCorruption, 1012, true, true);
  }
  out->header_length = h.header_length;
  out->record_length = h.record_length;
  out->has_memo = h.has_memo;
  return Status::OK();
}

Status DbfTable::Open(const std::string& filename, std::unique_ptr<DbfTable>* out) {
  std::unique_ptr<DbfTable> t(new DbfTable());
  t->filename_ = filename;
  Status s = File::OpenExclusive(filename, &t->file_);
  if (!s.ok()) return DriverError(std::move(s), kGenOpen, 1001, true, true);

  TableLayout layout;
  s = ReadTableLayout(t->file_, filename, &layout);
  if (!s.ok()) return s;
  std::memcpy(t->header_, layout.header, kHeaderSize);
  t->fields_ = std::move(layout.fields);
  t->header_length_ = layout.header_length;
  t->record_length_ = layout.record_length;

  if (layout.has_memo) {
    const std::string memo = MemoFileName(filename);
    s = File::OpenExclusive(memo, &t->memo_);
    if (!s.ok()) return DriverError(std::move(s), kGenOpen, 1002, true, true);
  }

  uint64_t size = 0;
  s = t->file_.Size(&size);
  if (!s.ok()) {
    s.error().filename = filename;
    return DriverError(std::move(s), kGenRead, 1010, true, true);
  }
  t->record_count_ = RecordCountFromSize(size, t->header_length_, t->record_length_);
  t->disk_count_ = t->record_count_;
  t->SetupLayout();
  s = t->GoTo(1);
  if (!s.ok()) return s;
  *out = std::move(t);
  return Status::OK();
}

Status DbfTable::Create(const std::string& filename, const std::vector<FieldDef>& fields,
                        std::unique_ptr<DbfTable>* out) {
  std::unique_ptr<DbfTable> t(new DbfTable());
  t->filename_ = filename;
  if (!NormaliseFields(fields, &t->fields_)) {
    ErrorRecord e;
    e.operation = "DBCREATE";
    return DriverError(Status(std::move(e)), kGenArgument, 1014, false, true);
  }
  Status s = File::CreateExclusive(filename, &t->file_);
  if (!s.ok()) return DriverError(std::move(s), kGenCreate, 1004, true, true);

  int y, m, d;
  Today(&y, &m, &d);
  std::string head = EncodeTableHead(t->fields_, 0, y, m, d);
  head.push_back(kEofByte);
  s = t->file_.WriteAt(0, head.data(), head.size());
  if (!s.ok()) return t->WriteError(std::move(s));
  std::memcpy(t->header_, head.data(), kHeaderSize);
  t->header_length_ = HeaderLength(t->fields_.size());
  t->record_length_ = RecordLength(t->fields_);
  t->SetupLayout();
  t->record_count_ = t->disk_count_ = 0;
  t->recno_ = 1;
  *out = std::move(t);
  return Status::OK();
}

// ---- Fields ---------------------------------------------------------------------------------

int FindField(const std::vector<FieldDef>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i].name;
    if (f.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < f.size() && same; ++k) same = f[k] == UpperAscii(name[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

int DbfTable::FieldIndex(std::string_view name) const { return FindField(fields_, name); }

const char* DbfTable::CurrentRecord() const {
  if (eof()) return blank_.data();
  return win_.data() + static_cast<size_t>(recno_ - 1 - win_first_) * record_length_;
}

const char* DbfTable::RecordBytes() const { return CurrentRecord(); }

char* DbfTable::MutableCurrent() {
  if (eof()) return nullptr;
  changed_ = true;
  const uint32_t index = recno_ - 1;
  if (dirty_lo_ == dirty_hi_) {
    dirty_lo_ = index;
    dirty_hi_ = index + 1;
  } else {
    dirty_lo_ = std::min(dirty_lo_, index);
    dirty_hi_ = std::max(dirty_hi_, index + 1);
  }
  return WindowRecord(index);
}

std::string_view DbfTable::FieldBytes(int i) const {
  if (!ValidField(i)) return {};
  const auto k = static_cast<size_t>(i);
  return std::string_view(CurrentRecord() + offsets_[k], static_cast<size_t>(fields_[k].length));
}

Value DbfTable::GetValue(int i) const {
  if (!ValidField(i)) return Value();
  const FieldDef& f = fields_[static_cast<size_t>(i)];
  std::string_view bytes = FieldBytes(i);
  switch (f.type) {
    case 'N':
    case 'F':
      return ParseNumber(bytes, f.decimals);
    case 'D':
      return Value::Date(std::string(bytes));
    case 'L': {
      char c = bytes.empty() ? ' ' : bytes[0];
      return Value::Logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
    default:  // C, and M: the memo reference as it stands in the record
      return Value::Text(std::string(bytes));
  }
}

Status DbfTable::PutValue(int i, const Value& v) {
  if (!ValidField(i)) {
    ErrorRecord e;
    e.operation = "FIELDPUT";
    return DriverError(Status(std::move(e)), kGenBound, 0, false, false);
  }
  const FieldDef& f = fields_[static_cast<size_t>(i)];
  switch (f.type) {
    case 'C':
      if (!v.is_text()) return FieldError(f, kGenDataType, 1020);
      PutFieldBytes(i, v.text());
      return Status::OK();
    case 'N':
    case 'F': {
      if (!v.is_number()) return FieldError(f, kGenDataType, 1020);
      bool overflow = false;
      std::string text = FormatNumber(v, f.length, f.decimals, &overflow);
      PutFieldBytes(i, text);
      if (overflow) return FieldError(f, kGenDataWidth, 1021);
      return Status::OK();
    }
    case 'D':
      if (!v.is_date()) return FieldError(f, kGenDataType, 1020);
      PutFieldBytes(i, v.text());
      return Status::OK();
    case 'L':
      if (!v.is_logical()) return FieldError(f, kGenDataType, 1020);
      PutFieldBytes(i, v.logical() ? "T" : "F");
      return Status::OK();
    default:
      return FieldError(f, kGenDataType, 1020);
  }
}

void DbfTable::PutFieldBytes(int i, std::string_view bytes) {
  char* dst = MutableFieldBytes(i);
  if (dst) StoreText(dst, static_cast<size_t>(fields_[static_cast<size_t>(i)].length), bytes);
}

char* DbfTable::MutableFieldBytes(int i) {
  if (!ValidField(i)) return nullptr;
  char* rec = MutableCurrent();
  return rec ? rec + offsets_[static_cast<size_t>(i)] : nullptr;
}

bool DbfTable::deleted() const { return !eof() && CurrentRecord()[0] == kDeletedFlag; }

void DbfTable::SetDeleted(bool deleted) {
  if (char* rec = MutableCurrent()) rec[0] = deleted ? kDeletedFlag : kLiveFlag;
}

// ---- Moving, appending, writing -------------------------------------------------------------

Status DbfTable::Flush() {
  if (dirty_lo_ == dirty_hi_) return Status::OK();
  const size_t n = static_cast<size_t>(dirty_hi_ - dirty_lo_) * record_length_;
  Status s = file_.WriteAt(RecordOffset(dirty_lo_), WindowRecord(dirty_lo_), n);
  if (!s.ok()) return WriteError(std::move(s));
  disk_count_ = std::max(disk_count_, dirty_hi_);
  dirty_lo_ = dirty_hi_ = 0;
  return Status::OK();
}

// Reads the window starting at record `index` (nothing is pending, index < record_count_).
Status DbfTable::LoadWindow(uint32_t index) {
  // A jump reads just the record it lands on (a walk in the order of an index over shuffled
  // records jumps at every step, and reading more would copy bytes nobody uses); a scan that
  // goes on forward from there, or skips ahead only a little (a few records a step), doubles
  // its window each time.
  const uint32_t jump = 1;
  const uint32_t near = static_cast<uint32_t>(std::max<size_t>(1, kNearBytes / record_length_));
  const uint32_t end = win_first_ + win_count_;
  const bool forward = win_count_ > 0 && index >= end && index - end <= near;
  win_span_ = forward ? std::min(win_capacity_, std::max(win_span_, jump) * 2)
                      : std::min(win_capacity_, jump);
  uint32_t n = std::min(win_span_, record_count_ - index);
  // A table that fits in the window is read whole, so look-ups that jump around a small list
  // cost no read after the first.
  if (record_count_ <= win_capacity_) {
    index = 0;
    n = record_count_;
    win_span_ = win_capacity_;
  }
  win_first_ = index;
  win_count_ = 0;
  size_t got = 0;
  Status s =
      file_.ReadAt(RecordOffset(index), win_.data(), static_cast<size_t>(n) * record_length_, &got);
  if (!s.ok()) return ReadError(std::move(s));
  // Fewer bytes than the file size promised: the file was cut behind our back.
  win_count_ = static_cast<uint32_t>(got / record_length_);
  if (win_count_ == 0) return ReadError(Status(ErrorRecord{}));
  return Status::OK();
}

Status DbfTable::GoTo(uint32_t recno) {
  if (!file_.is_open()) {
    recno_ = record_count_ + 1;
    return Status::OK();
  }
  if (recno < 1 || recno > record_count_) {
    recno_ = record_count_ + 1;
    return Flush();
  }
  const uint32_t index = recno - 1;
  if (InWindow(index)) {
    recno_ = recno;
    return Status::OK();
  }
  Status s = Flush();
  if (!s.ok()) {
    // The unwritten records stay in the window; closing tries them again.
    recno_ = record_count_ + 1;
    return s;
  }
  s = LoadWindow(index);
  if (!s.ok()) {
    recno_ = record_count_ + 1;
    return s;
  }
  recno_ = recno;
  return Status::OK();
}

Status DbfTable::ReadRecords(uint32_t first, uint32_t n, char* out) const {
  if (n == 0) return Status::OK();
  if (!file_.is_open() || first >= record_count_ || n > record_count_ - first) {
    return ReadError(Status(ErrorRecord{}));
  }
  // Records past those on disk can only be in the window.
  const uint32_t on_disk = first < disk_count_ ? std::min(n, disk_count_ - first) : 0;
  size_t got = 0;
  if (on_disk > 0) {
    Status s = file_.ReadAt(RecordOffset(first), out, size_t{on_disk} * record_length_, &got);
    if (!s.ok()) return ReadError(std::move(s));
  }
  const uint32_t read = static_cast<uint32_t>(got / record_length_);
  // The window holds the current bytes of its records.
  const uint32_t lo = std::max(first, win_first_);
  const uint32_t hi = std::min(first + n, win_first_ + win_count_);
  if (lo < hi) {
    std::memcpy(out + static_cast<size_t>(lo - first) * record_length_,
                win_.data() + static_cast<size_t>(lo - win_first_) * record_length_,
                static_cast<size_t>(hi - lo) * record_length_);
  }
  // Every record must have come from the one or the other.
  const uint32_t covered_to =
      (lo < hi && lo <= first + read) ? std::max(first + read, hi) : first + read;
  if (covered_to < first + n) return ReadError(Status(ErrorRecord{}));
  return Status::OK();
}

Status DbfTable::Append() {
  if (!file_.is_open()) return WriteError(Status(ErrorRecord{}));
  // Record numbers must stay below 2^32 - 1 so that end of file has one.
  if (record_count_ >= 0xFFFFFFFEu) return WriteError(Status(ErrorRecord{}));
  const uint32_t index = record_count_;
  const bool extends = win_first_ + win_count_ == index && win_count_ < win_capacity_;
  if (!extends) {
    Status s = Flush();
    if (!s.ok()) {
      recno_ = record_count_ + 1;
      return s;
    }
    win_first_ = index;
    win_count_ = 0;
  }
  std::memset(WindowRecord(index), ' ', record_length_);
  ++win_count_;
  ++record_count_;
  appended_ = true;
  recno_ = index + 1;
  MutableCurrent();
  return Status::OK();
}

Status DbfTable::WriteHeaderAndEnd() {
  int y, m, d;
  Today(&y, &m, &d);
  char fresh[kHeaderSize];
  EncodeHeader(record_count_, 0, 0, y, m, d, fresh);
  // Only the date and the count change; the rest of the header stays as it was read.
  std::memcpy(header_ + kHdrYear, fresh + kHdrYear, 3);
  std::memcpy(header_ + kHdrRecordCount, fresh + kHdrRecordCount, 4);
  Status s = file_.WriteAt(0, header_, kHeaderSize);
  if (s.ok()) s = file_.WriteAt(RecordOffset(record_count_), &kEofByte, 1);
  if (s.ok()) s = file_.Truncate(RecordOffset(record_count_) + 1);
  if (!s.ok()) return WriteError(std::move(s));
  return Status::OK();
}

Status DbfTable::Pack() {
  if (!file_.is_open()) return Status::OK();
  Status s = Flush();
  if (!s.ok()) {
    recno_ = record_count_ + 1;
    return s;
  }
  // The window buffer carries the records through; its content is given up.
  win_count_ = 0;
  recno_ = record_count_ + 1;
  uint32_t kept_total = 0;
  bool moved = false;
  for (uint32_t in = 0; in < record_count_;) {
    const uint32_t n = std::min(win_capacity_, record_count_ - in);
    const size_t bytes = static_cast<size_t>(n) * record_length_;
    size_t got = 0;
    s = file_.ReadAt(RecordOffset(in), win_.data(), bytes, &got);
    if (s.ok() && got < bytes) s = Status(ErrorRecord{});
    if (!s.ok()) return ReadError(std::move(s));
    uint32_t kept = 0;
    for (uint32_t j = 0; j < n; ++j) {
      char* rec = win_.data() + static_cast<size_t>(j) * record_length_;
      if (rec[0] == kDeletedFlag) {
        moved = true;
        continue;
      }
      if (kept != j)
        std::memmove(win_.data() + static_cast<size_t>(kept) * record_length_, rec, record_length_);
      ++kept;
    }
    // Until the first deleted record everything stays where it is.
    if (moved && kept > 0) {
      s = file_.WriteAt(RecordOffset(kept_total), win_.data(),
                        static_cast<size_t>(kept) * record_length_);
      if (!s.ok()) return WriteError(std::move(s));
    }
    kept_total += kept;
    in += n;
  }
  if (kept_total != record_count_) {
    record_count_ = disk_count_ = kept_total;
    s = WriteHeaderAndEnd();
    if (!s.ok()) return s;
    appended_ = false;
  }
  return GoTo(1);
}

// After a failed write of appended records: the file is left a table of the records that did
// reach the disk in full, counted in the header and followed by the end byte, so a reader that
// trusts the stored count loses none of them and none is half there. Writes at the front of
// the file usually still succeed when a write past a size limit or into a full disk did not;
// when the end byte cannot be written either, the file ends after the last whole record.
void DbfTable::KeepWrittenRecords() {
  uint64_t size = 0;
  if (!file_.Size(&size).ok()) return;
  uint32_t whole = RecordCountFromSize(size, header_length_, record_length_);
  whole = std::max(disk_count_, std::min(record_count_, whole));
  int y, m, d;
  Today(&y, &m, &d);
  char fresh[kHeaderSize];
  EncodeHeader(whole, 0, 0, y, m, d, fresh);
  std::memcpy(header_ + kHdrYear, fresh + kHdrYear, 3);
  std::memcpy(header_ + kHdrRecordCount, fresh + kHdrRecordCount, 4);
  if (!file_.WriteAt(0, header_, kHeaderSize).ok()) return;
  if (file_.WriteAt(RecordOffset(whole), &kEofByte, 1).ok()) {
    (void)file_.Truncate(RecordOffset(whole) + 1);
  } else {
    (void)file_.Truncate(RecordOffset(whole));
  }
}

Status DbfTable::Close() {
  if (!file_.is_open()) return Status::OK();
  Status s = Flush();
  if (s.ok() && appended_) {
    s = WriteHeaderAndEnd();
    if (s.ok()) appended_ = false;
  } else if (appended_) {
    KeepWrittenRecords();
  }
  memo_.Close();
  Status c = file_.Close();
  if (s.ok() && !c.ok()) s = WriteError(std::move(c));
  dirty_lo_ = dirty_hi_ = 0;
  win_count_ = 0;
  recno_ = record_count_ + 1;
  return s;
}

}  // namespace kebo::tables
