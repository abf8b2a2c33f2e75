/*
 * Runs one counting job from end to end: it gets a graph, either loaded from a graph file or built
 * from inputs, picks the focal papers, counts them and writes a CSV row for each one that has
 * counts. The stages hand their results on through locals of the run, so their order is fixed:
 * focal papers are numbers in the finished graph, and entry i of the focal list and entry i of the
 * counts must stay paired until the rows are written. The stop flag is looked at between stages
 * and between batches of rows. The output is committed only after the last row has gone in.
 */
#include "corpus/corpus.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string_view>

#include "corpus/graph_file.h"
#include "corpus/ids.h"
#include "corpus/output.h"
#include "corpus/parallel.h"
#include "corpus/report.h"
#include "prep/read/openalex_id.h"
#include "tables/cpus.h"

namespace kebo::corpus {

namespace {

using Clock = std::chrono::steady_clock;

// The peak of the resident memory so far, in MB (for --verbose).
std::string PeakMemory() {
  // On Linux ru_maxrss is in kilobytes, hence the division by 1000. It is a high-water mark that
  // never falls, so a later figure above an earlier one means that the stage between them set a
  // new peak.
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return std::to_string(ru.ru_maxrss / 1000) + " MB";
}

// Seconds since `t` on the steady clock, which changes to the system time do not disturb.
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Tells what the reading met, then sums up the graph. It runs only for a graph built from inputs,
// because a loaded graph file brings no ReadStats.
void ReportRead(const ReadStats& st, const Graph& g, bool verbose, Report& r) {
  for (const ReadStats::File& f : st.files)
    r.Info("read " + f.path + " (" + f.kind + "): " + Bytes(f.bytes) + ", " +
           Plural(f.rows, "row", "rows"));
  if (st.problems > 0) {
    r.Warning(Plural(st.problems, "problem", "problems") + " met while reading:");
    // The number of lines to print is capped by the list and not by the counter. The remainder is
    // taken from the counter: with 25 problems counted and listed, a plain run prints 10 and then
    // "15 more".
    const size_t shown =
        verbose ? st.problem_list.size() : std::min<size_t>(10, st.problem_list.size());
    for (size_t i = 0; i < shown; ++i)
      r.Warning(st.problem_list[i].where + ": " + st.problem_list[i].what);
    if (st.problems > shown)
      r.Warning("... and " + std::to_string(st.problems - shown) + " more" +
                (verbose ? "" : " (--verbose lists them)"));
  }
  if (st.duplicate_papers > 0) {
    r.Info(Plural(st.duplicate_papers, "duplicate", "duplicates") +
           " left out (an ID met before; the first stays):");
    const size_t shown =
        verbose ? st.duplicates.size() : std::min<size_t>(10, st.duplicates.size());
    for (size_t i = 0; i < shown; ++i)
      r.Info("  " + st.duplicates[i].where + ": " + st.duplicates[i].what);
    if (st.duplicate_papers > shown)
      r.Info("  ... and " + std::to_string(st.duplicate_papers - shown) + " more");
  }
  std::string papers = "papers: " + std::to_string(g.rows);
  if (st.link_only_papers > 0)
    papers += " (" + std::to_string(g.rows - st.link_only_papers) + " in the papers file, " +
              std::to_string(st.link_only_papers) + " met only in the link list)";
  // Nodes include papers known only as references, rows do not, so the difference is the number of
  // cited papers without a row.
  if (g.nodes > g.rows)
    papers += "; " + std::to_string(g.nodes - g.rows) + " more cited that are not among the works";
  r.Info(papers);
  std::string links = "citations: " + std::to_string(g.links);
  if (st.self_citations > 0)
    links += "; " +
             Plural(st.self_citations, "citation of a paper to itself",
                    "citations of papers to themselves") +
             " ignored";
  r.Info(links);
  if (!st.time_column.empty() || g.openalex) {
    std::string t = "times";
    if (!st.time_column.empty()) t += " (column " + st.time_column + ")";
    uint64_t none = 0;
    // Goes over the papers with a row only; a paper known just as a reference would otherwise
    // swell the number without a year.
    for (uint32_t p : g.row_node) none += g.year[p] == kNoTime;
    t += ": " + std::to_string(none) + " of the papers without a year";
    if (st.unreadable_time > 0)
      t += " (" + std::to_string(st.unreadable_time) + " of them with a time that is no year)";
    r.Info(t);
  } else {
    // Tells apart the two reasons for having no times: a papers file was read but has no such
    // column, or none was read.
    bool papers_file = false;
    for (const ReadStats::File& f : st.files) papers_file = papers_file || f.kind == "papers";
    r.Info(papers_file ? "times: none (the papers file has no time column)"
                       : "times: none (no papers file)");
  }
}

// The focal papers, as paper numbers: the rows of the graph, or the listed papers found.
Status FocalPapers(const Graph& g, const std::string& list, std::vector<uint32_t>* focal,
                   uint64_t* missing, Report& r) {
  // An empty `list` means every row of the graph, in row order. Otherwise the order is that of the
  // first mention in the list. An ID that is not found is reported and counted in `missing` while
  // the reading goes on; only a list that cannot be read gives a failed status.
  focal->clear();
  if (list.empty()) {
    focal->assign(g.row_node.begin(), g.row_node.end());
    return Status::OK();
  }
  std::ifstream in(list);
  if (!in) return Failure(list + ": cannot be read");
  IdTable ids;
  ids.Reserve(g.nodes, g.id_bytes.size);
  // IDs go in by ascending paper number, so that the number the table later finds for an ID can be
  // used directly as a paper number in the arrays below.
  for (uint32_t p = 0; p < g.nodes; ++p) {
    bool added = false;
    ids.Insert(g.Id(p), HashBytes(g.Id(p)), &added);
  }
  // Both arrays are indexed by paper number over all nodes, since the table also finds papers that
  // have no row.
  std::vector<uint8_t> taken(g.nodes, 0), has_row(g.nodes, 0);
  for (uint32_t p : g.row_node) has_row[p] = 1;
  std::string line;
  uint64_t n = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so that an error names the line as an editor shows
    // it.
    ++n;
    // getline leaves the carriage return of a CRLF file on the line, and the ID would then not
    // match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    // Cuts the blanks on both sides: for "  W12 " b is 2 and the last other character is at 4, so
    // 4 + 1 - 2 = 3 characters are kept.
    std::string id = line.substr(b, line.find_last_not_of(" \t") + 1 - b);
    uint64_t number = 0;
    // Brings whatever form of work ID the parser accepts to the one spelling used for the lookup.
    // A text it does not accept is looked up as it stands.
    if (g.openalex && prep::ParseWorkId(id, &number)) id = WorkName(number);
    const uint32_t p = ids.Find(id, HashBytes(id));
    // A paper met only as a reference (not among the works) has no row either.
    if (p == kNoId || !has_row[p]) {
      ++*missing;
      r.Error(list + ":" + std::to_string(n) + ": " + id + " is not among the papers");
      continue;
    }
    // A paper listed twice gets one row, at its first place.
    if (taken[p]) continue;
    taken[p] = 1;
    focal->push_back(p);
  }
  // getline also ends the loop at the end of the file; only bad() tells a read error from that,
  // and without it a partly read list would pass for a whole one.
  if (in.bad()) return Failure(list + ": cannot be read");
  return Status::OK();
}

}  // namespace

