#include "console/scripted_backend.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kebo::console {

ScriptedBackend::ScriptedBackend(int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd) {}

int ScriptedBackend::ReadKey() {
  std::vector<int> decoded;
  while (keys_.empty()) {
    if (ended_) return key::kEnter;
    char buffer[4096];
    const ssize_t n = read(input_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return key::kNone;
    if (n <= 0) {
      // End of input, or an input that cannot be read any more: both end the keys.
      ended_ = true;
      decoder_.Finish(&decoded);
    } else {
      decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)), &decoded);
    }
    keys_.insert(keys_.end(), decoded.begin(), decoded.end());
    decoded.clear();
  }
  const int code = keys_.front();
  keys_.pop_front();
  return code;
}

void ScriptedBackend::Shutdown(const Screen& screen) {
  const std::string dump = screen.Dump();
  if (output_fd_ == 1) std::fflush(stdout);
  // A reader that has gone away must not turn the end of the run into a death by SIGPIPE:
  // the exit code belongs to the run.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  size_t done = 0;
  while (done < dump.size()) {
    const ssize_t n = write(output_fd_, dump.data() + done, dump.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nowhere left to write to (a closed pipe): nothing more can be done
    done += static_cast<size_t>(n);
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace kebo::console
