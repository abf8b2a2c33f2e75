// kebo-corpus: the disruption indices of every paper of a citation graph (a CSV link list with
// a CSV file of the papers, OpenAlex works, or a graph file written by an earlier run), one CSV
// row per paper.
//
// Exit codes: 0 done; 1 an input or output problem (nothing written; with --focal-list, a
// listed paper not in the graph); 2 a usage error. A run ended by SIGINT, SIGTERM or SIGHUP
// writes nothing and then ends by that signal.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "base/stop_signals.h"
#include "corpus/corpus.h"
#include "prep/rules/window.h"

namespace {

// Shown by --help above the options. The exit codes are spelled out here as well, so a change to
// what main returns has to be made in this text too.
constexpr const char* kDescription =
    "kebo-corpus gives every paper of a citation graph its disruption indices (NB, NF, NR0,\n"
    "NB5, DI, DI*, DI5 and the variants), optionally within a citation window, one CSV row a\n"
    "paper.\n\n"
    "  kebo-corpus --links LINKS.csv [--papers PAPERS.csv] --out OUT.csv [options]\n"
    "  kebo-corpus --out OUT.csv [options] WORKS...      (OpenAlex works: files or directories)\n"
    "  kebo-corpus --save-graph G (--links ... | WORKS...) ;  kebo-corpus --graph G --out "
    "OUT.csv\n\n"
    "Exit codes: 0 done, 1 input or output problem (nothing written; with --focal-list: some\n"
    "listed paper not in the graph), 2 usage error.";

// Reads K/N into *k and *n and accepts it only with 1 <= K <= N: "3/8" gives 3 and 8, while "0/4",
// "5/4", "/4" and "3/" are refused. The split is at the first slash, so "1/2/3" fails on its
// second part, "2/3". After a refusal *k and *n may already hold new values, so they are not to be
// used then.
bool ParsePart(const std::string& text, uint32_t* k, uint32_t* n) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return false;
  auto number = [](const std::string& s, uint32_t* v) {
    // Nine digits at most, so the largest value, 999999999, fits in 32 bits and stoul cannot
    // throw. The digit test also keeps out the signs and leading spaces that stoul would take.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    *v = static_cast<uint32_t>(std::stoul(s));
    return true;
  };
  // The comparisons come last because *k and *n are set only once both numbers have been read.
  return number(text.substr(0, slash), k) && number(text.substr(slash + 1), n) && *n >= 1 &&
         *k >= 1 && *k <= *n;
}

}  // namespace