int RunCorpus(const CorpusConfig& c, std::FILE* err) {
  Report r(err, c.quiet, c.terminal);
  const unsigned threads = c.threads ? c.threads : tables::UsableCpus();
  const auto start = Clock::now();
  // The flag is optional; without one the run is never taken as stopped.
  auto stopped = [&] { return c.stop && c.stop->load(); };

  // The output first, so that a file in the way stops the run before the work.
  OutputFile out;
  if (!c.out.empty()) {
    Status s = out.Create(c.out, c.force);
    if (!s.ok()) {
      r.Error(std::string(Describe(s)));
      return 1;
    }
  }

  Graph g;
  ReadStats stats;
  double t_read = 0, t_build = 0;
  // A graph file takes the place of reading and building, so `stats` stays empty and t_build stays
  // 0 on this path.
  if (!c.graph.empty()) {
    Status s = LoadGraphFile(c.graph, &g);
    if (!s.ok()) {
      r.Error(std::string(Describe(s)));
      return 1;
    }
    t_read = Since(start);
    r.Info("read " + c.graph + " (graph file): " + std::to_string(g.rows) + " papers, " +
           std::to_string(g.links) + " citations");
  } else {
    GraphInput input;
    Status s;
    bool usage = false;
    auto progress = [&](uint64_t done, uint64_t total) { r.Progress("reading", done, total); };
    // A link list wins over OpenAlex works when both are set. Only its reader can set `usage`,
    // which turns a failure into exit code 2.
    if (!c.links.links.empty()) {
      LinkListOptions links = c.links;
      links.progress = progress;
      s = ReadLinkList(links, threads, c.stop, &input, &stats, &usage);
    } else {
      s = ReadOpenAlex(c.works, threads, c.stop, progress, &input, &stats);
    }
    r.EndProgress();
    // Asked before the status, so that a stopped run ends without an error message, whatever
    // status the reader gave back.
    if (stopped()) return 1;
    if (!s.ok()) {
      r.Error(std::string(Describe(s)));
      return usage ? 2 : 1;
    }
    t_read = Since(start);
    if (c.verbose) r.Info("read in " + Seconds(t_read) + ", peak memory " + PeakMemory());
    const auto b = Clock::now();
    // The input is moved in and must not be used after this; only `g` and `stats` carry on.
    g = BuildGraph(std::move(input), threads);
    // What the read and the build freed goes back to the system before the counting takes
    // its counters, so that the peak is the larger of the two, not their sum.
    malloc_trim(0);
    t_build = Since(b);
    if (c.verbose) r.Info("graph built in " + Seconds(t_build) + ", peak memory " + PeakMemory());
    ReportRead(stats, g, c.verbose, r);
  }
  if (stopped()) return 1;

  if (!c.save_graph.empty()) {
    const auto t = Clock::now();
    Status s = SaveGraphFile(g, c.save_graph, c.force, c.stop);
    if (stopped()) return 1;
    if (!s.ok()) {
      r.Error(std::string(Describe(s)));
      return 1;
    }
    r.Info("graph file: " + c.save_graph + " (" + Seconds(Since(t)) + ")");
  }
  // A run that only saves a graph ends here, before any focal paper is looked up.
  if (c.out.empty()) return 0;

  uint64_t missing = 0;
  std::vector<uint32_t> focal;
  {
    Status s = FocalPapers(g, c.focal_list, &focal, &missing, r);
    if (!s.ok()) {
      r.Error(std::string(Describe(s)));
      return 1;
    }
  }
  if (c.parts > 0) {
    const uint64_t total = focal.size();
    // Part K takes the rows from total*(K-1)/N up to total*K/N, without the last. For 10 rows in 3
    // parts that is 0-3, 3-6 and 6-10: each part starts where the one before ends, so together
    // they cover each row once.
    const uint64_t from = total * (c.part - 1) / c.parts, to = total * c.part / c.parts;
    focal = std::vector<uint32_t>(focal.begin() + static_cast<long>(from),
                                  focal.begin() + static_cast<long>(to));
    r.Info("part " + std::to_string(c.part) + " of " + std::to_string(c.parts) + ": rows " +
           std::to_string(from + 1) + " to " + std::to_string(to) + " of " + std::to_string(total));
  }

  const auto tc = Clock::now();
  ComputeOptions co;
  co.window = c.window;
  co.thresholds = c.thresholds;
  co.threads = threads;
  co.stop = c.stop;
  co.progress = [&](uint64_t done, uint64_t total) { r.Progress("counting", done, total); };
  Counts counts;
  // Nothing has been written to the output yet, so a stop here leaves without a row or a commit.
  if (!ComputeCounts(g, focal, co, &counts) || stopped()) return 1;
  r.EndProgress();
  const double t_count = Since(tc);
  if (c.verbose) r.Info("counted in " + Seconds(t_count) + ", peak memory " + PeakMemory());

  // The rows, laid out on the threads in groups and written in order.
  const auto tw = Clock::now();
  constexpr size_t kGroup = 4096;
  // Rounds up, so a last group may be short: 10000 focal papers make 3 groups, the third with 1808
  // rows.
  const size_t groups = (focal.size() + kGroup - 1) / kGroup;
  uint64_t written = 0, left_out = 0, no_refs = 0, no_refs_cited = 0;
  {
    std::string head;
    // With parts, only the first has the header, so the parts joined in order form one CSV.
    if (c.parts == 0 || c.part == 1) AppendHeader(c.thresholds, &head);
    Status s = out.Write(head);
    // Bounds the text held in memory: 8 threads lay out at most 16 groups, 65536 rows, before they
    // are written.
    const size_t batch = std::max<size_t>(1, threads) * 2;
    std::vector<std::string> texts(batch);
    for (size_t g0 = 0; g0 < groups && s.ok(); g0 += batch) {
      const size_t gn = std::min(batch, groups - g0);
      // Each group fills its own slot of `texts`, so the threads need no lock, and the slots are
      // written in order once the whole batch is laid out.
      ParallelFor(threads, gn, [&](size_t k, unsigned) {
        std::string& text = texts[k];
        text.clear();
        const size_t from = (g0 + k) * kGroup, to = std::min(focal.size(), from + kGroup);
        for (size_t i = from; i < to; ++i)
          if (counts.computed[i]) AppendRow(g, focal[i], counts.Of(i), c.thresholds, &text);
      });
      for (size_t k = 0; k < gn && s.ok(); ++k) s = out.Write(texts[k]);
      if (stopped()) return 1;
    }
    // Tallies are taken here on one thread instead of in the layout above, where the threads would
    // have to share the counters.
    for (size_t i = 0; i < focal.size(); ++i) {
      if (!counts.computed[i]) {
        ++left_out;
        continue;
      }
      ++written;
      const uint32_t* v = counts.Of(i);
      // Without references a citing paper can share none with the focal paper, which is why the
      // report names the cited ones apart.
      if (v[kRefs] == 0) {
        ++no_refs;
        if (v[kNF] > 0) ++no_refs_cited;
      }
    }
    // Reached after a failed write too, which then skips the commit and is reported below.
    if (s.ok()) s = out.Commit();
    if (!s.ok()) {
      r.Error(std::string(Describe(s)));
      return 1;
    }
  }
  const double t_write = Since(tw);
  if (c.window.on) {
    r.Info(std::string("window: ") + (c.window.same_year ? "t_f <= " : "t_f < ") +
           (c.window.days() ? "date" : "year") + " <= t_f + " +
           std::to_string(c.window.length.length) +
           (c.window.days() ? " days" : (c.window.length.length == 1 ? " year" : " years")) + "; " +
           std::to_string(PapersWithoutWindowTime(g, c.window)) + " papers without a " +
           (c.window.days() ? "date" : "year") + " left out (as focal and as citing papers)");
  }
  r.Info("papers without references: " + std::to_string(no_refs) + " (" +
         std::to_string(no_refs_cited) + " of them cited, each with DI 1)");
  r.Info(c.out + ": " + Plural(written, "row", "rows") +
         (left_out ? ", " + std::to_string(left_out) + " papers without a time left out" : ""));
  r.Info("time: read " + Seconds(t_read) + ", graph " + Seconds(t_build) + ", counts " +
         Seconds(t_count) + ", write " + Seconds(t_write) + "; in all " + Seconds(Since(start)) +
         " on " + Plural(threads, "thread", "threads"));
  // IDs missing from the focal list's papers give exit code 1 although the rows of those found
  // have been written and committed.
  return missing > 0 ? 1 : 0;
}

}  // namespace kebo::corpus
