/*
 * Decides what happens after a run-time error and keeps the list of routines now running. A
 * failure travels as an ErrorRecord: Attribute fills it, Raise passes it to the installed handler
 * and returns the answer, and RunWithRetry repeats an operation for as long as that answer is to
 * retry. The handler, the interrupt check and the routine stack are process-wide statics, each
 * created on first use. None of them is locked, so callers must not use them from several threads
 * at once.
 */
#include "base/error.h"

#include <deque>
#include <utility>

namespace kebo {

namespace {

ErrorHandler& InstalledHandler() {
  static ErrorHandler handler;
  return handler;
}

// A deque keeps every entry where it is while frames come and go at its end.
std::deque<RoutineEntry>& Stack() {
  static std::deque<RoutineEntry> stack;
  return stack;
}

std::function<void()>& InterruptCheck() {
  static std::function<void()> check;
  return check;
}

}  // namespace

// An empty function switches the check off again.
void SetInterruptCheck(std::function<void()> check) { InterruptCheck() = std::move(check); }

// The test comes first because calling an empty std::function throws.
void CheckInterrupts() {
  if (InterruptCheck()) InterruptCheck()();
}

// The views point at string literals and stay valid for the whole run. Codes without a text, such
// as 9, 10 or 19, give an empty view, while 0 has a text of its own.
std::string_view GenCodeText(int gencode) {
  switch (gencode) {
    case 0:
      return "Unknown error";
    case 1:
      return "Argument error";
    case 2:
      return "Bound error";
    case 3:
      return "String overflow";
    case 4:
      return "Numeric overflow";
    case 5:
      return "Zero divisor";
    case 6:
      return "Numeric error";
    case 7:
      return "Syntax error";
    case 8:
      return "Operation too complex";
    case 11:
      return "Memory low";
    case 12:
      return "Undefined function";
    case 13:
      return "No exported method";
    case 14:
      return "Variable does not exist";
    case 15:
      return "Alias does not exist";
    case 16:
      return "No exported variable";
    case 17:
      return "Illegal characters in alias";
    case 18:
      return "Alias already in use";
    case 20:
      return "Create error";
    case 21:
      return "Open error";
    case 22:
      return "Close error";
    case 23:
      return "Read error";
    case 24:
      return "Write error";
    case 25:
      return "Print error";
    case 30:
      return "Operation not supported";
    case 31:
      return "Limit exceeded";
    case 32:
      return "Corruption detected";
    case 33:
      return "Data type error";
    case 34:
      return "Data width error";
    case 35:
      return "Workarea not in use";
    case 36:
      return "Workarea not indexed";
    case 37:
      return "Exclusive required";
    case 38:
      return "Lock required";
    case 39:
      return "Write not allowed";
    case 40:
      return "Append lock failed";
    case 41:
      return "Lock failure";
    default:
      return "";
  }
}

// Overwrites the description with the standard text, so a caller's own wording must be set
// afterwards. tries and can_substitute keep their values.
void Attribute(ErrorRecord& e, std::string_view subsystem, int gencode, int subcode, bool can_retry,
               bool can_default) {
  e.subsystem = std::string(subsystem);
  e.gencode = gencode;
  e.subcode = subcode;
  e.description = std::string(GenCodeText(gencode));
  e.can_retry = can_retry;
  e.can_default = can_default;
}

void SetErrorHandler(ErrorHandler handler) { InstalledHandler() = std::move(handler); }

// Fills in a missing description and counts the try before the handler runs, so the handler sees 1
// at the first retriable failure. Without a handler, default is preferred to substitute, and a
// record allowing neither ends in a thrown QuitRun.
Response Raise(ErrorRecord& e) {
  if (e.description.empty()) e.description = std::string(GenCodeText(e.gencode));
  if (e.can_retry) ++e.tries;
  ErrorHandler& handler = InstalledHandler();
  if (!handler) {
    // No handler installed (unit tests of a lower layer): give up quietly where allowed.
    if (e.can_default) return {Answer::kDefault, {}};
    if (e.can_substitute) return {Answer::kSubstitute, {}};
    throw QuitRun{"\r\nError " + e.subsystem + "/" + std::to_string(e.subcode) + "  " +
                  e.description};
  }
  Response r = handler(e);
  return r;
}

bool RunWithRetry(const std::function<Status()>& attempt) {
  // Kept outside the loop because each attempt returns its own Status. The count is put into the
  // new record and read back after Raise: at the third retriable failure it goes in as 2 and comes
  // out as 3.
  int tries = 0;
  for (;;) {
    Status s = attempt();
    if (s.ok()) return true;
    ErrorRecord& e = s.error();
    e.tries = tries;
    Response r = Raise(e);
    tries = e.tries;
    // There is no limit on retries here; the handler ends them by giving another answer or by
    // throwing.
    if (r.answer != Answer::kRetry) return false;
  }
}

// Copies the name, so the caller's text need not outlive the frame.
RoutineFrame::RoutineFrame(std::string_view name, int line)
    : entry_(&Stack().emplace_back(RoutineEntry{std::string(name), line})) {}

// Frames end in the reverse order of their start (they are scoped objects).
RoutineFrame::~RoutineFrame() { Stack().pop_back(); }

// Innermost routine first: if A calls B, the result is B, A. The entries are copies, so later
// frames do not alter them.
std::vector<RoutineEntry> ActiveRoutines() {
  std::vector<RoutineEntry> out(Stack().rbegin(), Stack().rend());
  return out;
}

}  // namespace kebo
