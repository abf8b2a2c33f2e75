// Drives kebo in a real terminal: a detached tmux session on a private server, keys sent with
// send-keys, the screen read with capture-pane.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kebo::testing {

inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTmux() { return Shell("command -v tmux").size() > 0; }

class Tmux {
 public:
  // Starts `command` (a shell command line) in a new 80 x 25 session.
  explicit Tmux(const std::string& command)
      : socket_("kebo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++)) {
    Shell("tmux -L " + socket_ + " -f /dev/null new-session -d -x 80 -y 25 -s t " + Quote(command) +
          " 2>&1");
    Shell("tmux -L " + socket_ + " set-option -t t remain-on-exit on 2>&1");
  }
  ~Tmux() { Shell("tmux -L " + socket_ + " kill-server 2>/dev/null"); }

  // Keys in tmux send-keys notation ("Enter", "M-c", "abc" with -l for literal text).
  void Keys(const std::string& keys) { Shell("tmux -L " + socket_ + " send-keys -t t " + keys); }
  void Literal(const std::string& text) {
    Shell("tmux -L " + socket_ + " send-keys -t t -l " + Quote(text));
  }
  std::string Screen() { return Shell("tmux -L " + socket_ + " capture-pane -p -t t"); }

  // Waits until the screen shows `text` (at most `seconds`); returns whether it did.
  bool WaitFor(const std::string& text, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
      if (c == '\'') {
        q += "'\\''";
      } else {
        q += c;
      }
    }
    return q + "'";
  }

 private:
  static inline int counter_ = 0;
  std::string socket_;
};

}  // namespace kebo::testing
