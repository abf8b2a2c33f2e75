// Starting one kebo run in a focal-paper directory: the directory opened once and held by
// descriptor (so the run, its files and the summary read afterwards all refer to the same
// directory), the typed keys on a pipe, the screen and the report in files of the directory,
// kebo started from an argument vector with posix_spawn, never through a shell.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace kebo::batch {

// The files a run leaves beside kebo's own: its final screen and its standard error.
inline constexpr char kScreenFile[] = "screen.txt";
inline constexpr char kReportFile[] = "report.txt";
// The table a directory must hold for kebo to be started in it.
inline constexpr char kLinkTable[] = "cr.dbf";

// An open focal-paper directory, or why it is not one.
struct FocalDirectory {
  int fd = -1;       // open on the directory, close-on-exec; -1 when `status` says why not
  dev_t device = 0;  // identity of the directory, to notice one given twice
  ino_t inode = 0;
  std::string status;  // "no such directory", "not a directory", "no cr.dbf", ...
};

// Opens `path` and checks that it is a directory holding cr.dbf.
FocalDirectory OpenFocalDirectory(const std::string& path);

// How the started runs' signals are set up: the mask and the signals whose disposition
// kebo-batch changed, both put back for kebo.
struct SpawnSignals {
  sigset_t mask;       // the signal mask kebo-batch started with
  sigset_t defaulted;  // signals reset to their default action in kebo
};

// A started run.
struct Launch {
  pid_t pid = -1;      // the run, also the id of the process group it leads; -1 when not started
  int report_fd = -1;  // report.txt, open for reading back once the run ends
  std::string status;  // why it was not started
};

// Starts `kebo` (an absolute path) in the directory open as `dirfd`: standard input a pipe that
// holds `keys` and then ends, standard output screen.txt, standard error report.txt (both
// created anew), no other descriptor passed on, a process group of its own (so a Ctrl+C on
// the terminal reaches kebo-batch alone, which stops the runs itself), the given signal setup.
Launch StartRun(const std::string& kebo, int dirfd, std::string_view keys,
                const SpawnSignals& signals);

}  // namespace kebo::batch
