#include "console/console.h"

#include <signal.h>

#include <csignal>

namespace kebo::console {
namespace {

// Set by the handlers, read and cleared by the console's checks. Nothing else happens inside a
// handler, so they stay async-signal-safe.
volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_terminate = 0;

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
bool g_installed = false;

extern "C" void OnBreak(int) { g_break = 1; }
extern "C" void OnTerminate(int signal_number) { g_terminate = signal_number; }

}  // namespace

void InstallSignalHandlers() {
  if (g_installed) return;
  for (int i = 0; i < 3; ++i) {
    struct sigaction action = {};
    action.sa_handler = kHandledSignals[i] == SIGINT ? OnBreak : OnTerminate;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking key read returns early, so the wait can act on the flag.
    action.sa_flags = 0;
    sigaction(kHandledSignals[i], &action, &g_previous[i]);
  }
  g_installed = true;
}

void RemoveSignalHandlers() {
  if (!g_installed) return;
  for (int i = 0; i < 3; ++i) sigaction(kHandledSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

bool BreakPending() { return g_break != 0; }
int TerminatePending() { return static_cast<int>(g_terminate); }

void ClearSignalFlagsForTesting() {
  g_break = 0;
  g_terminate = 0;
}

Console::Console(std::unique_ptr<Backend> backend, int rows, int cols)
    : backend_(std::move(backend)), screen_(rows, cols) {}

Console::~Console() { Shutdown(); }

void Console::CheckSignals() {
  // A terminate request outranks a break: the process is going away either way.
  if (const int signal_number = static_cast<int>(g_terminate); signal_number != 0) {
    g_terminate = 0;
    if (terminate_hook_) terminate_hook_(signal_number);
  }
  if (g_break != 0) {
    g_break = 0;
    if (cancel_hook_) cancel_hook_();
  }
}

bool Console::HandleCancelKey(int code) {
  if (code != key::kAltC) return false;
  if (cancel_hook_) cancel_hook_();
  return true;
}

int Console::WaitKey(Accept accept) {
  Refresh();
  const bool mouse = accept == Accept::kKeysAndMouse;
  if (mouse) backend_->SetMouse(true);
  struct MouseOff {
    Backend* backend;
    bool on;
    ~MouseOff() {
      if (on) backend->SetMouse(false);
    }
  } mouse_off{backend_.get(), mouse};

  for (;;) {
    CheckSignals();
    int code;
    if (!typeahead_.empty()) {
      code = typeahead_.front();
      typeahead_.pop_front();
    } else {
      code = backend_->ReadKey();
      // The read may have been cut short by a signal.
      CheckSignals();
    }
    if (code == key::kNone) continue;
    if (HandleCancelKey(code)) continue;
    if (code == key::kMouseLeft && !mouse) continue;
    return code;
  }
}

void Console::CheckKeyboard() {
  CheckSignals();
  if (screen_.generation() != shown_generation_) Refresh();
  for (int code = backend_->PollKey(); code != key::kNone; code = backend_->PollKey()) {
    if (HandleCancelKey(code)) continue;
    // A click means something only to the box it was aimed at, which is not showing now.
    if (code == key::kMouseLeft) continue;
    // A full buffer drops further keys, as a keyboard does.
    if (typeahead_.size() < kTypeAhead) typeahead_.push_back(code);
  }
}

void Console::Refresh() {
  if (shut_down_) return;
  backend_->Present(screen_);
  shown_generation_ = screen_.generation();
}

void Console::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  backend_->Shutdown(screen_);
}

}  // namespace kebo::console
