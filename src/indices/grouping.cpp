#include "indices/passes.h"
#include "run/functions.h"
#include "run/runtime.h"

namespace kebo {

namespace {
constexpr uint32_t kCheckEvery = 4096;
}

void GroupingPass(RoutineFrame& kebo) {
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

}  // namespace kebo
