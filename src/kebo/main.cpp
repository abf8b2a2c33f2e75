// kebo: computes the disruption indices of one focal paper from the tables in the current
// directory. It takes no arguments beyond --help and --version, so a stray word can never start
// a run that rewrites the lookup lists in place.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "base/error.h"
#include "console/console.h"
#include "kebo/kebo.h"
#include "run/deferror.h"
#include "run/runtime.h"
#include "run/screen_ops.h"

namespace {

const char kUsage[] =
    "usage: kebo\n"
    "       kebo --help\n"
    "       kebo --version\n"
    "\n"
    "Run in a directory holding cr.dbf, fp_core.dbf and fp_cr.dbf. kebo asks for a label,\n"
    "computes the disruption indices DI, DI* and DI5, and writes results13.dbf and kebo.dbf.\n"
    "It lower-cases the CR field of fp_core.dbf and fp_cr.dbf in place, for good.\n"
    "When standard input is not a terminal, keys are read from it and the final screen is\n"
    "written to standard output.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 after a normal end or a cancel key, 1 after Quit in a failure alert,\n"
    "2 for a usage error. See kebo(1).\n";

void WriteAll(FILE* f, const std::string& s) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("kebo %s\n", KEBO_VERSION);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "kebo: unexpected argument '%s'\n%s", argv[1], kUsage);
    return 2;
  }

  using namespace kebo;
  // Start-up: console attached, GETLIST public, the failure handler installed.
  std::unique_ptr<console::Console> con = console::OpenConsole();
  Runtime rt;
  SetRuntime(&rt);
  SetConsole(con.get());
  rt.vars().DeclarePublic("GETLIST", Value::List());
  console::InstallSignalHandlers();
  con->SetCancelHook([] { throw CancelRun{CancelReport()}; });
  con->SetTerminateHook([](int sig) { throw TerminateRun{sig}; });
  SetInterruptCheck([&con] { con->CheckKeyboard(); });
  ErrorSys(*con);

  int exit_code = 0;
  int end_signal = 0;
  std::string report;
  try {
    KEBO();
  } catch (const QuitRun& quit) {
    exit_code = 1;
    report = quit.report;
  } catch (const CancelRun& cancel) {
    report = cancel.report;
  } catch (const TerminateRun& term) {
    end_signal = term.signal_number;
  } catch (const std::exception& ex) {
    exit_code = 1;
    report = std::string("\r\nkebo: ") + ex.what();
  }

  // The closing, however the run ended: every table still open is closed so each appended row
  // stays on disk, the terminal is restored with the last screen left as it is, the break
  // handler is removed.
  SetInterruptCheck(nullptr);
  SetErrorHandler(nullptr);
  CloseAllQuietly();
  con->Shutdown();
  console::RemoveSignalHandlers();
  WriteAll(stderr, report);
  if (end_signal != 0) {
    std::signal(end_signal, SIG_DFL);
    std::raise(end_signal);
  }
  return exit_code;
}
