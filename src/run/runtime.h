// The runtime operations the main procedure calls by name: work areas and the table commands
// on them, bare-name reads and assignments, file copy and erase. Each failing operation raises
// its error record through the handler and acts on the answer; none reports a result that the
// procedure would have to test.
//
// Operations whose name starts with a double underscore keep that name in failure reports;
// their functions carry a trailing underscore instead (`__COPYFILE` is COPYFILE_).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "run/memvar.h"
#include "tables/dbf_format.h"
#include "tables/file.h"

namespace kebo {

namespace tables {
class DbfTable;
}  // namespace tables
class NtxReader;
class NtxBuilder;

inline constexpr int kWorkAreas = 6;

struct WorkArea {
  std::unique_ptr<tables::DbfTable> table;
  std::unique_ptr<NtxReader> order;  // the controlling order, when one is in force
  std::string alias;
  bool found = false;
};

// The run's tables and memory variables; one per run.
class Runtime {
 public:
  Runtime();
  ~Runtime();

  WorkArea& area(int n) { return areas_[n]; }
  WorkArea& current() { return areas_[current_]; }
  int current_number() const { return current_; }
  void select(int n) { current_ = n; }
  MemVars& vars() { return vars_; }

  // The last copy made by COPYFILE_ that lowered a field on the way (empty file name: none),
  // with the keys of a field gathered on the way (when asked for and possible). DBEVAL uses
  // up the lowering, DBCREATEINDEX the keys.
  struct LoweredCopy {
    LoweredCopy();
    ~LoweredCopy();
    LoweredCopy(LoweredCopy&&) noexcept;
    LoweredCopy& operator=(LoweredCopy&&) noexcept;
    std::string filename;
    std::string field;  // empty once used
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::unique_ptr<NtxBuilder> keys;
    std::string key_field;
    // The lowered field's length without trailing blanks in every record (empty: not
    // measured), which the grouping pass takes while the table's file still has the stamp the
    // copy left (`stamp`).
    std::string measured_field;
    std::vector<uint8_t> lengths;
    tables::FileStamp stamp;
  };
  LoweredCopy& lowered_copy() { return lowered_copy_; }

 private:
  WorkArea areas_[kWorkAreas + 1];
  LoweredCopy lowered_copy_;
  int current_ = 1;
  MemVars vars_;
};

// The runtime the operations below act on; set once at start-up (tests set their own).
void SetRuntime(Runtime* rt);
Runtime& RT();

// ---- Names ----------------------------------------------------------------------------------

// Reading a bare name: the field of the current table, else the memory variable, else
// "Variable does not exist" (retry allowed).
Value NAME(std::string_view name);
// Assigning to a bare name always sets a memory variable.
void ASSIGN(std::string_view name, Value value);
// An explicit field assignment (a replace step) on the current table.
void REPLACE(std::string_view field, const Value& value);
// REPLACE of one field over and over, as a loop runs it: the field's place in the current
// table is looked up once per table. Every outcome is REPLACE's own (a failing store is handed
// to REPLACE, which meets the failure again and raises it).
class Replacer {
 public:
  explicit Replacer(std::string_view field) : field_(field) {}
  void operator()(const Value& value);

 private:
  std::string field_;
  const tables::DbfTable* table_ = nullptr;
  int index_ = -1;
};

// ---- Work areas and tables ------------------------------------------------------------------

void DBSELECTAREA(int area);
// Opens name (".dbf" added when it has no extension) exclusively in the current area.
void DBUSEAREA(std::string_view name);
// A per-record block handed to DBEVAL. A block that only sets a field to LOWER of itself says
// which field in `lowers_field`, so DBEVAL can do that same work on the record bytes directly
// when the field is a character field.
struct Block {
  std::function<void()> eval;
  std::string lowers_field;
};
// The block {|| FIELD := LOWER(FIELD)}.
Block LowerFieldBlock(std::string_view field);

// Runs `block` on every record from the first to the last, as the expression level "(b)KEBO"
// written at `line`.
void DBEVAL(int line, const Block& block);
// Builds the index file `name` (".ntx" added) on the bare name `key` (evaluated as the level
// "(b)KEBO" written at `line`) and makes it the controlling order; `expression` is stored.
// `walked_next`: the run walks this order in full later on (the grouping pass), so the order
// keeps the entries it was built from, and the walk may be read off them while the file is
// still as it was written (NtxReader::BuiltOrder).
void DBCREATEINDEX(std::string_view name, std::string_view expression, int line,
                   std::string_view key, bool walked_next = false);
void DBGOTOP();
void DBSKIP(int64_t n = 1);
bool EOF_();
bool DBSEEK(const Value& key);
bool FOUND();
void DBAPPEND();
void DBDELETE();
void DBPACK_();
void DBCLOSEALL();
// Creates a table from a field list in the current area (left open, at end of file).
void DBCREATE(std::string_view name, const std::vector<tables::FieldDef>& fields);
// Creates a definition table (`from` empty) or a table from the rows of the definition table
// `from`, in the current area.
void DBCREATE_(std::string_view name, std::string_view from);
// `__COPYFILE`. When `lowers_ahead` names a field, the run opens the copy next and lowers that
// field in every record (DBEVAL with LowerFieldBlock): the copy may then lower it on the way,
// and that DBEVAL, finding the copy untouched since, has nothing left to write. The outcome and
// the failures are the copy's own either way.
// Likewise `keys_ahead` names the field of the index that the run builds over the copy after
// that: the copy may gather its keys on the way, and that DBCREATEINDEX need not read them.
void COPYFILE_(std::string_view from, std::string_view to, std::string_view lowers_ahead = {},
               std::string_view keys_ahead = {});
void FERASE(std::string_view name);

// __MVCLEAR: releases every memory variable but the public ones.
void MVCLEAR_();

// Closes every open table without raising (the closing at the end of a run that was ended by
// Quit, a cancel key or a signal). Returns false when some table could not be written out.
bool CloseAllQuietly();

}  // namespace kebo
