// kebo-prep: kebo's three tables (cr.dbf, fp_core.dbf, fp_cr.dbf) and papers.csv made from
// citation-database exports, or from a CSV link list of one's own.
//
// Exit codes: 0 the tables were written; 1 an input or output problem (nothing written; with
// --focal-list, some focal paper's tables not written); 2 a usage error. A run ended by
// SIGINT, SIGTERM or SIGHUP writes nothing and then ends by that signal.
#include <malloc.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "base/stop_signals.h"
#include "prep/read/record.h"
#include "prep/rules/window.h"
#include "prep/run/prep.h"
#include "prep/write/report.h"

namespace {

// CLI11 prints this text as part of --help. The exit codes it lists have to agree with what main
// returns, the 2 for usage errors included.
constexpr const char* kDescription =
    "kebo-prep makes kebo's three tables (cr.dbf, fp_core.dbf, fp_cr.dbf) and papers.csv from\n"
    "citation-database exports (tagged or tab-delimited text, Scopus CSV, OpenAlex works) or from\n"
    "a CSV link list, finding how the citing papers spell the focal paper and its references.\n\n"
    "  kebo-prep --focal ID [--focal-file FILE] [--out DIR] [options] FILE...\n"
    "  kebo-prep --focal-list LIST [--focal-file FILE] [--out DIR] [options] FILE...\n"
    "  kebo-prep --links FILE.csv --core FILE --refs FILE [--key-column NAME]\n"
    "            [--ref-column NAME] [--time-column NAME --focal-time T] [--out DIR] [options]\n\n"
    "ID is the focal paper's record key (WOS:..., a Scopus EID 2-s2.0-...) or its DOI (10....,\n"
    "also with https://doi.org/ or doi:), or its OpenAlex work ID. LIST names one focal paper a\n"
    "line (blank lines and lines starting with # ignored); each found gets DIR/NAME/, NAME being\n"
    "the ID with every character other than a letter, a digit, . or - turned into _; the report\n"
    "ends with one line per focal paper, kept with -q.\n"
    "Exit codes: 0 done, 1 input or output problem (nothing written; with --focal-list: some\n"
    "focal paper not made), 2 usage error.";

}  // namespace

