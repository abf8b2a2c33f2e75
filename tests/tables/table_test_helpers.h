// Helpers shared by the table layer's tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "tables/file.h"

namespace kebo::tables {

// Runs `body` in a child process (a different process for the locks) and returns its exit code.
inline int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Arms the file layer's write fault for the scope and switches it off however the test ends.
struct WriteFaultGuard {
  WriteFaultGuard(int64_t after, int err) { SetWriteFaultForTesting(after, err); }
  ~WriteFaultGuard() { SetWriteFaultForTesting(-1, 0); }
};

}  // namespace kebo::tables
