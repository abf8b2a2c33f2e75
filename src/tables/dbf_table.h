// One open .dbf table: its fields, the record pointer and the current record, with the
// moments at which records and the header reach the disk.
//
// Records live in a window: a buffer over a run of consecutive records, read with one pread
// and written back with one pwrite covering the changed ones. Changes and appended records
// reach the disk when the record pointer leaves the window, when the window is full, at end of
// file, at a pack and at close; what is on disk after Close() is exactly what a table that
// wrote every record as the pointer moved would hold. The window grows while the pointer moves
// forward record by record (a scan) and stays small for jumps (a walk in index order), so a
// table of any size is never held whole in memory.
//
// The header is written only at Create, at Close after appends and at a Pack that removed
// records; changing records in place rewrites only their bytes. Every failure is a Status whose
// record names the subsystem "DBFNTX":
//   1001 "Open error"          the table cannot be opened (OS code; held or denied: 32)
//   1002 "Open error"          the declared memo file cannot be opened (memo file name)
//   1004 "Create error"        the table cannot be created (OS code)
//   1010 "Read error"          the header, descriptors or records cannot be read (OS code)
//   1011 "Write error"         a write to the table fails (OS code; neither retry nor default)
//   1012 "Corruption detected" a bad version byte, a cut or inconsistent field description,
//                              an unknown type letter (the last with default only)
//   1014 "Argument error"      Create given a field list the file format cannot hold
//   1020 "Data type error"     a value of the wrong type for the field (field name; default)
//   1021 "Data width error"    a number too wide for its field (field name; default)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/io_buffer.h"

namespace kebo::tables {

// The memo file that belongs to a table file: its extension replaced by ".dbt" (or ".dbt"
// appended when it has none), in the table's directory. The table layer only checks that the
// file is there and holds it with the table; memo contents are never read or written.
std::string MemoFileName(const std::string& table_filename);

// What the header and descriptors of a table file say, checked as opening the table checks
// them: the raw header, the fields, where records start and how long they are.
struct TableLayout {
  char header[kHeaderSize] = {};
  std::vector<FieldDef> fields;
  uint32_t header_length = 0;
  uint32_t record_length = 1;
  bool has_memo = false;
};
// Reads and checks the layout of the table in `file` (named `filename` in failures) with the
// failures of opening it: DBFNTX 1010 for a read that fails or ends in the header, 1012 for a
// damaged header.
Status ReadTableLayout(const File& file, const std::string& filename, TableLayout* out);

// Index of the field named `name` in any case (names are held in upper case), or -1.
int FindField(const std::vector<FieldDef>& fields, std::string_view name);

class DbfTable {
 public:
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Opens an existing table for reading and writing, held exclusively, positioned on record 1
  // (at end of file when it has none). The record count comes from the file size.
  static Status Open(const std::string& filename, std::unique_ptr<DbfTable>* out);
  // Creates the table anew (replacing a file of that name that nobody holds): header with
  // count 0 and today's date, descriptors, 0x0D 0x00, 0x1A. Stays open at end of file.
  static Status Create(const std::string& filename, const std::vector<FieldDef>& fields,
                       std::unique_ptr<DbfTable>* out);

  // The date written into headers from now on; (0, 0, 0) returns to the local calendar date.
  static void SetTodayForTesting(int year, int month, int day);

  const std::vector<FieldDef>& fields() const { return fields_; }
  // Index of the field named `name` in any case, or -1.
  int FieldIndex(std::string_view name) const;
  const std::string& filename() const { return filename_; }
  uint32_t record_length() const { return record_length_; }
  uint32_t header_length() const { return header_length_; }

  uint32_t record_count() const { return record_count_; }
  // 1-based; record_count() + 1 at end of file.
  uint32_t recno() const { return recno_; }
  bool eof() const { return recno_ > record_count_; }
  // Moves to record `recno` (1 to record_count()); any other number goes to end of file.
  // Pending changes of the window being left are written first. A failed write leaves the
  // pointer at end of file with the changes still pending (Close() tries them again).
  Status GoTo(uint32_t recno);

  // Copies records [first, first + n) (0-based, inside the table) into `out` as the table
  // holds them: the window's records as changed, the others as on disk. Moves nothing and
  // changes nothing, so several threads may read at once while nobody else uses the table.
  // A read that fails or comes up short is DBFNTX 1010.
  Status ReadRecords(uint32_t first, uint32_t n, char* out) const;

