// Error records, the raise protocol and the stack of active routines.
//
// An operation that fails describes the failure in an ErrorRecord and hands it to the one
// installed handler through Raise(); the answer is one the record allows: retry, default
// (give up, return the failure result) or a substitute value. Ending the run (Quit, the cancel
// keys, a terminating signal) travels as one of the exceptions below, caught only in main.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"

namespace kebo {

// Generic codes shared by every raiser.
enum GenCode : int {
  kGenUnknown = 0,
  kGenArgument = 1,
  kGenBound = 2,
  kGenStrOverflow = 3,
  kGenNumOverflow = 4,
  kGenZeroDiv = 5,
  kGenNumErr = 6,
  kGenSyntax = 7,
  kGenCompTooComplex = 8,
  kGenMemLow = 11,
  kGenUndefFunc = 12,
  kGenNoMethod = 13,
  kGenNoVar = 14,
  kGenNoAlias = 15,
  kGenNoExportedVar = 16,
  kGenBadAlias = 17,
  kGenDupAlias = 18,
  kGenCreate = 20,
  kGenOpen = 21,
  kGenClose = 22,
  kGenRead = 23,
  kGenWrite = 24,
  kGenPrint = 25,
  kGenUnsupported = 30,
  kGenLimit = 31,
  kGenCorruption = 32,
  kGenDataType = 33,
  kGenDataWidth = 34,
  kGenNoTable = 35,
  kGenNoOrder = 36,
  kGenShared = 37,
  kGenUnlocked = 38,
  kGenReadOnly = 39,
  kGenAppendLock = 40,
  kGenLock = 41,
};

// The text of a generic code, or "" when the code has none.
std::string_view GenCodeText(int gencode);

struct ErrorRecord {
  int severity = 2;
  std::string subsystem;  // "BASE", "DBCMD", "DBFNTX"
  int gencode = kGenUnknown;
  int subcode = 0;
  std::string description;  // filled with GenCodeText(gencode) by Raise() when empty
  std::string operation;    // upper-case name of the operation, field or variable
  std::string filename;     // as the raiser named it, extension included
  int oscode = 0;
  bool can_retry = false;
  bool can_substitute = false;
  bool can_default = false;
  std::vector<Value> args;
  int tries = 0;
};

// Names who raised a failure and what it accepts: the subsystem, the generic code (whose text
// becomes the description), the raiser's subcode, and whether retry and default are allowed.
void Attribute(ErrorRecord& e, std::string_view subsystem, int gencode, int subcode, bool can_retry,
               bool can_default);

// Outcome of a status-returning operation of the file layers: ok, or the error record that
// the runtime operation above it will raise.
class Status {
 public:
  Status() = default;
  static Status OK() { return Status(); }
  explicit Status(ErrorRecord e) : error_(std::make_unique<ErrorRecord>(std::move(e))) {}
  Status(const Status& o) : error_(o.error_ ? std::make_unique<ErrorRecord>(*o.error_) : nullptr) {}
  Status& operator=(const Status& o) {
    if (this != &o) error_ = o.error_ ? std::make_unique<ErrorRecord>(*o.error_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  // An ok status costs one null pointer, so the per-record paths that return one stay cheap.
  bool ok() const { return error_ == nullptr; }
  const ErrorRecord& error() const { return *error_; }
  ErrorRecord& error() { return *error_; }

 private:
  std::unique_ptr<ErrorRecord> error_;
};

enum class Answer { kRetry, kDefault, kSubstitute };

struct Response {
  Answer answer = Answer::kDefault;
  Value value;  // the substitute, for Answer::kSubstitute
};

using ErrorHandler = std::function<Response(ErrorRecord&)>;

// Installs the handler every later Raise() goes to (ERRORSYS installs DEFERROR).
void SetErrorHandler(ErrorHandler handler);

// Hands `e` to the installed handler and returns its answer. Counts `tries` when retry is
// allowed and fills the default description. The handler may end the run by throwing.
Response Raise(ErrorRecord& e);

// Convenience: runs `attempt` (returning Status) until it succeeds (true) or the handler
// answers Default (false). Retry repeats the attempt with the same record's try count.
bool RunWithRetry(const std::function<Status()>& attempt);

// ---- Interrupt checks -----------------------------------------------------------------------

// Long loops over tables call CheckInterrupts() every few thousand records; the run installs
// the keyboard check there (cancel keys, break and terminate signals), which may throw.
void SetInterruptCheck(std::function<void()> check);
void CheckInterrupts();

// ---- Ending the run -------------------------------------------------------------------------

// Quit chosen in a failure alert; `report` is the text for the standard error stream.
struct QuitRun {
  std::string report;
};
// Alt+C or the break signal at a keyboard read; `report` is the "Cancelled at:" text.
struct CancelRun {
  std::string report;
};
// SIGTERM / SIGHUP noticed at a check point: close cleanly, then die by that signal.
struct TerminateRun {
  int signal_number;
};

// ---- Active routines ------------------------------------------------------------------------

struct RoutineEntry {
  std::string name;
  int line = 0;
};

// One active routine for as long as the frame lives: a built-in operation (its upper-case name,
// line 0), an evaluated expression ("(b)KEBO" with the statement that wrote it) or KEBO itself
// (whose line is the running statement, set with SetLine).
class RoutineFrame {
 public:
  explicit RoutineFrame(std::string_view name, int line = 0);
  ~RoutineFrame();
  RoutineFrame(const RoutineFrame&) = delete;
  RoutineFrame& operator=(const RoutineFrame&) = delete;
  void SetLine(int line) { entry_->line = line; }

 private:
  RoutineEntry* entry_;
};

// The active routines, innermost first.
std::vector<RoutineEntry> ActiveRoutines();

}  // namespace kebo
