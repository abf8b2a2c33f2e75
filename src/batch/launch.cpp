#include "batch/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kebo::batch {
namespace {

constexpr mode_t kFileMode = 0666;  // as the shell's redirections create them, less the umask

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

FocalDirectory OpenFocalDirectory(const std::string& path) {
  FocalDirectory d;
  d.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) {
    if (errno == ENOENT) {
      d.status = "no such directory";
    } else if (errno == ENOTDIR) {
      d.status = "not a directory";
    } else {
      d.status = std::string("cannot open the directory: ") + std::strerror(errno);
    }
    return d;
  }
  struct stat st;
  if (fstat(d.fd, &st) != 0) {
    d.status = std::string("cannot open the directory: ") + std::strerror(errno);
  } else {
    d.device = st.st_dev;
    d.inode = st.st_ino;
    // Only a missing cr.dbf keeps kebo from being started: any other fault of the table is
    // for kebo to meet and report.
    if (fstatat(d.fd, kLinkTable, &st, 0) != 0 && errno == ENOENT) d.status = "no cr.dbf";
  }
  if (!d.status.empty()) {
    close(d.fd);
    d.fd = -1;
  }
  return d;
}

Launch StartRun(const std::string& kebo, int dirfd, std::string_view keys,
                const SpawnSignals& signals) {
  Launch run;
  int keys_pipe[2] = {-1, -1};
  const int screen =
      openat(dirfd, kScreenFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (screen < 0) {
    run.status = std::string("cannot create screen.txt: ") + std::strerror(errno);
    return run;
  }
  run.report_fd = openat(dirfd, kReportFile, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (run.report_fd < 0) {
    run.status = std::string("cannot create report.txt: ") + std::strerror(errno);
    close(screen);
    return run;
  }
  // The keys are a few bytes, far below the pipe's capacity: written whole before the start,
  // after which the write end is closed so kebo meets the end of its input.
  int err = 0;
  if (pipe2(keys_pipe, O_CLOEXEC) != 0) {
    err = errno;
  } else if (write(keys_pipe[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    err = errno != 0 ? errno : EIO;
  }
  CloseIfOpen(keys_pipe[1]);

  if (err == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addfchdir_np(&actions, dirfd);
    posix_spawn_file_actions_adddup2(&actions, keys_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, screen, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, run.report_fd, STDERR_FILENO);
    // Whatever else kebo-batch was given stays with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &signals.mask);
    posix_spawnattr_setsigdefault(&attr, &signals.defaulted);
    char name[] = "kebo";
    char* argv[] = {name, nullptr};
    err = posix_spawn(&run.pid, kebo.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  CloseIfOpen(keys_pipe[0]);
  close(screen);
  if (err != 0) {
    run.pid = -1;
    run.status = std::string("cannot start kebo: ") + std::strerror(err);
    close(run.report_fd);
    run.report_fd = -1;
  }
  return run;
}

}  // namespace kebo::batch
