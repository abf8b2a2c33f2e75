// The console the run talks to: the screen model, a back end that shows it and delivers keys,
// the type-ahead buffer and the cancel / break / terminate checks.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "console/keys.h"
#include "console/screen.h"

namespace kebo::console {

// Where the screen is shown and keys come from: a terminal, standard input (scripted mode), or
// a scripted list of keys in tests.
class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the screen model (no-op for back ends that only dump at exit).
  virtual void Present(const Screen& screen) = 0;
  // Blocks until a key arrives and returns its code. May return kNone when woken by a signal.
  virtual int ReadKey() = 0;
  // Returns a pending key without waiting, or kNone.
  virtual int PollKey() = 0;
  // Cell of the last kMouseLeft key.
  virtual void LastMouse(int* row, int* col) const {
    *row = -1;
    *col = -1;
  }
  // Turns the reporting of mouse clicks on or off (off at start). Back ends without a mouse
  // ignore it.
  virtual void SetMouse(bool /*on*/) {}
  // Restores the terminal (or writes the final screen dump) at exit; called once.
  virtual void Shutdown(const Screen& screen) = 0;
};

// What a wait for a key accepts: keys only (a click is dropped), or keys and left clicks.
enum class Accept { kKeys, kKeysAndMouse };

class Console {
 public:
  static constexpr size_t kTypeAhead = 50;

  Console(std::unique_ptr<Backend> backend, int rows, int cols);
  // Shuts the back end down if that has not happened yet.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  Backend& backend() { return *backend_; }

  // Called when Alt+C or the break signal is read; expected to end the run (it throws).
  void SetCancelHook(std::function<void()> hook) { cancel_hook_ = std::move(hook); }
  // Called when SIGTERM or SIGHUP has arrived; expected to end the run (it throws).
  void SetTerminateHook(std::function<void(int)> hook) { terminate_hook_ = std::move(hook); }

  // Shows the screen and waits without time limit for one key (type-ahead first). Acts on the
  // cancel keys and signals before returning. Alt+C never comes back from here: it calls the
  // cancel hook, and when there is none (or the hook returns) the wait goes on. With
  // Accept::kKeysAndMouse a left click returns key::kMouseLeft and LastMouse() tells its cell.
  int WaitKey(Accept accept = Accept::kKeys);
  // Cell of the last click that WaitKey returned.
  void LastMouse(int* row, int* col) const { backend_->LastMouse(row, col); }
  // The regular keyboard check while tables are processed: moves pending keys into the
  // type-ahead buffer and acts on the cancel keys and signals. Cheap when nothing is pending.
  void CheckKeyboard();
  // Shows the screen model on the back end. CheckKeyboard also does this when the model has
  // changed since it was last shown, so progress output appears while tables are processed.
  void Refresh();
  // Keys read ahead and not yet taken by a wait.
  size_t TypeAheadSize() const { return typeahead_.size(); }
  // Restores the terminal / writes the dump; safe to call more than once.
  void Shutdown();

 private:
  void CheckSignals();
  // Acts on Alt+C (true: the key was consumed).
  bool HandleCancelKey(int code);

  std::unique_ptr<Backend> backend_;
  Screen screen_;
  std::deque<int> typeahead_;
  std::function<void()> cancel_hook_;
  std::function<void(int)> terminate_hook_;
  bool shut_down_ = false;
  uint64_t shown_generation_ = ~uint64_t{0};
};

// The console for this process: the terminal when standard input is a terminal, otherwise
// scripted mode (a 25 x 80 model, keys decoded from standard input, the screen dumped to
// standard output at Shutdown).
std::unique_ptr<Console> OpenConsole();

// Installs the SIGINT (break), SIGTERM and SIGHUP handlers; they only set flags that the
// console's key reads and checks act on.
void InstallSignalHandlers();
void RemoveSignalHandlers();
// Flags set by the handlers (exposed for the checks and for tests).
bool BreakPending();
int TerminatePending();  // the signal number, or 0
void ClearSignalFlagsForTesting();

}  // namespace kebo::console
