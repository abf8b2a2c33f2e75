// kebo-batch: runs kebo in many focal-paper directories, a number at a time, and gathers one
// CSV row per directory. Each run is an ordinary scripted-mode kebo run with the directory's
// name as its label; kebo-batch shares no code with kebo beyond the base and table rooms.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/locate.h"
#include "tables/cpus.h"

namespace {

constexpr int kExitUsage = 2;

const char kDescription[] =
    "Runs kebo in each DIR (each holding cr.dbf, fp_core.dbf and fp_cr.dbf), with the\n"
    "directory's name cut to 10 characters as the label, and writes one CSV row per DIR in\n"
    "the order given: directory, label, NB, NF, NR0, NB5, DI, DI_, DI5 (as kebo.dbf holds\n"
    "them), status (\"ok\" for a good run), the variants N, DI1NOK, DI5NOK and MCD, NB_L and\n"
    "DI_L for each --threshold L, and focal and window from the directory's prep.json. Each\n"
    "run's screen and report stay in its directory as screen.txt and report.txt. kebo\n"
    "lower-cases the CR field of fp_core.dbf and fp_cr.dbf in place.";

const char kFooter[] =
    "Exit status: 0 when every run was good, 1 when one was not or the batch was stopped\n"
    "(Ctrl+C, SIGTERM, SIGHUP), 2 for a usage error or when nothing could be run.\n"
    "See kebo-batch(1).";

// Descriptors a job may hold at once in kebo-batch: a run's directory and report, and while it
// starts the run, the screen file and the two ends of the keys pipe.
constexpr rlim_t kFdsPerRun = 5;
constexpr rlim_t kFdsSpare = 16;

// Makes room for `jobs` runs at a time under the descriptor limit: raises the soft limit as far
// as the hard one allows, and returns the number of runs the limit then leaves room for.
size_t FitJobsToDescriptors(size_t jobs) {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return jobs;
  const rlim_t need = static_cast<rlim_t>(jobs) * kFdsPerRun + kFdsSpare;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need) {
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? need : std::min(need, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need) {
      const size_t fit =
          lim.rlim_cur > kFdsSpare + kFdsPerRun ? (lim.rlim_cur - kFdsSpare) / kFdsPerRun : 1;
      std::fprintf(stderr, "kebo-batch: the descriptor limit leaves room for %zu runs at a time\n",
                   fit);
      return fit;
    }
  }
  return jobs;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kebo::batch;

  const unsigned cpus = kebo::tables::UsableCpus();
  size_t jobs = cpus;
  std::string csv = "-";
  std::vector<std::string> dirs;
  std::vector<uint64_t> thresholds;

  CLI::App app(kDescription, "kebo-batch");
  app.footer(kFooter);
  bool version = false;
  app.add_flag("--version", version, "print the version and exit");
  app.get_formatter()->column_width(22);
  app.add_option("-j,--jobs", jobs,
                 "runs at a time (default: the processors kebo-batch may run on, here " +
                     std::to_string(cpus) + ")")
      ->type_name("N")
      ->check(CLI::Range(static_cast<size_t>(1), static_cast<size_t>(1) << 20).description(""));
  app.add_option("--csv", csv, "write the CSV to FILE instead of standard output (- for it)")
      ->type_name("FILE");
  app.add_option("--threshold", thresholds,
                 "add NB_L (the papers citing the focal paper and at least L of its references)\n"
                 "and DI_L; repeatable, in the order given (--threshold 1 gives DI, 5 gives DI5)")
      ->type_name("L")
      ->allow_extra_args(false)
      ->delimiter(',')
      ->check(
          CLI::Range(static_cast<uint64_t>(1), static_cast<uint64_t>(9999999999)).description(""));
  CLI::Option* dir_option =
      app.add_option("DIR", dirs, "focal-paper directories (put -- before one starting with -)")
          ->type_name("");
  try {
    app.parse(argc, argv);
    if (version) {
      std::printf("kebo-batch %s\n", KEBO_VERSION);
      return 0;
    }
    if (dir_option->count() == 0) throw CLI::RequiredError("DIR");
    for (size_t i = 0; i < thresholds.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (thresholds[j] == thresholds[i]) {
          throw CLI::ValidationError("--threshold",
                                     std::to_string(thresholds[i]) + " is given twice");
        }
      }
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "kebo-batch: %s\nRun 'kebo-batch --help' for the options.\n", e.what());
    return kExitUsage;
  }

  BatchOptions options;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  options.kebo = FindKebo(SelfPath(), std::getenv("PATH"), cwd);
  if (options.kebo.empty()) {
    std::fprintf(stderr, "kebo-batch: no kebo beside kebo-batch (%s) or on PATH\n",
                 SelfPath().c_str());
    return kExitUsage;
  }
  if (csv != "-") {
    options.csv_fd = open(csv.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (options.csv_fd < 0) {
      std::fprintf(stderr, "kebo-batch: cannot create %s: %s\n", csv.c_str(), std::strerror(errno));
      return kExitUsage;
    }
  }
  options.dirs = std::move(dirs);
  options.thresholds = std::move(thresholds);
  options.jobs = FitJobsToDescriptors(std::min(jobs, std::max<size_t>(options.dirs.size(), 1)));
  options.progress = isatty(STDERR_FILENO) == 1;
  options.csv_on_terminal = options.progress && isatty(options.csv_fd) == 1;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      options.stop_signals.push_back(s);
    }
  }

  const BatchResult result = RunBatch(options);
  if (options.csv_fd != STDOUT_FILENO && close(options.csv_fd) != 0 && !result.write_failed) {
    std::fprintf(stderr, "kebo-batch: cannot write %s: %s\n", csv.c_str(), std::strerror(errno));
    return 1;
  }
  return result.ExitCode();
}
