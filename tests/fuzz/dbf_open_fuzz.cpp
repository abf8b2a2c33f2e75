// Arbitrary bytes as a table file. A file the table layer refuses must end in one of its error
// records ("Read error" or "Corruption detected"), never a crash. A file it accepts must read
// back exactly the bytes it holds, field by field, without changing the file; and one record
// appended to it must survive closing and opening again, with every earlier record unchanged;
// a pack then leaves exactly the records not marked deleted, in their order.
//
// A memo file stands next to the table, so headers that declare one are read further.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "fuzz/fuzz_util.h"
#include "tables/dbf_format.h"
#include "tables/dbf_table.h"
#include "tables/numeric.h"

namespace {

using kebo::Status;
using kebo::Value;
using kebo::fuzz::AsView;
using kebo::fuzz::LoadLe;
using kebo::tables::DbfTable;
using kebo::tables::FieldDef;

constexpr const char* kTable = "t.dbf";

const kebo::fuzz::ScratchDir& Dir() {
  static const kebo::fuzz::ScratchDir* dir = [] {
    auto* d = new kebo::fuzz::ScratchDir();
    d->Write("t.dbt", "");
    return d;
  }();
  return *dir;
}

// A refusal is one of the table driver's own records, complete with its file name.
void CheckRefusal(const Status& s, const std::string& path) {
  const kebo::ErrorRecord& e = s.error();
  FUZZ_CHECK(e.subsystem == "DBFNTX", e.subsystem);
  FUZZ_CHECK((e.gencode == kebo::kGenRead && e.subcode == 1010) ||
                 (e.gencode == kebo::kGenCorruption && e.subcode == 1012),
             std::to_string(e.gencode) + "/" + std::to_string(e.subcode));
  FUZZ_CHECK(e.description == kebo::GenCodeText(e.gencode), e.description);
  FUZZ_CHECK(e.filename == path, e.filename);
  FUZZ_CHECK(e.can_default, "a refused open must let the run go on");
}

uint32_t CountFromSize(uint64_t size, uint32_t header_length, uint32_t record_length) {
  if (size <= header_length) return 0;
  return static_cast<uint32_t>((size - header_length) / record_length);
}

// The value read from field `f` must have the type its letter gives and, for text, exactly
// the field's bytes.
void CheckValue(const FieldDef& f, const Value& v, std::string_view bytes) {
  switch (f.type) {
    case 'C':
    case 'M':
      FUZZ_CHECK(v.is_text() && v.text() == bytes, f.name);
      break;
    case 'N':
    case 'F':
      FUZZ_CHECK(v.is_number(), f.name);
      if (f.decimals > 0) FUZZ_CHECK(!v.is_integer() && v.decimals() == f.decimals, f.name);
      break;
    case 'D':
      FUZZ_CHECK(v.is_date() && v.text() == bytes, f.name);
      break;
    case 'L':
      FUZZ_CHECK(v.is_logical(), f.name);
      break;
    default:
      FUZZ_CHECK(false, "unexpected field type");
  }
}

// What PutValue of `v` must leave in a field of `width` bytes.
std::string Padded(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// A value of the field's own type, and the bytes storing it must leave in the field.
Value ValueFor(const FieldDef& f, std::string* expect) {
  const auto width = static_cast<size_t>(f.length);
  switch (f.type) {
    case 'C':
      *expect = Padded("Kebo fuzz", width);
      return Value::Text("Kebo fuzz");
    case 'N':
    case 'F': {
      Value v = Value::Double(-12.5, 1);
      bool overflow = false;
      *expect = kebo::tables::FormatNumber(v, f.length, f.decimals, &overflow);
      return v;
    }
    case 'D':
      *expect = Padded("20240131", width);
      return Value::Date("20240131");
    case 'L':
      *expect = Padded("T", width);
      return Value::Logical(true);
    default:  // memo: refused, the appended blank stays
      *expect = std::string(width, ' ');
      return Value::Text("memo");
  }
}

// Opens, scans every record reading every field, closes; the file must not change.
void ReadWhole(std::unique_ptr<DbfTable> t, std::string_view data) {
  const uint32_t hl = static_cast<uint32_t>(LoadLe(data, kebo::tables::kHdrHeaderLength, 2));
  const uint32_t rl = static_cast<uint32_t>(LoadLe(data, kebo::tables::kHdrRecordLength, 2));
  FUZZ_CHECK(t->header_length() == hl && t->record_length() == rl, "lengths as stored");
  const std::vector<FieldDef>& fields = t->fields();
  FUZZ_CHECK(fields.size() <= kebo::tables::DescriptorSlots(hl), "fields beyond the header");
  FUZZ_CHECK(rl >= kebo::tables::RecordLength(fields), "record shorter than its fields");
  const uint32_t count = CountFromSize(data.size(), hl, rl);
  FUZZ_CHECK(t->record_count() == count, "record count from the file size");
  FUZZ_CHECK(t->recno() == 1 && t->eof() == (count == 0), "positioned on the first record");

  for (uint32_t r = 1; r <= count; ++r) {
    if (r > 1) FUZZ_CHECK(t->GoTo(r).ok(), "moving to a record inside the file");
    FUZZ_CHECK(t->recno() == r && !t->eof(), "record pointer");
    const size_t at = hl + static_cast<size_t>(r - 1) * rl;
    FUZZ_CHECK(std::string_view(t->RecordBytes(), rl) == data.substr(at, rl), "record bytes");
    FUZZ_CHECK(t->deleted() == (data[at] == '*'), "deletion flag");
    for (size_t i = 0; i < fields.size(); ++i) {
      const int fi = static_cast<int>(i);
      std::string_view bytes = t->FieldBytes(fi);
      FUZZ_CHECK(bytes == data.substr(at + static_cast<size_t>(t->FieldOffset(fi)),
                                      static_cast<size_t>(fields[i].length)),
                 "field bytes of " + fields[i].name);
      CheckValue(fields[i], t->GetValue(fi), bytes);
    }
  }
  FUZZ_CHECK(t->GoTo(count + 1).ok() && t->eof(), "end of file");
  for (size_t i = 0; i < fields.size(); ++i) {
    const int fi = static_cast<int>(i);
    FUZZ_CHECK(t->FieldBytes(fi) == std::string(static_cast<size_t>(fields[i].length), ' '),
               "blank fields at end of file");
    CheckValue(fields[i], t->GetValue(fi), t->FieldBytes(fi));
  }
  FUZZ_CHECK(t->Close().ok(), "closing an unchanged table");
  FUZZ_CHECK(Dir().Read(kTable) == data, "reading changed the file");
}

// Appends one record holding a value in every field, closes, opens again and reads it back.
void AppendAndReopen(const std::string& path, std::string_view data) {
  std::unique_ptr<DbfTable> t;
  FUZZ_CHECK(DbfTable::Open(path, &t).ok(), "open for the append");
  const uint32_t hl = t->header_length();
  const uint32_t rl = t->record_length();
  const uint32_t before = t->record_count();
  const std::vector<FieldDef> fields = t->fields();
  FUZZ_CHECK(t->Append().ok(), "append");
  std::vector<std::string> expect(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const int fi = static_cast<int>(i);
    Status s = t->PutValue(fi, ValueFor(fields[i], &expect[i]));
    if (!s.ok()) {
      const int code = s.error().gencode;
      FUZZ_CHECK(code == kebo::kGenDataWidth || code == kebo::kGenDataType,
                 "store refused with " + std::to_string(code));
    }
  }
  FUZZ_CHECK(t->Close().ok(), "close after the append");

  const std::string after = Dir().Read(kTable);
  FUZZ_CHECK(after.size() == hl + static_cast<uint64_t>(before + 1) * rl + 1,
             "file cut after the new end byte");
  FUZZ_CHECK(after.back() == kebo::tables::kEofByte, "end byte");
  // The header keeps everything but its date and count; earlier records stay as they were.
  const size_t kept = std::min<size_t>(data.size(), hl);
  FUZZ_CHECK(after[0] == data[0], "version byte");
  FUZZ_CHECK(after.compare(8, kept > 8 ? kept - 8 : 0, data, 8, kept > 8 ? kept - 8 : 0) == 0,
             "header after the count");
  FUZZ_CHECK(kebo::fuzz::LoadLe(after, kebo::tables::kHdrRecordCount, 4) == before + 1,
             "stored record count");
  const size_t old_records = static_cast<size_t>(before) * rl;
  if (old_records > 0) {
    FUZZ_CHECK(after.compare(hl, old_records, data, hl, old_records) == 0, "earlier records");
  }

  FUZZ_CHECK(DbfTable::Open(path, &t).ok(), "a table written by the layer must open");
  FUZZ_CHECK(t->record_count() == CountFromSize(after.size(), hl, rl), "count after append");
  FUZZ_CHECK(t->fields().size() == fields.size(), "fields after append");
  FUZZ_CHECK(t->GoTo(before + 1).ok() && t->recno() == before + 1, "the appended record");
  FUZZ_CHECK(t->RecordBytes()[0] == ' ', "appended record is live");
  for (size_t i = 0; i < fields.size(); ++i) {
    FUZZ_CHECK(t->FieldBytes(static_cast<int>(i)) == expect[i], "stored " + fields[i].name);
  }
  FUZZ_CHECK(t->Close().ok(), "close after reading back");
}

// Packs the table as the append left it: the records not marked deleted stay, in order; the
// header keeps all but its date and count; the file ends after them with the end byte.
void PackAndReopen(const std::string& path) {
  const std::string before = Dir().Read(kTable);
  std::unique_ptr<DbfTable> t;
  FUZZ_CHECK(DbfTable::Open(path, &t).ok(), "open for the pack");
  const uint32_t hl = t->header_length();
  const uint32_t rl = t->record_length();
  const uint32_t count = t->record_count();
  std::string kept;
  uint32_t kept_count = 0;
  for (uint32_t r = 0; r < count; ++r) {
    const size_t at = hl + static_cast<size_t>(r) * rl;
    if (before[at] == '*') continue;
    kept.append(before, at, rl);
    ++kept_count;
  }
  FUZZ_CHECK(t->Pack().ok(), "pack");
  FUZZ_CHECK(t->record_count() == kept_count, "records left by the pack");
  FUZZ_CHECK(kept_count == 0 ? t->eof() : t->recno() == 1, "pack positions on the first record");
  FUZZ_CHECK(t->Close().ok(), "close after the pack");

  const std::string after = Dir().Read(kTable);
  if (kept_count == count) {
    FUZZ_CHECK(after == before, "a pack that removes nothing changes nothing");
    return;
  }
  FUZZ_CHECK(after.size() == hl + kept.size() + 1, "file cut after the kept records");
  FUZZ_CHECK(after[0] == before[0] && after.compare(8, hl - 8, before, 8, hl - 8) == 0,
             "header after a pack");
  FUZZ_CHECK(LoadLe(after, kebo::tables::kHdrRecordCount, 4) == kept_count, "count after a pack");
  FUZZ_CHECK(after.compare(hl, kept.size(), kept) == 0, "kept records in order");
  FUZZ_CHECK(after.back() == kebo::tables::kEofByte, "end byte after a pack");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = AsView(data, size);
  const std::string path = Dir().Write(kTable, bytes);
  std::unique_ptr<DbfTable> t;
  Status s = DbfTable::Open(path, &t);
  if (!s.ok()) {
    CheckRefusal(s, path);
    return 0;
  }
  ReadWhole(std::move(t), bytes);
  AppendAndReopen(path, bytes);
  PackAndReopen(path);
  return 0;
}