// Binds each option to a field of config, parses, checks by hand the combinations CLI11's option
// relations cannot express, and only then runs the preparation. A usage error therefore returns
// before any input is read or any output is touched.
int main(int argc, char** argv) {
  using kebo::prep::PrepConfig;
  PrepConfig config;
  // Kept out of config because only the Reporter built below takes it; verbose, by contrast,
  // travels to RunPrep inside config.
  bool quiet = false;
  CLI::App app(kDescription, "kebo-prep");
  app.set_version_flag("--version", std::string("kebo-prep ") + KEBO_VERSION);

  CLI::Option* focal =
      app.add_option("--focal", config.focal, "the focal paper: its record key or DOI")
          ->type_name("ID");
  CLI::Option* focal_list =
      app.add_option("--focal-list", config.focal_list,
                     "many focal papers, one ID a line, each into a directory of its own under "
                     "--out, from one read of the exports")
          ->type_name("FILE");
  CLI::Option* focal_file =
      app.add_option("--focal-file", config.focal_file,
                     "an export holding the focal paper's record (or the listed papers' records), "
                     "not read as citing records")
          ->type_name("FILE");
  CLI::Option* links = app.add_option("--links", config.links,
                                      "a CSV link list: a row per citing paper and reference")
                           ->type_name("FILE.csv");
  // capture_default_str shows the value the bound field holds at this call, so the default in the
  // help is the one PrepConfig starts with.
  CLI::Option* key_column =
      app.add_option("--key-column", config.key_column, "the link list's key column")
          ->type_name("NAME")
          ->capture_default_str();
  CLI::Option* ref_column =
      app.add_option("--ref-column", config.ref_column, "the link list's reference column")
          ->type_name("NAME")
          ->capture_default_str();
  CLI::Option* core =
      app.add_option("--core", config.core_file, "the focal paper's spellings, one a line")
          ->type_name("FILE");
  CLI::Option* refs =
      app.add_option("--refs", config.refs_file, "the focal paper's references, one a line")
          ->type_name("FILE");
  app.add_option("--out", config.out_dir, "the directory the tables go to")
      ->type_name("DIR")
      ->capture_default_str();
  // Taken as text because the suffix picks the unit: 5 means years and 1825d means days.
  // ParseWindowLength turns it into config.window.length once parsing is done.
  std::string window;
  CLI::Option* window_option =
      app.add_option("--window", window,
                     "keep only citing records published within T years (5) or N days (1825d) "
                     "after the focal paper: t_f < t <= t_f + T")
          ->type_name("T|Nd");
  CLI::Option* same_year =
      app.add_flag("--same-year", config.window.same_year,
                   "with --window in years, also keep records of the focal paper's own year");
  CLI::Option* time_column =
      app.add_option("--time-column", config.time_column,
                     "the link list's column of each record's year or date (YYYY-MM-DD)")
          ->type_name("NAME");
  CLI::Option* focal_time =
      app.add_option("--focal-time", config.focal_time,
                     "with --links and --window: the focal paper's year or date (YYYY-MM-DD)")
          ->type_name("YYYY|YYYY-MM-DD");
  app.add_flag("--exact", config.exact,
               "the lists hold only the focal paper's own form and its references");
  app.add_flag("--all-records", config.all_records,
               "keep the citing records none of whose references is found in either list");
  app.add_flag("--force", config.force, "replace tables already in the output directory");
  app.add_flag("-q,--quiet", quiet, "report only warnings and errors");
  app.add_flag("-v,--verbose", config.verbose,
               "list every duplicate and every problem met while reading, and time each read");
  // The range check applies to a value that is given, so -j 0 is a usage error; without -j the
  // field keeps its initial value.
  app.add_option("-j,--threads", config.threads,
                 "threads to read with (default: the processors available)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  CLI::Option* files =
      app.add_option("FILE", config.inputs, "the exports to read (files or directories), in order")
          ->type_name("");

  // excludes works in both directions, so these two lines leave at most one of --focal,
  // --focal-list and --links on a command line.
  focal->excludes(links);
  focal_list->excludes(focal)->excludes(links);
  // needs works in one direction only: each of these options is refused without --links, while
  // --links may come without the column names, which have defaults, or the times.
  for (CLI::Option* o : {key_column, ref_column, core, refs, time_column, focal_time}) {
    o->needs(links);
  }
  same_year->needs(window_option);
  // Together with the loop above, --focal-time requires both --links and --window. --time-column
  // requires --links alone.
  focal_time->needs(window_option);
  // --core and --refs already need --links, so the three come together or not at all. A link list
  // also takes the place of the exports, hence no FILE beside it.
  links->needs(core)->needs(refs)->excludes(files);

  // The checks after parse throw CLI11's own error types, which derive from ParseError, so one
  // handler serves them and the parser's errors alike.
  try {
    app.parse(argc, argv);
    // The exclusions above rule out two modes at once but not the absence of all three, which is
    // caught here.
    if (focal->count() == 0 && links->count() == 0 && focal_list->count() == 0)
      throw CLI::RequiredError("--focal, --focal-list or --links");
    // Either of two options will do here, whereas chained needs calls would demand both. --links
    // with --focal-file also fails at this point, since --links excludes both of them.
    if (focal_file->count() > 0 && focal->count() == 0 && focal_list->count() == 0)
      throw CLI::RequiredError("--focal or --focal-list (with --focal-file)");
    // FILE cannot simply be marked as required, because --links forbids it.
    if ((focal->count() > 0 || focal_list->count() > 0) && files->count() == 0)
      throw CLI::RequiredError("FILE (the exports to read)");
    if (window_option->count() > 0) {
      std::string error;
      if (!kebo::prep::ParseWindowLength(window, &config.window.length, &error)) {
        throw CLI::ValidationError(error);
      }
      // Switched on only after the length has parsed, so an active window has a valid length.
      config.window.on = true;
      const bool days = config.window.length.unit == kebo::prep::WindowUnit::kDays;
      if (days && config.window.same_year) {
        throw CLI::ValidationError(
            "--same-year keeps the focal paper's own year: it needs --window in years, not days");
      }
      // The needs rules let --window and --links through with one of the two times missing, or
      // both; a window cannot be applied to a link list without the pair.
      if (links->count() > 0 && (time_column->count() == 0 || focal_time->count() == 0)) {
        throw CLI::ValidationError(
            "--window with --links needs --time-column (the records' times) and --focal-time "
            "(the focal paper's)");
      }
      if (focal_time->count() > 0) {
        const bool date = kebo::prep::ParseDate(config.focal_time) != kebo::prep::kNoTime;
        const bool year = kebo::prep::ParseYear(config.focal_time) != kebo::prep::kNoTime;
        // A window in days needs a full date, one in years takes either form. With --window 5, a
        // focal time of 2015 passes as a year; with --window 1825d the same 2015 is no date and is
        // refused.
        if (days ? !date : !(date || year)) {
          throw CLI::ValidationError("--focal-time takes " +
                                     std::string(days ? "a date YYYY-MM-DD for a window in days"
                                                      : "a year YYYY or a date YYYY-MM-DD") +
                                     ", not '" + config.focal_time + "'");
        }
      }
    }
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help and --version by throwing, with exit code 0; app.exit prints their
    // text. Real errors skip app.exit, which would return CLI11's own codes instead of 2.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "kebo-prep: %s\nkebo-prep --help shows the options\n", e.what());
    return 2;
  }

  // Done once the command line is accepted and before RunPrep starts the work that a signal has to
  // stop.
  kebo::StopSignals::Install();
  // Batches are made on every processor and freed where they are delivered; a few shared heaps
  // keep that memory in use again instead of one heap per thread holding on to its own.
  mallopt(M_ARENA_MAX, 4);
  config.stop = kebo::StopSignals::Flag();
  // RunPrep receives the input steps as functions. ExpandInputs keeps the arguments in
  // command-line order and replaces a directory by its regular files, sorted by path.
  kebo::prep::PrepInputs inputs;
  inputs.detect = kebo::prep::DetectKind;
  inputs.expand = kebo::prep::ExpandInputs;
  inputs.scan = kebo::prep::ScanInputs;
  kebo::prep::Reporter report = kebo::prep::Reporter::ToStderr(quiet);
  const int rc = kebo::prep::RunPrep(config, inputs, report);
  // Must stay the last step: after a stop signal the process ends here by that signal, so code
  // placed later would not run.
  return kebo::StopSignals::EndBySignal(rc);
}