// Fills one CorpusConfig from the command line, checks what the parser cannot express, and hands
// it to RunCorpus. The option pointers are kept to state how options depend on each other and to
// ask afterwards, with count(), which ones were given.
int main(int argc, char** argv) {
  kebo::corpus::CorpusConfig c;
  // Taken as text first: both have their own syntax and are read after the parse, where a mistake
  // can be reported like any other usage error.
  std::string window, part;
  std::vector<uint32_t> thresholds;
  CLI::App app(kDescription, "kebo-corpus");
  app.set_version_flag("--version", std::string("kebo-corpus ") + KEBO_VERSION);
  CLI::Option* links = app.add_option("--links", c.links.links,
                                      "a CSV link list: a row per citation (citing, cited)")
                           ->type_name("FILE.csv");
  CLI::Option* papers =
      app.add_option("--papers", c.links.papers, "a CSV file of the papers: ID and time")
          ->type_name("FILE.csv");
  // The default shown in the help is the value the config field holds at this point, so defaults
  // are changed in the config and not here.
  CLI::Option* citing = app.add_option("--citing-column", c.links.citing_column,
                                       "the link list's column of the citing paper")
                            ->type_name("NAME")
                            ->capture_default_str();
  CLI::Option* cited = app.add_option("--cited-column", c.links.cited_column,
                                      "the link list's column of the cited paper")
                           ->type_name("NAME")
                           ->capture_default_str();
  CLI::Option* id_col =
      app.add_option("--id-column", c.links.id_column, "the papers file's ID column")
          ->type_name("NAME")
          ->capture_default_str();
  // No default is captured for the help, since it depends on --window and is settled only after
  // the parse.
  CLI::Option* time_col =
      app.add_option(
             "--time-column", c.links.time_column,
             "the papers file's time column: a year or YYYY-MM-DD "
             "(default: year for a window in years, date for one in days, else date or year)")
          ->type_name("NAME");
  CLI::Option* graph =
      app.add_option("--graph", c.graph, "read the graph from a file --save-graph wrote")
          ->type_name("G");
  CLI::Option* save = app.add_option("--save-graph", c.save_graph,
                                     "write the graph to a file, to be read with --graph")
                          ->type_name("G");
  CLI::Option* out = app.add_option("--out", c.out, "the CSV to write")->type_name("FILE.csv");
  app.add_flag("--force", c.force, "replace the output files when they exist");
  app.add_option("--focal-list", c.focal_list,
                 "only these papers, one ID a line (blank lines and lines starting with # "
                 "ignored), in this order")
      ->type_name("FILE");
  CLI::Option* win = app.add_option("--window", window,
                                    "count only citing papers of time t with t_f < t <= t_f + T: "
                                    "T years, or Nd days")
                         ->type_name("T");
  CLI::Option* same =
      app.add_flag("--same-year", c.window.same_year, "with a window in years, also count t = t_f");
  app.add_option("--threshold", thresholds, "add NB_L and DI_L (repeatable, L >= 1)")
      ->type_name("L")
      ->check(CLI::Range(1u, 0x7FFFFFFFu));
  app.add_option("--part", part, "compute only the K-th of N equal slices of the rows")
      ->type_name("K/N");
  app.add_option("-j,--threads", c.threads, "threads (default: the processors available)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  app.add_flag("-q,--quiet", c.quiet, "report only warnings and errors");
  app.add_flag("-v,--verbose", c.verbose, "list every problem and duplicate met");
  CLI::Option* works =
      app.add_option("WORKS", c.works, "OpenAlex works (files or directories), in order")
          ->type_name("");

  // The column names and the papers file mean something only beside a link list. The exclusions
  // hold in both directions and leave at most one kind of input; --graph with --save-graph is
  // refused too, as it would only write a graph file out again.
  for (CLI::Option* o : {papers, citing, cited, id_col, time_col}) o->needs(links);
  links->excludes(works)->excludes(graph);
  graph->excludes(works)->excludes(save);
  same->needs(win);
  try {
    app.parse(argc, argv);
    // With the exclusions above, this leaves exactly one kind of input. The checks throw CLI11's
    // own errors inside the try, so they end in the same message and exit code as a parse error.
    if (links->count() == 0 && works->count() == 0 && graph->count() == 0)
      throw CLI::RequiredError("--links, --graph or WORKS (the inputs)");
    // Either output is enough, and both may be asked for in one run.
    if (out->count() == 0 && save->count() == 0) throw CLI::RequiredError("--out or --save-graph");
    if (win->count() > 0) {
      std::string why;
      if (!kebo::prep::ParseWindowLength(window, &c.window.length, &why))
        throw CLI::ValidationError("--window", why);
      c.window.on = true;
      // days() depends on the length just parsed, so this cannot be checked before
      // ParseWindowLength has succeeded.
      if (c.window.days() && c.window.same_year)
        throw CLI::ValidationError("--same-year", "takes a window in years");
      // Only a link list can come without times: OpenAlex works carry their own years and dates.
      if (links->count() > 0 && papers->count() == 0)
        throw CLI::ValidationError("--window", "needs the papers' times: give --papers");
    }
    // Without --part the config keeps its own part and parts.
    if (!part.empty() && !ParsePart(part, &c.part, &c.parts))
      throw CLI::ValidationError("--part", "K/N with 1 <= K <= N");
    // A part is a slice of the CSV rows, so it needs a CSV to go to; --save-graph alone has none.
    if (!part.empty() && out->count() == 0) throw CLI::RequiredError("--out (with --part)");
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive here as well, as errors with exit code 0, and app.exit prints
    // what they ask for. For real errors CLI11 has many codes of its own, which are replaced by
    // the single code 2.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "kebo-corpus: %s\nkebo-corpus --help shows the options\n", e.what());
    return 2;
  }
  c.thresholds = thresholds;
  // These follow from the window and so have to wait until it is parsed. A window of 5 years makes
  // "year" the default time column and one of 30d makes it "date"; without a window the empty name
  // leaves the choice between date and year open.
  c.links.times_needed = c.window.on;
  c.links.default_times = c.window.on ? (c.window.days() ? "date" : "year") : "";
  // Descriptor 2 is stderr, the stream RunCorpus is given for its messages.
  c.terminal = ::isatty(2) != 0;
  kebo::StopSignals::Install();
  // Large arrays come from the system and go straight back to it when freed (the parsed rows
  // while the graph is laid out), instead of staying in the heap for later use.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Lets the run notice a signal and return by itself, instead of being cut off with output half
  // written.
  c.stop = kebo::StopSignals::Flag();
  const int rc = kebo::corpus::RunCorpus(c, stderr);
  // Comes after RunCorpus has returned, so the run's own objects are already destroyed, and their
  // cleanup done, when the process ends by the signal.
  return kebo::StopSignals::EndBySignal(rc);
}
