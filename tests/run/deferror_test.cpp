// The default failure handler on an in-memory console: which failures it answers silently,
// the alert's choices, Esc showing the alert again, and the Quit report.
#include "run/deferror.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/keys.h"
#include "console/memory_backend.h"
#include "run/functions.h"

namespace kebo {
namespace {

using console::Console;
using console::MemoryBackend;

// Feeds the handler a fixed list of keys and keeps what it shows. The error handler is shared by
// the whole program, so only one Harness should be alive at a time.
struct Harness {
  explicit Harness(std::vector<int> keys) {
    auto backend = std::make_unique<MemoryBackend>(std::move(keys));
    backend->set_poll_delivers(false);
    // Taken before the move below, which leaves backend null. The pointer is borrowed: con has the
    // ownership.
    memory = backend.get();
    con = std::make_unique<Console>(std::move(backend), 25, 80);
    ErrorSys(*con);
  }
  // Runs before the members are destroyed, so the handler is gone before the console it was set up
  // with.
  ~Harness() { SetErrorHandler(nullptr); }
  // Every screen shown so far, row after row.
  std::string Shown() const {
    // The newline after each row keeps a search from matching across two rows. Since all screens
    // are joined, a text not found was never shown.
    std::string all;
    for (const console::Screen& s : memory->presented()) {
      for (int r = 0; r < s.rows(); ++r) all += s.RowBytes(r) + "\n";
    }
    return all;
  }
  MemoryBackend* memory;
  std::unique_ptr<Console> con;
};

// Retry and Default are both allowed, so between two of these records only oscode differs: 32 is
// answered silently, 2 brings up the alert. The description stays empty, yet the alert reads "Open
// error", so that text is filled in after Raise.
ErrorRecord OpenFailure(int oscode) {
  ErrorRecord e;
  e.subsystem = "DBFNTX";
  e.gencode = kGenOpen;
  e.subcode = 1001;
  e.filename = "fp_core.dbf";
  e.oscode = oscode;
  e.can_retry = true;
  e.can_default = true;
  return e;
}

// Parts that are empty take their separators with them, as the warning shows. The system code is
// not part of this text: oscode is 2 in the first record, but "(DOS Error 2)" appears only in the
// alert and the Quit report.
TEST(ErrorMessage, JoinsSubsystemSubcodeDescriptionAndName) {
  ErrorRecord open = OpenFailure(2);
  open.description = "Open error";
  EXPECT_EQ(ErrorMessage(open), "Error DBFNTX/1001  Open error: fp_core.dbf");
  ErrorRecord novar;
  novar.subsystem = "BASE";
  novar.subcode = 1003;
  novar.description = "Variable does not exist";
  novar.operation = "CR";
  EXPECT_EQ(ErrorMessage(novar), "Error BASE/1003  Variable does not exist: CR");
  ErrorRecord warning;
  warning.severity = 1;
  warning.subsystem = "DBCMD";
  warning.subcode = 2001;
  EXPECT_EQ(ErrorMessage(warning), "Warning DBCMD/2001");
}

// The key list is empty, so no choice could come from the keyboard. The lock and append records
// each allow just the one answer expected of them.
TEST(DefError, AnswersTheExpectedFailuresWithoutAWord) {
  Harness h({});
  Value q = Divide(Value::Integer(1), Value::Integer(0));
  EXPECT_TRUE(q.is_integer());
  EXPECT_EQ(q.integer(), 0);

  ErrorRecord held = OpenFailure(32);
  EXPECT_EQ(Raise(held).answer, Answer::kDefault);

  ErrorRecord lock;
  lock.gencode = kGenLock;
  lock.can_retry = true;
  EXPECT_EQ(Raise(lock).answer, Answer::kRetry);

  ErrorRecord append;
  append.gencode = kGenAppendLock;
  append.can_default = true;
  EXPECT_EQ(Raise(append).answer, Answer::kDefault);

  // Nothing was shown and no key was read.
  EXPECT_TRUE(h.memory->presented().empty());
  EXPECT_EQ(h.con->screen().Dump(), "");
}

TEST(DefError, OffersOnlyTheAllowedChoicesAndEscShowsTheAlertAgain) {
  // Esc, Esc, then Right + Enter: Retry.
  Harness h({console::key::kEsc, console::key::kEsc, console::key::kRight, console::key::kEnter});
  ErrorRecord e = OpenFailure(2);
  EXPECT_EQ(Raise(e).answer, Answer::kRetry);
  // The alert came up three times, but Esc is no answer: only the Retry counts as a try.
  EXPECT_EQ(e.tries, 1);
  // The alert showed both lines and the three choices.
  std::string shown = h.Shown();
  EXPECT_NE(shown.find("Error DBFNTX/1001  Open error: fp_core.dbf"), std::string::npos);
  EXPECT_NE(shown.find("(DOS Error 2)"), std::string::npos);
  EXPECT_NE(shown.find(" Quit "), std::string::npos);
  EXPECT_NE(shown.find(" Retry "), std::string::npos);
  EXPECT_NE(shown.find(" Default "), std::string::npos);
  // The screen under the alert is back.
  EXPECT_EQ(h.con->screen().Dump(), "");
}

// The letter works in lower case and needs no Enter, as it is the only key in the list.
TEST(DefError, DefaultByItsFirstLetter) {
  Harness h({'d'});
  ErrorRecord e = OpenFailure(2);
  EXPECT_EQ(Raise(e).answer, Answer::kDefault);
}

TEST(DefError, QuitAloneWhenNeitherRetryNorDefaultIsAllowed) {
  // Right and 'r' do not lead anywhere else: Quit is the only choice.
  Harness h({console::key::kRight, 'r', 'd', console::key::kEnter});
  ErrorRecord e;
  e.subsystem = "DBCMD";
  e.gencode = kGenNoTable;
  e.subcode = 2001;
  e.operation = "DBEVAL";
  // The frames need names: an unnamed one would end with its own statement and be missing from the
  // report. The report lists the innermost first, and a frame made without a line number shows 0.
  RoutineFrame kebo("KEBO", 18);
  RoutineFrame eval("DBEVAL");
  try {
    Raise(e);
    // Reached only if Raise returns, which would mean that some answer other than Quit was taken.
    FAIL() << "Quit must end the run";
  } catch (const QuitRun& quit) {
    EXPECT_EQ(quit.report,
              "\r\nError DBCMD/2001  Workarea not in use: DBEVAL"
              "\r\nCalled from DBEVAL(0)  "
              "\r\nCalled from KEBO(18)  ");
  }
  std::string shown = h.Shown();
  EXPECT_NE(shown.find(" Quit "), std::string::npos);
  EXPECT_EQ(shown.find("Retry"), std::string::npos);
  EXPECT_EQ(shown.find("Default"), std::string::npos);
}

// Enter alone takes Quit even though Retry and Default are offered, so the alert starts on Quit.
TEST(DefError, QuitReportCarriesTheSystemText) {
  Harness h({console::key::kEnter});
  RoutineFrame kebo("KEBO", 17);
  RoutineFrame use("DBUSEAREA");
  ErrorRecord e = OpenFailure(2);
  try {
    Raise(e);
    FAIL();
  } catch (const QuitRun& quit) {
    EXPECT_EQ(quit.report,
              "\r\nError DBFNTX/1001  Open error: fp_core.dbf (DOS Error 2)"
              "\r\nCalled from DBUSEAREA(0)  "
              "\r\nCalled from KEBO(17)  ");
  }
}

}  // namespace
}  // namespace kebo
