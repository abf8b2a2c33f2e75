/*
 * Signal handlers record a stop request in a flag for polling and a number, with which EndBySignal
 * later re-raises the signal.
 */
#include "base/stop_signals.h"

#include <csignal>

namespace kebo {
namespace {

std::atomic<bool> g_stop{false};
volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int sig) {
  // Stored before the flag, so a set flag implies a number.
  g_signal = sig;
  g_stop.store(true);
}

}  // namespace

void StopSignals::Install() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

const std::atomic<bool>* StopSignals::Flag() { return &g_stop; }

int StopSignals::EndBySignal(int rc) {
  // With rc 0 the work is complete, so a late signal is ignored.
  if (rc != 0 && g_signal != 0) {
    // Nothing was written; end as the signal asked.
    std::signal(g_signal, SIG_DFL);
    std::raise(g_signal);
  }
  return rc;
}

}  // namespace kebo
