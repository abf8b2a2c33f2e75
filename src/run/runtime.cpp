/*
 * Carries out table and name commands against one shared runtime, so SetRuntime must run before
 * them. Commands act on the selected work area, and a failing status goes to Raise or
 * RunWithRetry, whose outcome decides whether the step is repeated or given up. COPYFILE_ may
 * leave a mark saying that it lowered a field and gathered index keys while copying. After
 * DBUSEAREA opens that copy, DBEVAL and then DBCREATEINDEX use up their parts of the mark and skip
 * the matching work if the table is still the untouched copy.
 */
#include "run/runtime.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/error.h"
#include "run/functions.h"
#include "run/parallel.h"
#include "tables/dbf_table.h"
#include "tables/file.h"
#include "tables/io_buffer.h"
#include "tables/ntx_builder.h"
#include "tables/ntx_reader.h"
#include "tables/table_copy.h"

namespace kebo {

namespace {

Runtime* g_runtime = nullptr;

// Records between two keyboard checks in the loops over tables.
constexpr uint32_t kCheckEvery = 4096;

// Changes ASCII letters alone, whatever the locale; other bytes pass through. Variable names go
// through here before Find and Set, so "label" and "LABEL" reach the same variable.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

// A dot counts only after the last slash: "a.b/c" has no extension, "a/b.c" has one.
bool HasExtension(std::string_view name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

std::string WithExtension(std::string_view name, std::string_view ext) {
  std::string out(name);
  if (!HasExtension(name)) out += ext;
  return out;
}

// The directory goes first, so that a dot in it cannot be taken for the extension: "a.b/c.d"
// becomes "c.d", then "c".
std::string BaseName(std::string_view name) {
  size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

// "Workarea not in use" for a table command on an empty area; allows no answer.
void RaiseNoTable(std::string_view operation) {
  ErrorRecord e;
  e.subsystem = "DBCMD";
  e.gencode = kGenNoTable;
  e.subcode = 2001;
  e.operation = std::string(operation);
  Raise(e);
}

// The answer is dropped: when Raise returns, the caller goes on with its next statement.
void RaiseStatus(Status s) {
  if (!s.ok()) Raise(s.error());
}

ErrorRecord NoVariable(std::string_view name) {
  ErrorRecord e;
  e.subsystem = "BASE";
  e.gencode = kGenNoVar;
  e.subcode = 1003;
  e.operation = Upper(name);
  e.can_retry = true;
  return e;
}

// Closes the table of one area: its pending record and, after appends, its header reach the
// disk. A write failure is raised (it allows no answer but Quit).
void CloseArea(WorkArea& area) {
  // Order, found flag and alias are reset before the table is looked at, so an area without a
  // table ends up equally blank.
  area.order.reset();
  area.found = false;
  area.alias.clear();
  if (!area.table) return;
  // The table leaves the area before Close, so the area is already empty if the failure is raised
  // and control does not come back here.
  std::unique_ptr<tables::DbfTable> table = std::move(area.table);
  RaiseStatus(table->Close());
}

// Moves the current table to a record number the controlling order delivered (0 = past the
// end).
void GoToRecno(tables::DbfTable& table, uint32_t recno) {
  // With 10 records, 0 becomes record 11, the position where eof() holds.
  RaiseStatus(table.GoTo(recno == 0 ? table.record_count() + 1 : recno));
}

}  // namespace

// These members are defaulted here because the header only forward-declares NtxBuilder, and
// destroying the unique_ptr to it needs the complete type.
Runtime::LoweredCopy::LoweredCopy() = default;
Runtime::LoweredCopy::~LoweredCopy() = default;
Runtime::LoweredCopy::LoweredCopy(LoweredCopy&&) noexcept = default;
Runtime::LoweredCopy& Runtime::LoweredCopy::operator=(LoweredCopy&&) noexcept = default;

// Defaulted here for the same reason: the work areas own a DbfTable and an NtxReader, both
// incomplete in the header.
Runtime::Runtime() = default;
Runtime::~Runtime() = default;

// The pointer is borrowed: the caller owns the runtime and must keep it alive while operations
// run.
void SetRuntime(Runtime* rt) { g_runtime = rt; }
Runtime& RT() { return *g_runtime; }

// ---- Names ----------------------------------------------------------------------------------

Value NAME(std::string_view name) {
  // A field hides a memory variable of the same name. Each try looks up the area, the field and
  // the variable afresh, so whatever the handler opened or assigned before answering Retry is
  // seen.
  Runtime& rt = RT();
  int tries = 0;
  for (;;) {
    WorkArea& area = rt.current();
    if (area.table) {
      int i = area.table->FieldIndex(name);
      if (i >= 0) return area.table->GetValue(i);
    }
    if (Value* v = rt.vars().Find(Upper(name))) return *v;
    ErrorRecord e = NoVariable(name);
    e.tries = tries;
    Response r = Raise(e);
    // The record is built anew on each round, so the count of tries is carried over by hand.
    tries = e.tries;
    if (r.answer == Answer::kSubstitute) return r.value;
    // An answer other than Substitute or Retry makes the name read as an empty Value.
    if (r.answer != Answer::kRetry) return Value();
  }
}

// A field of the same name is left alone, and NAME still prefers it: after assigning X while the
// current table has a field X, reading X gives the field.
void ASSIGN(std::string_view name, Value value) { RT().vars().Set(Upper(name), std::move(value)); }

void REPLACE(std::string_view field, const Value& value) {
  Runtime& rt = RT();
  int tries = 0;
  for (;;) {
    WorkArea& area = rt.current();
    // -1 stands both for an empty area and for a table without this field; either is raised as a
    // missing variable.
    int i = area.table ? area.table->FieldIndex(field) : -1;
    if (i >= 0) {
      Status s = area.table->PutValue(i, value);
      if (s.ok()) return;
      Response r = Raise(s.error());
      if (r.answer != Answer::kRetry) return;
      // Retry starts over from the field look-up, since the current table may have changed; any
      // other answer abandons the store.
      continue;
    }
    ErrorRecord e = NoVariable(field);
    e.tries = tries;
    Response r = Raise(e);
    tries = e.tries;
    if (r.answer != Answer::kRetry) return;
  }
}

// ---- Work areas and tables ------------------------------------------------------------------

void Replacer::operator()(const Value& value) {
  // The cached index belongs to the table it was looked up in, so another current table forces a
  // new look-up. A missing field is cached as -1, which sends the value to REPLACE and its error
  // handling.
  tables::DbfTable* table = RT().current().table.get();
  if (table != nullptr && table != table_) {
    table_ = table;
    index_ = table->FieldIndex(field_);
  }
  if (table != nullptr && index_ >= 0 && table->PutValue(index_, value).ok()) return;
  REPLACE(field_, value);
}

void DBSELECTAREA(int area) {
  // Numbers outside 1 to kWorkAreas leave the selection as it was. Slot 0 of the array exists but
  // is not selectable here, so area numbers index it directly.
  if (area >= 1 && area <= kWorkAreas) RT().select(area);
}

void DBUSEAREA(std::string_view name) {
  RoutineFrame frame("DBUSEAREA");
  WorkArea& area = RT().current();
  // The old table is closed before the new one is opened, so its pending data is written first
  // even when both names mean the same file. If the open is then given up, the area stays empty.
  CloseArea(area);
  std::string filename = WithExtension(name, ".dbf");
  std::unique_ptr<tables::DbfTable> table;
  if (!RunWithRetry([&] { return tables::DbfTable::Open(filename, &table); })) return;
  area.table = std::move(table);
  // The alias comes from the bare name: "dir/data.dbf" gives "DATA".
  area.alias = Upper(BaseName(name));
}

Block LowerFieldBlock(std::string_view field) {
  std::string name(field);
  // The name is captured as a string of its own, because the block can outlive the view passed in.
  return Block{[name] { REPLACE(name, Lower(NAME(name))); }, name};
}

namespace {

// Whether `table` is the copy that COPYFILE_ last made, as it was written: the same file, the
// same size, not changed since it was opened.
bool IsUntouchedCopy(const tables::DbfTable& table, const Runtime::LoweredCopy& mark) {
  // The file names are compared as text, so the copy must have been made under the very name the
  // table was opened with, extension included.
  if (mark.filename.empty() || table.filename() != mark.filename || table.changed()) return false;
  uint64_t device = 0, inode = 0;
  table.Identity(&device, &inode);
  // The identity catches another file put in place under the same name. An inode of 0 counts as no
  // identity and rules out the shortcut.
  if (inode == 0 || device != mark.device || inode != mark.inode) return false;
  return table.record_count() ==
         tables::RecordCountFromSize(mark.size, table.header_length(), table.record_length());
}

// Whether field `field` of `table` is the one the copy lowered in every record; the mark of
// the lowering is used up here.
bool AlreadyLowered(tables::DbfTable& table, int field) {
  Runtime::LoweredCopy& mark = RT().lowered_copy();
  // The mark is taken before the tests, so a second DBEVAL runs its loop whatever the first one
  // found. The clear is needed because a moved-from string has no guaranteed content.
  const std::string lowered = std::move(mark.field);
  mark.field.clear();
  return !lowered.empty() && table.recno() == 1 && IsUntouchedCopy(table, mark) &&
         table.fields()[static_cast<size_t>(field)].name == lowered;
}

// The keys the copy gathered for field `field` (-1: none) of `table` at width `width`, or
// null; they are used up here either way.
std::unique_ptr<NtxBuilder> GatheredKeys(tables::DbfTable& table, int field, int width) {
  Runtime::LoweredCopy& mark = RT().lowered_copy();
  std::unique_ptr<NtxBuilder> keys = std::move(mark.keys);
  const std::string key_field = std::move(mark.key_field);
  mark.key_field.clear();
  if (!keys || field < 0 || !IsUntouchedCopy(table, mark)) return nullptr;
  if (table.fields()[static_cast<size_t>(field)].name != key_field) return nullptr;
  // Gathered keys fit only at the same width and with one key per record: keys of width 8 cannot
  // serve an index of width 10.
  if (keys->key_len() != width || keys->size() != table.record_count()) return nullptr;
  return keys;
}

}  // namespace

void DBEVAL(int line, const Block& block) {
  RoutineFrame frame("DBEVAL");
  WorkArea& area = RT().current();
  if (!area.table) return RaiseNoTable("DBEVAL");
  tables::DbfTable& table = *area.table;
  const int field = block.lowers_field.empty() ? -1 : table.FieldIndex(block.lowers_field);
  // Only character fields are lowered in place; other types, and blocks that name no field, go
  // through the block itself.
  const bool direct = field >= 0 && table.fields()[static_cast<size_t>(field)].type == 'C';
  const size_t width =
      direct ? static_cast<size_t>(table.fields()[static_cast<size_t>(field)].length) : 0;
  if (direct && AlreadyLowered(table, field)) {
    // The copy lowered the field in every record on the way: the loop would change nothing
    // and ends at end of file.
    RaiseStatus(table.GoTo(table.record_count() + 1));
    CheckInterrupts();
    return;
  }
  DBGOTOP();
  uint32_t n = 0;
  // The area is checked again on each round because the block may close or replace its table. The
  // reference `table` is used in the direct branch alone, where no block runs.
  while (area.table && !area.table->eof()) {
    if (direct) {
      // The same as reading the field, lowering it and storing it back at full width.
      LowerBytes(table.MutableFieldBytes(field), width);
    } else {
      // The frame covers just the evaluation, so a failure in DBSKIP below is not reported as part
      // of the block.
      RoutineFrame expr("(b)KEBO", line);
      block.eval();
    }
    if (++n % kCheckEvery == 0) CheckInterrupts();
    DBSKIP(1);
  }
}

namespace {

// Places the key of every record of `table` (field `field`, cut to `width`) into `builder`,
// the records read in blocks by a few threads. False when a read fails.
bool PlaceKeys(tables::DbfTable& table, int field, size_t width, NtxBuilder* builder) {
  const uint32_t count = table.record_count();
  const uint32_t rec_len = table.record_length();
  const size_t offset = static_cast<size_t>(table.FieldOffset(field));
  // The key stops at the index width or the field's end, whichever comes first: a 300-byte field
  // under width 256 gives its first 256 bytes.
  const size_t len = std::min(
      width, static_cast<size_t>(std::max(table.fields()[static_cast<size_t>(field)].length, 0)));
  constexpr size_t kBlockBytes = tables::IoBuffer::kSmall;
  // A record longer than the block size would give 0 records per block and a loop that never
  // advances, hence at least 1.
  const uint32_t block = std::max<uint32_t>(1, static_cast<uint32_t>(kBlockBytes / rec_len));
  const unsigned n = ThreadsFor(count, 65536);
  // All slots exist before the threads start, and each record has a slot of its own, so the
  // threads place keys without a lock.
  builder->PrepareSlots(count);
  std::atomic<bool> failed{false};
  // Rounded up so that the shares cover all records. With 5 records and 4 threads a share is 2,
  // giving 0-2, 2-4, 4-5 and an empty 5-5; the minimum with `count` keeps the last ones in range.
  // The 64-bit type keeps the products from overflowing.
  const uint64_t share = (uint64_t{count} + n - 1) / n;
  RunParallel(n, [&](unsigned i, const std::atomic<bool>& stop) {
    const uint64_t lo = std::min<uint64_t>(count, share * i);
    const uint64_t hi = std::min<uint64_t>(count, lo + share);
    tables::IoBuffer buf(static_cast<size_t>(block) * rec_len);
    // Both flags are looked at between blocks, so a failure in one thread ends the others early.
    for (uint64_t first = lo; first < hi && !stop && !failed;) {
      const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(block, hi - first));
      if (!table.ReadRecords(static_cast<uint32_t>(first), m, buf.data()).ok()) {
        failed = true;
        return;
      }
      for (uint32_t j = 0; j < m; ++j) {
        builder->Place(first + j, std::string_view(buf.data() + size_t{j} * rec_len + offset, len));
      }
      first += m;
      if (n == 1) CheckInterrupts();
    }
  });
  if (failed) {
    // Drops the partly filled slots, so that the caller can add the keys one by one to an empty
    // builder.
    builder->PrepareSlots(0);
    return false;
  }
  builder->Placed();
  return true;
}

}  // namespace

void DBCREATEINDEX(std::string_view name, std::string_view expression, int line,
                   std::string_view key, bool walked_next) {
  RoutineFrame outer("DBCREATEINDEX");
  RoutineFrame inner("ORDCREATE");
  WorkArea& area = RT().current();
  if (!area.table) return RaiseNoTable("DBCREATEINDEX");
  tables::DbfTable& table = *area.table;
  std::string filename = WithExtension(name, ".ntx");
  // The old order goes before the build starts, so if writing or opening the new file is given up,
  // the area is left in record order.
  area.order.reset();

  // The key is the whole value of a field; its width comes from the key on a blank record.
  const uint32_t count = table.record_count();
  // One past the last record reads as blank, which gives the key width even for an empty table.
  RaiseStatus(table.GoTo(count + 1));
  Value blank;
  {
    RoutineFrame expr("(b)KEBO", line);
    blank = NAME(key);
  }
  const int field = table.FieldIndex(key);
  auto key_bytes = [&](const Value& v, std::string* out) {
    // For a field the bytes come from the table's current record and `v` is ignored, so the table
    // must already stand on the right record.
    if (field >= 0) {
      out->assign(table.FieldBytes(field));
    } else if (v.is_text() || v.is_date()) {
      out->assign(v.text());
    } else if (v.is_logical()) {
      *out = std::string(1, v.logical() ? 'T' : 'F');
    } else if (v.is_number()) {
      out->assign(Str(v, 10, 0).text());
    } else {
      out->clear();
    }
  };
  std::string k;
  key_bytes(blank, &k);
  // Keys are 1 to 256 bytes wide: an empty blank value gives 1, a 300-byte one 256.
  const int width = std::clamp(static_cast<int>(k.size()), 1, 256);

  const bool direct = field >= 0 && table.fields()[static_cast<size_t>(field)].type == 'C';
  // Keys gathered by the copy this table is, as it was written, are the keys the scan reads.
  std::unique_ptr<NtxBuilder> built = GatheredKeys(table, direct ? field : -1, width);
  const bool gathered = built != nullptr;
  if (!built) built = std::make_unique<NtxBuilder>(width, std::string(expression));
  NtxBuilder& builder = *built;
  // Gathered keys come from a builder the copy made, so the expression to be stored is set here
  // for both kinds.
  builder.set_expression(std::string(expression));
  // A character field is read straight off the records, by several threads at once; a read
  // that fails sends the scan the record-by-record way, which meets it at its own place.
  const bool placed =
      gathered || (direct && PlaceKeys(table, field, static_cast<size_t>(width), &builder));
  if (!placed) builder.Reserve(count);
  // When the keys are already in place, the loop starts past its end: with 100 records, at 101.
  for (uint32_t recno = placed ? count + 1 : 1; recno <= count; ++recno) {
    RaiseStatus(table.GoTo(recno));
    if (direct) {
      std::string_view bytes = table.FieldBytes(field);
      builder.Add(bytes.substr(0, static_cast<size_t>(width)), recno);
    } else {
      Value v;
      {
        RoutineFrame expr("(b)KEBO", line);
        v = NAME(key);
      }
      key_bytes(v, &k);
      // Every key must have the index width, so shorter values are padded and longer ones cut: at
      // width 5, "ab" gets three blanks.
      k.resize(static_cast<size_t>(width), ' ');
      builder.Add(k, recno);
    }
    if (recno % kCheckEvery == 0) CheckInterrupts();
  }
  if (!RunWithRetry([&] { return builder.Finish(filename); })) {
    RaiseStatus(table.GoTo(1));
    return;
  }
  std::unique_ptr<NtxReader> reader;
  if (!RunWithRetry([&] { return NtxReader::Open(filename, &reader); })) {
    RaiseStatus(table.GoTo(1));
    return;
  }
  // The order the pass walks next keeps the entries it was written from.
  if (walked_next) reader->KeepBuiltOrder(std::move(built));
  // Frees the entries when the reader did not take them over; after the move above it does
  // nothing. `builder` refers to the same object and must not be used from here on.
  built.reset();
  area.order = std::move(reader);
  // Runs after the order is installed, so the table lands on the first key's record rather than on
  // record 1.
  DBGOTOP();
}

void DBGOTOP() {
  WorkArea& area = RT().current();
  if (!area.table) return RaiseNoTable("DBGOTOP");
  if (area.order) {
    uint32_t recno = 0;
    Status s = area.order->GoTop(&recno);
    if (!s.ok()) {
      Raise(s.error());
      // A failed read of the order counts as its end, so a loop over the table stops instead of
      // working on a stale record.
      recno = 0;
    }
    GoToRecno(*area.table, recno);
  } else {
    // In an empty table record 1 is already the position past the end.
    RaiseStatus(area.table->GoTo(1));
  }
}

void DBSKIP(int64_t n) {
  WorkArea& area = RT().current();
  if (!area.table) return RaiseNoTable("DBSKIP");
  // Steps one record at a time and stops at the end: from record 8 of 10, a skip of 5 passes 9 and
  // 10 and rests on 11. Zero or a negative count moves nothing.
  for (int64_t i = 0; i < n; ++i) {
    if (area.table->eof()) return;
    if (area.order) {
      uint32_t recno = 0;
      Status s = area.order->Next(&recno);
      if (!s.ok()) {
        Raise(s.error());
        recno = 0;
      }
      GoToRecno(*area.table, recno);
    } else {
      RaiseStatus(area.table->GoTo(area.table->recno() + 1));
    }
  }
}

bool EOF_() {
  WorkArea& area = RT().current();
  // An area without a table reports the end, so loops that test it finish.
  return !area.table || area.table->eof();
}

bool DBSEEK(const Value& key) {
  RoutineFrame frame("DBSEEK");
  WorkArea& area = RT().current();
  // Cleared first, so that FOUND() is false after the early returns too.
  area.found = false;
  if (!area.table) {
    RaiseNoTable("DBSEEK");
    return false;
  }
  if (!area.order) {
    ErrorRecord e;
    e.subsystem = "DBFNTX";
    e.gencode = kGenNoOrder;
    e.subcode = 1201;
    e.operation = "DBSEEK";
    e.can_default = true;
    Raise(e);
    return false;
  }
  uint32_t recno = 0;
  bool found = false;
  if (key.is_text() || key.is_date()) {
    Status s = area.order->Seek(key.text(), &found, &recno);
    if (!s.ok()) {
      Raise(s.error());
      found = false;
      recno = 0;
    }
  }
  // A value of another type matches no character key: the look-up fails.
  if (!found) recno = 0;
  // A miss arrives here as 0 and leaves the table past its last record, even if Seek stored a
  // record number.
  GoToRecno(*area.table, recno);
  area.found = found;
  return found;
}

bool FOUND() { return RT().current().found; }

void DBAPPEND() {
  RoutineFrame frame("DBAPPEND");
  WorkArea& area = RT().current();
  if (!area.table) return RaiseNoTable("DBAPPEND");
  // The result is not used: once a failed append is given up, the procedure simply continues.
  RunWithRetry([&] { return area.table->Append(); });
}

void DBDELETE() {
  WorkArea& area = RT().current();
  if (!area.table) return RaiseNoTable("DBDELETE");
  // Past the end there is no record to mark, so the command does nothing there.
  if (!area.table->eof()) area.table->SetDeleted(true);
}

void DBPACK_() {
  RoutineFrame frame("__DBPACK");
  WorkArea& area = RT().current();
  if (!area.table) return RaiseNoTable("__DBPACK");
  RaiseStatus(area.table->Pack());
}

void DBCLOSEALL() {
  RoutineFrame frame("DBCLOSEALL");
  Runtime& rt = RT();
  for (int n = 1; n <= kWorkAreas; ++n) CloseArea(rt.area(n));
  rt.select(1);
}

bool CloseAllQuietly() {
  if (g_runtime == nullptr) return true;
  bool ok = true;
  for (int n = 1; n <= kWorkAreas; ++n) {
    WorkArea& area = g_runtime->area(n);
    area.order.reset();
    if (area.table) {
      std::unique_ptr<tables::DbfTable> table = std::move(area.table);
      // Close stands on the left of the && so that it still runs for the remaining tables after
      // one has failed.
      ok = table->Close().ok() && ok;
    }
  }
  return ok;
}

void DBCREATE(std::string_view name, const std::vector<tables::FieldDef>& fields) {
  RoutineFrame frame("DBCREATE");
  WorkArea& area = RT().current();
  // As in DBUSEAREA, the area is emptied first and stays empty when the creation is given up.
  CloseArea(area);
  std::string filename = WithExtension(name, ".dbf");
  std::unique_ptr<tables::DbfTable> table;
  if (!RunWithRetry([&] { return tables::DbfTable::Create(filename, fields, &table); })) return;
  area.table = std::move(table);
  area.alias = Upper(BaseName(name));
}

namespace {

// The four fields of a definition table.
std::vector<tables::FieldDef> DefinitionFields() {
  // DBCREATE_ reads these columns back by the same names, so the two must change together.
  return {{"FIELD_NAME", 'C', 10, 0},
          {"FIELD_TYPE", 'C', 1, 0},
          {"FIELD_LEN", 'N', 3, 0},
          {"FIELD_DEC", 'N', 3, 0}};
}

// Reads one field of the current definition row by name (a missing field raises as a bare
// name would).
Value DefinitionValue(std::string_view field) { return NAME(field); }

// A value that is not a number counts as 0, and a fraction is cut off: 3.7 gives 3.
int64_t WholeNumber(const Value& v) {
  if (!v.is_number()) return 0;
  return v.is_integer() ? v.integer() : static_cast<int64_t>(v.number());
}

void RaiseBadDefinition() {
  ErrorRecord e;
  e.subsystem = "DBFNTX";
  e.gencode = kGenArgument;
  e.subcode = 1014;
  e.operation = "DBCREATE";
  e.can_default = true;
  Raise(e);
}

}  // namespace

void DBCREATE_(std::string_view name, std::string_view from) {
  RoutineFrame frame("__DBCREATE");
  WorkArea& area = RT().current();
  CloseArea(area);
  if (from.empty()) {
    DBCREATE(name, DefinitionFields());
    return;
  }

  DBUSEAREA(from);
  if (!area.table) return;
  area.alias.clear();
  struct Row {
    std::string name, type;
    int64_t len = 0, dec = 0;
  };
  // All rows are read into memory first, because the definition table and the new table take turns
  // in the same area.
  std::vector<Row> rows;
  RaiseStatus(area.table->GoTo(1));
  while (area.table && !area.table->eof()) {
    Row row;
    Value n = DefinitionValue("FIELD_NAME");
    Value t = DefinitionValue("FIELD_TYPE");
    row.name = n.is_text() ? n.text() : "";
    row.type = t.is_text() ? t.text() : "";
    row.len = WholeNumber(DefinitionValue("FIELD_LEN"));
    row.dec = WholeNumber(DefinitionValue("FIELD_DEC"));
    rows.push_back(std::move(row));
    RaiseStatus(area.table->GoTo(area.table->recno() + 1));
  }
  CloseArea(area);

  std::vector<tables::FieldDef> fields;
  for (Row& row : rows) {
    char type = row.type.empty() ? ' ' : row.type[0];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - ('a' - 'A'));
    if (type == 'C' && row.dec != 0) {
      // Long character fields keep the high part of their length in the decimals column: length 44
      // with decimals 1 means 44 + 256 = 300.
      row.len += 256 * row.dec;
      row.dec = 0;
    }
    int64_t len = std::max<int64_t>(row.len, 0);
    int64_t dec = std::max<int64_t>(row.dec, 0);
    // Name: leading white space skipped, trailing blanks removed, upper case, 10 characters.
    size_t start = row.name.find_first_not_of(" \t\r\n");
    std::string fname = start == std::string::npos ? "" : row.name.substr(start);
    TrimInPlace(fname);
    fname = Upper(fname).substr(0, 10);
    tables::FieldDef def{fname, type, static_cast<int>(len), 0};
    switch (type) {
      case 'C':
        // The limit applies to the combined length: length 0 with decimals 256 gives 65536 and is
        // refused.
        if (len > 0xFFFF) return RaiseBadDefinition();
        break;
      case 'N':
      case 'F':
        if (len > 255 || dec > 255) return RaiseBadDefinition();
        def.decimals = static_cast<int>(dec);
        break;
      case 'D':
        // Dates and logicals have a fixed width, whatever length the row states.
        def.length = 8;
        break;
      case 'L':
        def.length = 1;
        break;
      default:
        // One bad row abandons the whole creation. DBCREATE is reached after all rows have passed,
        // so no table is created from part of a definition.
        return RaiseBadDefinition();
    }
    fields.push_back(def);
  }
  DBCREATE(name, fields);
}

void COPYFILE_(std::string_view from, std::string_view to, std::string_view lowers_ahead,
               std::string_view keys_ahead) {
  RoutineFrame frame("__COPYFILE");
  std::string src(from), dst(to);
  Runtime::LoweredCopy& lowered = RT().lowered_copy();
  // The old mark is dropped before copying, so neither a plain copy nor a failed one leaves a mark
  // describing an earlier file.
  lowered = Runtime::LoweredCopy();
  if (lowers_ahead.empty()) {
    RunWithRetry([&] { return tables::CopyFile(src, dst); });
    return;
  }
  tables::CopiedTable copied;
  if (!RunWithRetry([&] {
        return tables::CopyTableRewritingField(src, dst, lowers_ahead, LowerField, &copied,
                                               keys_ahead);
      })) {
    return;
  }
  // If the copy did not rewrite the field, the mark stays empty and DBEVAL and DBCREATEINDEX do
  // their full work.
  if (copied.rewritten) {
    lowered.filename = dst;
    lowered.field = copied.field;
    lowered.size = copied.size;
    lowered.device = copied.device;
    lowered.inode = copied.inode;
    lowered.keys = std::move(copied.keys);
    lowered.key_field = copied.key_field;
    if (!copied.lengths.empty()) {
      // Kept apart from `field`, which DBEVAL empties, so the lengths still know their field
      // afterwards.
      lowered.measured_field = copied.field;
      lowered.lengths = std::move(copied.lengths);
      lowered.stamp = copied.stamp;
    }
  }
}

void MVCLEAR_() { RT().vars().ReleasePrivates(); }

void FERASE(std::string_view name) { tables::EraseFile(std::string(name)); }

}  // namespace kebo
