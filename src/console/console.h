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
  // Restores the terminal (or writes the final screen dump) at exit; called once.
  virtual void Shutdown(const Screen& screen) = 0;
};

class Console {
 public:
  static constexpr size_t kTypeAhead = 50;

  Console(std::unique_ptr<Backend> backend, int rows, int cols);

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  Backend& backend() { return *backend_; }

  // Called when Alt+C or the break signal is read; expected to end the run (it throws).
  void SetCancelHook(std::function<void()> hook) { cancel_hook_ = std::move(hook); }
  // Called when SIGTERM or SIGHUP has arrived; expected to end the run (it throws).
  void SetTerminateHook(std::function<void(int)> hook) { terminate_hook_ = std::move(hook); }

  // Shows the screen and waits without time limit for one key (type-ahead first). Acts on the
  // cancel keys and signals before returning.
  int WaitKey();
  // The regular keyboard check while tables are processed: moves pending keys into the
  // type-ahead buffer and acts on the cancel keys and signals. Cheap when nothing is pending.
  void CheckKeyboard();
  // Shows the screen model on the back end.
  void Refresh();
  // Restores the terminal / writes the dump; safe to call more than once.
  void Shutdown();

 private:
  void CheckSignals();

  std::unique_ptr<Backend> backend_;
  Screen screen_;
  std::deque<int> typeahead_;
  std::function<void()> cancel_hook_;
  std::function<void(int)> terminate_hook_;
  bool shut_down_ = false;
};

// Installs the SIGINT (break), SIGTERM and SIGHUP handlers; they only set flags that the
// console's key reads and checks act on.
void InstallSignalHandlers();
void RemoveSignalHandlers();
// Flags set by the handlers (exposed for the checks and for tests).
bool BreakPending();
int TerminatePending();  // the signal number, or 0
void ClearSignalFlagsForTesting();

}  // namespace kebo::console
