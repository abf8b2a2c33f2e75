#include "indices/passes.h"
#include "run/functions.h"
#include "run/runtime.h"

namespace kebo {

void ClassificationPass(RoutineFrame& kebo) {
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
  for (;;) {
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