  // Adds a blank record (every byte 0x20) at the end and makes it current.
  Status Append();

  // The current record's bytes, deletion flag first; a blank record at end of file.
  const char* RecordBytes() const;
  // Offset of field `i` inside a record.
  int FieldOffset(int i) const { return static_cast<int>(offsets_[static_cast<size_t>(i)]); }
  // The raw bytes of field `i` of the current record (blanks of full width at end of file).
  std::string_view FieldBytes(int i) const;
  // Field `i` of the current record as a value: C and M text, N and F numbers (ParseNumber),
  // D a date, L a logical (T, t, Y, y true).
  Value GetValue(int i) const;
  // Stores `v` into field `i` of the current record: C and D cut or blank-filled, N and F
  // through FormatNumber (too wide: asterisks stored and 1021), L as T or F; a value of the
  // wrong type (and anything for a memo field) is refused with 1020 and the field keeps its
  // text. At end of file nothing is stored.
  Status PutValue(int i, const Value& v);
  // Replaces field `i`'s bytes, cut or blank-filled to the field width (no effect at eof).
  void PutFieldBytes(int i, std::string_view bytes);
  // Writable bytes of field `i` of the current record, marked as changed; nullptr at eof.
  char* MutableFieldBytes(int i);

  // Whether any record has been changed or added since the table was opened or created.
  bool changed() const { return changed_; }
  // The file's device and inode numbers (0 when they cannot be had).
  void Identity(uint64_t* device, uint64_t* inode) const { file_.Identity(device, inode); }
  bool Stamp(FileStamp* out) const { return file_.Stamp(out); }

  bool deleted() const;
  void SetDeleted(bool deleted);

  // Removes every record marked deleted, keeping the order of the others; when that changes
  // the count, rewrites the header (count, today) and cuts the file after a new 0x1A.
  // Positions on the first record.
  Status Pack();

  // Writes what is pending and, when records were appended since the table was opened or
  // created, the header (count, today) and the 0x1A after the last record, cutting the file
  // there. The table is closed afterwards even when a write failed; when appended records
  // could not all be written (a full disk, a size limit), the header then counts the whole
  // records that did reach the disk and the 0x1A follows the last of them. Closing twice is
  // harmless.
  Status Close();
  bool is_open() const { return file_.is_open(); }

 private:
  DbfTable() = default;

  uint64_t RecordOffset(uint32_t index) const {
    return header_length_ + static_cast<uint64_t>(index) * record_length_;
  }
  bool InWindow(uint32_t index) const {
    return index >= win_first_ && index - win_first_ < win_count_;
  }
  char* WindowRecord(uint32_t index) {
    return win_.data() + static_cast<size_t>(index - win_first_) * record_length_;
  }
  const char* CurrentRecord() const;
  char* MutableCurrent();  // marks the current record changed; nullptr at eof
  bool ValidField(int i) const { return i >= 0 && static_cast<size_t>(i) < fields_.size(); }
  void SetupLayout();
  Status Flush();
  Status LoadWindow(uint32_t index);
  Status WriteHeaderAndEnd();
  void KeepWrittenRecords();
  Status ReadError(Status s) const;
  Status WriteError(Status s) const;

  std::string filename_;
  File file_;
  File memo_;
  std::vector<FieldDef> fields_;
  std::vector<uint32_t> offsets_;
  char header_[kHeaderSize] = {};  // as on disk; count and date are patched when rewritten
  uint32_t header_length_ = 0;
  uint32_t record_length_ = 1;
  std::string blank_;  // a blank record

  uint32_t record_count_ = 0;  // records in the table, appended ones included
  uint32_t disk_count_ = 0;    // records that have reached the disk
  uint32_t recno_ = 1;
  bool appended_ = false;
  bool changed_ = false;

  // The window: records [win_first_, win_first_ + win_count_) in win_, of which
  // [dirty_lo_, dirty_hi_) are to be written (empty when dirty_lo_ == dirty_hi_).
  IoBuffer win_;
  uint32_t win_capacity_ = 0;  // records
  uint32_t win_first_ = 0;
  uint32_t win_count_ = 0;
  uint32_t win_span_ = 0;  // records the next forward load reads
  uint32_t dirty_lo_ = 0;
  uint32_t dirty_hi_ = 0;
};

}  // namespace kebo::tables
