#include <cstring>
#include <string>

#include "indices/passes.h"
#include "run/functions.h"
#include "run/runtime.h"
#include "tables/dbf_table.h"
#include "tables/ntx_reader.h"

namespace kebo {

namespace {

constexpr uint32_t kCheckEvery = 4096;

bool HasField(const WorkArea& a, const char* name) {
  return a.table && a.table->FieldIndex(name) >= 0;
}

bool CharField(const WorkArea& a, const char* name) {
  int i = a.table ? a.table->FieldIndex(name) : -1;
  return i >= 0 && a.table->fields()[static_cast<size_t>(i)].type == 'C';
}

// The statements of the pass run directly on the tables when every bare name means what it
// means on the usual inputs: NR and CR are character fields of the link table, the lists have
// their indexes, results13 has its layout, and no input has a field named like one of the
// pass's variables (which the bare-name rule would read in the variable's place).
bool PlainInputs(Runtime& rt) {
  const WorkArea& links = rt.area(2);
  const WorkArea& core = rt.area(3);
  const WorkArea& list = rt.area(4);
  const WorkArea& out = rt.area(5);
  if (!CharField(links, "NR") || !CharField(links, "CR") || HasField(links, "VNR")) return false;
  if (!core.table || !core.order || HasField(core, "VDOI") || HasField(core, "LIST1")) return false;
  if (!list.table || !list.order || HasField(list, "VDOI") || HasField(list, "LIST2")) return false;
  if (!out.table) return false;
  for (const char* v : {"VNR", "VDOI", "LIST1", "LIST2"}) {
    if (HasField(out, v)) return false;
  }
  return true;
}

// The look-up of statements 102 and 107 on an indexed list. A failing read of the index file
// goes the operation's own way (it raises and answers), so the result is the same.
bool Seek(int area, std::string_view key) {
  WorkArea& a = RT().area(area);
  bool found = false;
  uint32_t recno = 0;
  if (a.order->Seek(key, &found, &recno).ok()) {
    a.found = found;
    return found;
  }
  DBSELECTAREA(area);
  bool f = DBSEEK(Value::Text(std::string(key)));
  DBSELECTAREA(2);
  return f;
}

// Statements 89 to 120 on plain inputs. Each keeps its number for reports and cancels; the
// variables end with the values the statements leave in them.
void DirectPass(RoutineFrame& kebo) {
  auto S = [&kebo](int n) { kebo.SetLine(n); };
  Runtime& rt = RT();
  tables::DbfTable& links = *rt.area(2).table;
  const int nr = links.FieldIndex("NR");
  const int cr = links.FieldIndex("CR");
  std::string vnr, vdoi;
  int64_t list1 = 0, list2 = 0;
  bool assigned = false;
  uint32_t visited = 0;

  S(89);  DBSELECTAREA(2);
  S(90);  DBGOTOP();
  for (;;) {
    S(91);  if (links.eof()) break;
    S(92);  vnr.assign(links.FieldBytes(nr));
    S(93);  list1 = 0;
    S(94);  list2 = 0;
    assigned = true;
    for (bool first = true;; first = false) {
      S(99);  bool more = links.FieldBytes(nr) == vnr && !links.eof();
      if (!more && !first) break;
      S(100); {
        std::string_view ref = links.FieldBytes(cr);
        vdoi.assign(ref.substr(0, TrimmedLength(ref)));
        LowerInPlace(vdoi);
      }
      S(102); if (Seek(3, vdoi)) {
        S(104); ++list1;
      }
      S(107); if (Seek(4, vdoi)) {
        S(109); ++list2;
      }
      S(112); DBSKIP(1);
      if (++visited % kCheckEvery == 0) CheckInterrupts();
    }
    S(115); DBSELECTAREA(5);
    S(116); if (list2 > 0 || list1 > 0) {
      S(117); DBAPPEND();
      S(118); REPLACE("NR", Value::Text(vnr)); REPLACE("LABEL", Value::Text(vdoi));
              REPLACE("A1", Value::Integer(list1)); REPLACE("A2", Value::Integer(list2));
    }
    S(120); DBSELECTAREA(2);
  }
  if (assigned) {
    ASSIGN("VNR", Value::Text(vnr));
    ASSIGN("VDOI", Value::Text(vdoi));
    ASSIGN("LIST1", Value::Integer(list1));
    ASSIGN("LIST2", Value::Integer(list2));
  }
}

// Statements 89 to 120 as written, every name read by the bare-name rule.
void GeneralPass(RoutineFrame& kebo) {
  auto S = [&kebo](int n) { kebo.SetLine(n); };
  const Value zero = Value::Integer(0);
  const Value one = Value::Integer(1);
  uint32_t visited = 0;

  S(89);  DBSELECTAREA(2);
  S(90);  DBGOTOP();
  for (;;) {
    S(91);  if (EOF_()) break;
    S(92);  ASSIGN("VNR", NAME("NR"));
    S(93);  ASSIGN("LIST1", zero);
    S(94);  ASSIGN("LIST2", zero);
    // The inner test is NR == VNR first, then not at end of file. The first turn over the
    // group's first record is always made: a same-named field VNR of the input, read in place
    // of the variable, could otherwise fail the test on that record and the pass would never
    // move on.
    for (bool first = true;; first = false) {
      S(99);  bool more = ExactEqual(NAME("NR"), NAME("VNR")) && !EOF_();
      if (!more && !first) break;
      S(100); ASSIGN("VDOI", Lower(Trim(NAME("CR"))));
      S(101); DBSELECTAREA(3);
      S(102); DBSEEK(NAME("VDOI"));
      S(103); if (FOUND()) {
        S(104); ASSIGN("LIST1", Add(NAME("LIST1"), one));
      }
      S(106); DBSELECTAREA(4);
      S(107); DBSEEK(NAME("VDOI"));
      S(108); if (FOUND()) {
        S(109); ASSIGN("LIST2", Add(NAME("LIST2"), one));
      }
      S(111); DBSELECTAREA(2);
      S(112); DBSKIP(1);
      if (++visited % kCheckEvery == 0) CheckInterrupts();
    }
    S(115); DBSELECTAREA(5);
    S(116); if (Greater(NAME("LIST2"), zero) || Greater(NAME("LIST1"), zero)) {
      S(117); DBAPPEND();
      S(118); REPLACE("NR", NAME("VNR")); REPLACE("LABEL", NAME("VDOI"));
              REPLACE("A1", NAME("LIST1")); REPLACE("A2", NAME("LIST2"));
    }
    S(120); DBSELECTAREA(2);
  }
}

}  // namespace

void GroupingPass(RoutineFrame& kebo) {
  if (PlainInputs(RT())) {
    DirectPass(kebo);
  } else {
    GeneralPass(kebo);
  }
}

}  // namespace kebo
