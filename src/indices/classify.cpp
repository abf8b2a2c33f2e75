#include "indices/passes.h"
#include "run/functions.h"
#include "run/runtime.h"
#include "tables/dbf_table.h"

namespace kebo {

namespace {

bool HasField(const tables::DbfTable& t, const char* name) { return t.FieldIndex(name) >= 0; }

// Whether the bare names of statements 139 to 152 mean what they mean on results13 as the run
// creates it: A1 and A2 are numeric fields of area 5, which has no field named like one of the
// counters (the bare-name rule would read such a field in the variable's place).
bool PlainResults() {
  const WorkArea& area = RT().area(5);
  if (!area.table) return false;
  const tables::DbfTable& t = *area.table;
  for (const char* f : {"A1", "A2"}) {
    const int i = t.FieldIndex(f);
    if (i < 0 || t.fields()[static_cast<size_t>(i)].type != 'N') return false;
  }
  for (const char* v : {"VB", "VR", "VF", "VB5"}) {
    if (HasField(t, v)) return false;
  }
  return true;
}

// Statements 139 to 152 on plain results: A1 and A2 read once a record, the counters kept
// here and stored in their variables at the end, with the values the statements leave.
void CountDirectly(RoutineFrame& kebo) {
  auto S = [&kebo](int n) { kebo.SetLine(n); };
  const Value zero = Value::Integer(0);
  const Value one = Value::Integer(1);
  const Value four = Value::Integer(4);
  Value vb = NAME("VB"), vr = NAME("VR"), vf = NAME("VF"), vb5 = NAME("VB5");
  WorkArea& area = RT().area(5);
  const int ia1 = area.table->FieldIndex("A1");
  const int ia2 = area.table->FieldIndex("A2");
  // clang-format off
  for (;;) {
    S(139); if (EOF_()) break;
    const Value a1 = area.table->GetValue(ia1);
    const Value a2 = area.table->GetValue(ia2);
    S(140); if (Greater(a1, zero) && Greater(a2, zero)) {
      S(141); vb = Add(vb, one);
    }
    S(143); if (Greater(a1, zero) && Greater(a2, four)) {
      S(144); vb5 = Add(vb5, one);
    }
    S(146); if (Greater(a1, zero) && Equal(a2, zero)) {
      S(147); vf = Add(vf, one);
    }
    S(149); if (Equal(a1, zero) && Greater(a2, zero)) {
      S(150); vr = Add(vr, one);
    }
    S(152); DBSKIP(1);
  }
  // clang-format on
  ASSIGN("VB", vb);
  ASSIGN("VR", vr);
  ASSIGN("VF", vf);
  ASSIGN("VB5", vb5);
}

}  // namespace

void ClassificationPass(RoutineFrame& kebo, bool general) {
  auto S = [&kebo](int n) { kebo.SetLine(n); };
  const Value zero = Value::Integer(0);
  const Value one = Value::Integer(1);
  const Value four = Value::Integer(4);
  auto inc = [&one](const char* name) { ASSIGN(name, Add(NAME(name), one)); };

  // clang-format off
  S(126); ASSIGN("VB", zero);
  S(127); ASSIGN("VR", zero);
  S(128); ASSIGN("VF", zero);
  S(129); ASSIGN("VB5", zero);
  S(132); DBSELECTAREA(5);
  S(133); DBUSEAREA("results13");
  S(135); DBSELECTAREA(6);
  S(136); DBUSEAREA("kebo");
  S(138); DBSELECTAREA(5);
  if (!general && PlainResults()) {
    CountDirectly(kebo);
  } else for (;;) {
    S(139); if (EOF_()) break;
    S(140); if (Greater(NAME("A1"), zero) && Greater(NAME("A2"), zero)) {
      S(141); inc("VB");
    }
    S(143); if (Greater(NAME("A1"), zero) && Greater(NAME("A2"), four)) {
      S(144); inc("VB5");
    }
    S(146); if (Greater(NAME("A1"), zero) && Equal(NAME("A2"), zero)) {
      S(147); inc("VF");
    }
    S(149); if (Equal(NAME("A1"), zero) && Greater(NAME("A2"), zero)) {
      S(150); inc("VR");
    }
    S(152); DBSKIP(1);
  }
  S(154); ASSIGN("VDI", Divide(Subtract(NAME("VF"), NAME("VB")),
                               Add(Add(NAME("VB"), NAME("VF")), NAME("VR"))));
  S(155); ASSIGN("VDI_", Divide(NAME("VF"), Add(Add(NAME("VB"), NAME("VF")), NAME("VR"))));
  S(156); ASSIGN("VDI5", Divide(Subtract(NAME("VF"), NAME("VB5")),
                                Add(Add(NAME("VB5"), NAME("VF")), NAME("VR"))));
  S(158); DBSELECTAREA(6);
  S(159); DBAPPEND();
  S(160); REPLACE("NB", NAME("VB")); REPLACE("NB5", NAME("VB5")); REPLACE("NF", NAME("VF"));
          REPLACE("NR0", NAME("VR")); REPLACE("DI", NAME("VDI")); REPLACE("DI_", NAME("VDI_"));
          REPLACE("DI5", NAME("VDI5"));
  S(161); REPLACE("LABEL", NAME("VBEGIN"));
  // clang-format on
}

}  // namespace kebo
