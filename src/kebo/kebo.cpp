// KEBO, statement by statement. Each line sets the number of the statement it runs, which a
// failure report or a cancel names; the operations are the runtime's, called by name.
#include "kebo/kebo.h"

#include "base/error.h"
#include "indices/passes.h"
#include "run/functions.h"
#include "run/runtime.h"
#include "run/screen_ops.h"

namespace kebo {

void KEBO() {
  RoutineFrame kebo("KEBO");
  auto S = [&kebo](int n) { kebo.SetLine(n); };
  auto T = [](const char* s) { return Value::Text(s); };
  auto N = [](int64_t n) { return Value::Integer(n); };

  // The statements keep one line each, numbered, as the run's reports quote them.
  // clang-format off
  // Start
  S(1);   ASSIGN("VBEGIN", Space(10));

  // Label entry
  S(2);   SCROLL(); SETPOS(0, 0);
  S(3);   DEVPOS(5, 1); DEVOUT(T("name")); SETPOS(ROW(), COL() + 1); GET_("VBEGIN");
  S(4);   READMODAL(); SETPOS(MAXROW() - 1, 0); READKILL();

  // Progress start
  S(6);   SCROLL(); SETPOS(0, 0);
  S(7);   SCROLL(10, 10, 10); SETPOS(10, 10);
  S(8);   QOUT(T("     Please, wait >> "));

  // Input preparation
  S(10);  DBSELECTAREA(2);
  S(11);  COPYFILE_("cr.dbf", "cr_ting.dbf", "CR", "NR");  // CR lowered at 13, NR indexed at 14
  S(12);  DBUSEAREA("cr_ting");
  S(13);  DBEVAL(13, LowerFieldBlock("CR"));
  S(14);  DBCREATEINDEX("inr2", "nr", 14, "NR", true);  // walked in full at 90 to 112
  S(16);  DBSELECTAREA(3);
  S(17);  DBUSEAREA("fp_core");
  S(18);  DBEVAL(18, LowerFieldBlock("CR"));
  S(19);  DBCREATEINDEX("idoi3", "cr", 19, "CR");
  S(21);  DBSELECTAREA(4);
  S(22);  DBUSEAREA("fp_cr");
  S(23);  DBEVAL(23, LowerFieldBlock("CR"));
  S(24);  DBCREATEINDEX("idoi4", "cr", 24, "CR");

  // Output table creation: the layout of results13, then that of kebo, as definition rows
  S(27);  FERASE("di.dbf");
  S(28);  DBSELECTAREA(5);
  S(29);  DBCREATE_("temp", "");
  struct Row {
    const char* name;
    const char* type;
    int len;
    int dec;  // -1: not stored
  };
  static const Row kResults[] = {
      {"nr", "c", 10, -1},  {"a1", "n", 10, -1},    {"a2", "n", 10, -1}, {"a3", "n", 10, -1},
      {"nb", "n", 10, -1},  {"nb5", "n", 10, -1},   {"nf", "n", 10, -1}, {"nr0", "n", 10, -1},
      {"label", "c", 100, -1}, {"di", "n", 10, 6}, {"di_", "n", 10, 6}, {"di5", "n", 10, 6}};
  static const Row kSummary[] = {
      {"nb", "n", 10, -1},    {"nf", "n", 10, -1}, {"nr0", "n", 10, -1}, {"nb5", "n", 10, -1},
      {"label", "c", 100, -1}, {"di", "n", 10, 6}, {"di_", "n", 10, 6}, {"di5", "n", 10, 6}};
  auto define = [&](int first, const Row& r) {
    S(first);     DBAPPEND();
    S(first + 1); REPLACE("field_name", T(r.name)); REPLACE("field_type", T(r.type));
                  REPLACE("field_len", N(r.len));
                  if (r.dec >= 0) REPLACE("field_dec", N(r.dec));
  };
  for (int i = 0; i < 12; ++i) define(30 + 2 * i, kResults[i]);  // 30 to 53
  S(54);  DBCREATE_("results13", "temp");
  S(56);  DBSELECTAREA(6);
  S(58);  FERASE("di.dbf");
  S(59);  DBUSEAREA("temp");
  S(60);  DBEVAL(60, {[] { DBDELETE(); }, ""});
  S(61);  DBPACK_();
  for (int i = 0; i < 8; ++i) define(62 + 2 * i, kSummary[i]);  // 62 to 77
  S(78);  DBCREATE_("kebo", "temp");

  // Progress mark
  S(80);  QOUT(T("line 73"));

  // Grouping pass (89 to 120)
  GroupingPass(kebo);

  // Close
  S(123); DBCLOSEALL();

  // Classification and indices (126 to 161)
  ClassificationPass(kebo);

  // Result screen and final wait
  S(163); SCROLL(); SETPOS(0, 0);
  S(165); SCROLL(10, 10, 10); SETPOS(10, 10);
  S(167); ASSIGN("V1", Str(NAME("VDI"), 9, 6));
  S(168); ASSIGN("V2", Str(NAME("VDI_"), 9, 6));
  S(169); ASSIGN("V3", Str(NAME("VDI5"), 9, 6));
  S(171); QOUT(Add(T("di  = "), NAME("V1")));
  S(172); QOUT(Add(T("di* = "), NAME("V2")));
  S(173); QOUT(Add(T("di5 = "), NAME("V3")));
  S(174); QOUT();
  S(176); WAIT_();

  // End
  S(178); DBCLOSEALL(); MVCLEAR_(); READKILL();
  S(179); return;
  // clang-format on
}

}  // namespace kebo
