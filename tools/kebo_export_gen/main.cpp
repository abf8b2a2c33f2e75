// kebo_export_gen: writes a realistic citation-database export of one focal paper's world, and
// beside it oracle.txt, what kebo-prep and then kebo must give on it.
//
//   kebo_export_gen --kind KIND [options] DIR
//
//   KIND  tagged        tagged ("plain text") records, files of at most --per-file records
//         tab           tab-delimited rows, UTF-8
//         tab-utf16     tab-delimited rows, UTF-16 little-endian with byte-order mark
//         links         a CSV link list (links.csv) with core.txt and refs.txt
//         scopus        Scopus CSV exports, files of at most --per-file records: the odd files
//                       from newer exports, the even from older ones (another column order,
//                       the older style of references)
//         openalex      OpenAlex works, --files gzip-compressed JSON Lines files in works/
//         openalex-api  OpenAlex API pages (page-N.json) of at most --per-page works
//
//   --papers N       citing records (default 300)
//   --refs K         mean references per citing record (default 40)
//   --fp-refs N      references of the focal paper (default 36)
//   --seed S         random seed (default 1)
//   --per-file N     records per file, tagged, tab and scopus (default 500; 0: one file)
//   --files N        openalex: files (default 16)
//   --irrelevant X   openalex: X times --papers works that cite nothing of the world
//                    (default 10 for openalex, 0 for openalex-api)
//   --per-page N     openalex-api: works per page (default 200)
//   --crlf           tagged: CR LF line ends (tab-delimited always has them)
//   --bom            tagged, tab: a UTF-8 byte-order mark
//   --plain          openalex: JSON Lines without gzip
//   --tidy           no record lacking ER, none lacking its key
//   --abstract W     mean words of an abstract (default 260)
//   --authors A      mean authors of a record (default 4)
//   --lean           less bulk per record (the small examples; abstracts of 70 words)
//   --threads T      threads (default: all processors)
//
// Everything written is a function of the options: the same options give the same bytes.
// The focal paper's own record stands among the citing records (kebo-prep leaves it out) and
// alone in focal.txt (openalex: focal.jsonl), for --focal-file.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "openalex.h"
#include "oracle.h"
#include "records.h"
#include "sink.h"
#include "text_exports.h"
#include "world.h"

namespace {

using namespace kebo::gen;

struct Options {
  std::string kind;
  WorldOptions world;
  uint64_t per_file = 500;
  int files = 16;
  long irrelevant = -1;
  int per_page = 200;
  bool crlf = false, bom = false, plain = false, tidy = false;
  Bulk bulk;
  unsigned threads = 0;
  std::string dir;
  std::string args;  // as given, for oracle.txt
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: kebo_export_gen --kind "
               "tagged|tab|tab-utf16|links|scopus|openalex|openalex-api\n"
               "         [--papers N] [--refs K] [--fp-refs N] [--seed S] [--per-file N]\n"
               "         [--files N] [--irrelevant X] [--per-page N] [--crlf] [--bom] [--plain]\n"
               "         [--tidy] [--abstract W] [--authors A] [--lean] [--threads T] DIR\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  bool abstract_given = false, authors_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!o.args.empty()) o.args += ' ';
    o.args += a;
    auto number = [&]() -> long {
      if (i + 1 >= argc) Usage();
      char* end = nullptr;
      errno = 0;
      long v = std::strtol(argv[++i], &end, 10);
      if (errno || *end || v < 0) Usage();
      o.args += std::string(" ") + argv[i];
      return v;
    };
    if (a == "--kind") {
      if (i + 1 >= argc) Usage();
      o.kind = argv[++i];
      o.args += " " + o.kind;
    } else if (a == "--papers") {
      o.world.papers = static_cast<uint64_t>(number());
    } else if (a == "--refs") {
      o.world.refs = static_cast<int>(number());
    } else if (a == "--fp-refs") {
      o.world.fp_refs = static_cast<int>(number());
    } else if (a == "--seed") {
      o.world.seed = static_cast<uint64_t>(number());
    } else if (a == "--per-file") {
      o.per_file = static_cast<uint64_t>(number());
    } else if (a == "--files") {
      o.files = static_cast<int>(number());
    } else if (a == "--irrelevant") {
      o.irrelevant = number();
    } else if (a == "--per-page") {
      o.per_page = static_cast<int>(number());
    } else if (a == "--abstract") {
      o.bulk.abstract_words = static_cast<int>(number());
      abstract_given = true;
    } else if (a == "--authors") {
      o.bulk.authors = static_cast<int>(number());
      authors_given = true;
    } else if (a == "--threads") {
      o.threads = static_cast<unsigned>(number());
    } else if (a == "--crlf") {
      o.crlf = true;
    } else if (a == "--bom") {
      o.bom = true;
    } else if (a == "--plain") {
      o.plain = true;
    } else if (a == "--tidy") {
      o.tidy = true;
    } else if (a == "--lean") {
      o.bulk.lean = true;
      o.bulk.funding = 0.2;
      if (!abstract_given) o.bulk.abstract_words = 70;
    } else if (!a.empty() && a[0] != '-' && o.dir.empty()) {
      o.dir = a;
      o.args.resize(o.args.size() - a.size());
      while (!o.args.empty() && o.args.back() == ' ') o.args.pop_back();
    } else {
      Usage();
    }
  }
  const std::string kinds[] = {"tagged", "tab",      "tab-utf16",   "links",
                               "scopus", "openalex", "openalex-api"};
  bool known = false;
  for (const std::string& k : kinds) known = known || k == o.kind;
  if (!known || o.dir.empty() || o.world.refs < 1 || o.files < 1 || o.per_page < 1) Usage();
  if (o.irrelevant < 0) o.irrelevant = o.kind == "openalex" ? 10 : 0;
  // OpenAlex works carry shorter abstracts, as its inverted indexes are of what it could get.
  // and fewer authors on average than the citing papers of one focal paper.
  if (o.kind.rfind("openalex", 0) == 0 && !abstract_given)
    o.bulk.abstract_words = o.bulk.lean ? 40 : 160;
  if (o.kind.rfind("openalex", 0) == 0 && !authors_given) o.bulk.authors = 4;
  if (o.threads == 0) o.threads = std::max(1u, std::thread::hardware_concurrency());
  return o;
}

// Creates `dir` and the directories above it that are missing.
void MakeDir(const std::string& dir) {
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1))
    mkdir(dir.substr(0, slash).c_str(), 0777);
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "kebo_export_gen: cannot create %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    std::exit(1);
  }
}

std::string Numbered(const char* stem, size_t k, size_t count, const char* ext) {
  size_t digits = 3;
  for (size_t c = count; c >= 1000; c /= 10) ++digits;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%0*zu%s", stem, static_cast<int>(digits), k, ext);
  return buf;
}

// Runs job(k) for k in [0, n) on `threads` threads.
template <typename Job>
void ForEach(size_t n, unsigned threads, Job job) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::min<size_t>(threads, n); ++t)
    pool.emplace_back([&] {
      for (size_t k; (k = next++) < n;) job(k);
    });
  for (std::thread& th : pool) th.join();
}

struct Written {
  std::vector<std::string> files;  // names relative to DIR, in order
  std::vector<uint8_t> old_style;  // scopus: whether citing record i stands in an older export
  uint64_t entries = 0;
  uint64_t bytes = 0;
  std::string focal_file;
  std::string command;
};

// The spellings file of the link list: the focal paper's own form, and the form a user might
// add from memory (no DOI; it names the focal paper by key).
std::vector<std::string> LinkCoreLines(const World& world) {
  return {world.OwnForm(), world.Render(Cite{Cite::kFocal, 0, Variant::kDotted})};
}

void WriteOracle(const Options& o, const World& world, const Oracle& oracle, const Written& w) {
  Sink out(o.dir + "/oracle.txt", Sink::Encoding::kUtf8, false);
  auto line = [&](const std::string& key, const std::string& value) {
    out.Write(key + " " + value + "\n");
  };
  auto num = [&](const std::string& key, uint64_t v) { line(key, std::to_string(v)); };
  out.Write(
      "# What kebo-prep and then kebo give on the export in this directory, from the generator's\n"
      "# knowledge of who cites what and how each reference is spelt. Lines are \"name value\".\n"
      "# kept, cr_rows, fp_core, fp_cr: citing records kept and the records of cr.dbf, "
      "fp_core.dbf\n"
      "# and fp_cr.dbf; NB ... DI5: kebo.dbf after kebo runs on the three tables. exact_*: the\n"
      "# same with --exact; all_records_*: with --all-records (the indices do not change).\n");
  line("generator", "kebo_export_gen " + o.args);
  line("kind", o.kind);
  std::string files;
  for (const std::string& f : w.files) files += (files.empty() ? "" : " ") + f;
  line("files", files);
  if (!w.focal_file.empty()) line("focal_file", w.focal_file);
  const Work& f = world.focal();
  if (o.kind != "links") {
    bool oa = o.kind.rfind("openalex", 0) == 0;
    line("focal", oa                   ? "W" + std::to_string(f.openalex)
                  : o.kind == "scopus" ? ScopusEid(FocalPaper(world, o.bulk))
                                       : FocalUt(world));
    line("focal_doi", f.dois[0]);
    line("focal_openalex", "W" + std::to_string(f.openalex));
  }
  line("command", w.command);
  num("entries", w.entries);
  num("citing", oracle.citing);
  if (oracle.width) num("width", oracle.width);
  auto figures = [&](const std::string& prefix, const Figures& g) {
    num(prefix + "kept", g.kept);
    num(prefix + "cr_rows", g.cr_rows);
    num(prefix + "fp_core", g.fp_core);
    num(prefix + "fp_cr", g.fp_cr);
    num(prefix + "NB", g.nb);
    num(prefix + "NF", g.nf);
    num(prefix + "NR0", g.nr0);
    num(prefix + "NB5", g.nb5);
    line(prefix + "DI", FormatDi(g));
    line(prefix + "DI_", FormatDiStar(g));
    line(prefix + "DI5", FormatDi5(g));
  };
  figures("", oracle.normal);
  num("all_records_kept", oracle.citing);
  num("all_records_cr_rows", oracle.cr_rows_all);
  figures("exact_", oracle.exact);
  if (!oracle.variant_cites.empty()) {
    out.Write("# spellings of the focal paper and its references: variant, cited, found\n");
    for (size_t k = 0; k < oracle.variant_cites.size(); ++k)
      if (oracle.variant_cites[k])
        out.Write("#   " + std::string(VariantName(static_cast<Variant>(k))) + " " +
                  std::to_string(oracle.variant_cites[k]) + " " +
                  std::to_string(oracle.variant_found[k]) + "\n");
  }
  out.Close();
}

// Which entries of the tagged files lack their ER line: now and then one, and the last of the
// first file (whose EF then ends it).
bool LacksEr(const Options& o, size_t file, size_t k, size_t count, uint64_t position) {
  if (o.tidy) return false;
  return position % 211 == 100 || (file == 0 && k + 1 == count && o.per_file > 0);
}

Paper EntryPaper(const World& world, const Entry& e, const Bulk& bulk) {
  switch (e.kind) {
    case Entry::kCiting:
      return MakePaper(world, e.index, bulk, true);
    case Entry::kDuplicate: {
      Paper p = MakePaper(world, e.index, bulk, true);
      p.times_cited += 2;  // the later export counts more citations
      p.usage_since += 5;
      return p;
    }
    case Entry::kFocal:
      return FocalPaper(world, bulk);
    case Entry::kNoRefs:
      return MakePaper(world, kExtraBase + e.index, bulk, false);
    case Entry::kNoKey: {
      Paper p = MakePaper(world, kExtraBase + e.index, bulk, true);
      p.ut.clear();
      return p;
    }
    case Entry::kIrrelevant:
      break;
  }
  return IrrelevantPaper(world, e.index, bulk);
}

// The entries of the files of a text export (tagged, tab-delimited, Scopus).
std::vector<std::vector<Entry>> TextLayout(const Options& o, const World& world) {
  LayoutOptions lo;
  lo.papers = world.options().papers;
  lo.per_file = o.per_file;
  lo.untidy = !o.tidy;
  return MakeLayout(lo);
}

Written WriteText(const Options& o, const World& world) {
  const bool tagged = o.kind == "tagged";
  const bool utf16 = o.kind == "tab-utf16";
  TextStyle style;
  style.eol = tagged && !o.crlf ? "\n" : "\r\n";
  style.bom = o.bom || utf16;
  std::vector<std::vector<Entry>> layout = TextLayout(o, world);
  Written w;
  std::vector<uint64_t> first_position(layout.size() + 1, 0);
  for (size_t f = 0; f < layout.size(); ++f) {
    w.files.push_back(Numbered("export-", f + 1, layout.size(), ".txt"));
    first_position[f + 1] = first_position[f] + layout[f].size();
  }
  w.entries = first_position.back();
  const Sink::Encoding enc = utf16 ? Sink::Encoding::kUtf16le : Sink::Encoding::kUtf8;
  std::vector<uint64_t> bytes(layout.size(), 0);
  ForEach(layout.size(), o.threads, [&](size_t f) {
    Sink out(o.dir + "/" + w.files[f], enc, false);
    out.Write(tagged ? TaggedHeader(style) : TabHeader(style));
    const std::vector<Entry>& entries = layout[f];
    for (size_t k = 0; k < entries.size(); ++k) {
      Paper p = EntryPaper(world, entries[k], o.bulk);
      if (tagged)
        out.Write(TaggedRecord(p, style, !LacksEr(o, f, k, entries.size(), first_position[f] + k)));
      else
        out.Write(TabRow(p, style));
    }
    if (tagged) out.Write(TaggedFooter(style));
    out.Close();
    bytes[f] = out.bytes_in();
  });
  for (uint64_t b : bytes) w.bytes += b;

  Sink focal(o.dir + "/focal.txt", enc, false);
  Paper fp = FocalPaper(world, o.bulk);
  if (tagged) {
    focal.Write(TaggedHeader(style) + TaggedRecord(fp, style, true) + TaggedFooter(style));
  } else {
    focal.Write(TabHeader(style) + TabRow(fp, style));
  }
  focal.Close();
  w.focal_file = "focal.txt";
  w.command = "kebo-prep --focal " + fp.ut + " export-*.txt";
  return w;
}

// Scopus CSV: the layout of the tagged export, each file a newer or an older export (their
// columns, quoting and line ends, and the style of their references); the first copy of a
// citing record decides the style of its references.
Written WriteScopus(const Options& o, const World& world) {
  std::vector<std::vector<Entry>> layout = TextLayout(o, world);
  Written w;
  w.old_style.assign(world.options().papers, 0);
  for (size_t f = 0; f < layout.size(); ++f) {
    w.files.push_back(Numbered("export-", f + 1, layout.size(), ".csv"));
    w.entries += layout[f].size();
    for (const Entry& e : layout[f])
      if (e.kind == Entry::kCiting) w.old_style[e.index] = f % 2 == 1;
  }
  std::vector<uint64_t> bytes(layout.size(), 0);
  ForEach(layout.size(), o.threads, [&](size_t f) {
    const bool old = f % 2 == 1;
    Sink out(o.dir + "/" + w.files[f], Sink::Encoding::kUtf8, false);
    out.Write(ScopusHeader(old));
    std::vector<Cite> cites;
    for (const Entry& e : layout[f]) {
      Paper p = EntryPaper(world, e, o.bulk);
      // The references as this export writes them: the record's citations again, in the
      // style of its first copy.
      uint64_t i = e.index;
      if (e.kind == Entry::kNoKey) i += kExtraBase;
      if (!p.refs.empty() && e.kind != Entry::kFocal) {
        world.Citations(i, &cites);
        const bool style = e.kind == Entry::kNoKey ? old : w.old_style[e.index] != 0;
        p.refs.clear();
        for (const Cite& c : cites) p.refs.push_back(world.RenderScopus(c, style));
      } else if (e.kind == Entry::kFocal) {
        for (int j = 0; j < static_cast<int>(p.refs.size()); ++j) p.refs[j] = world.ScopusListed(j);
      }
      out.Write(ScopusRow(p, old));
    }
    out.Close();
    bytes[f] = out.bytes_in();
  });
  for (uint64_t b : bytes) w.bytes += b;
  Paper fp = FocalPaper(world, o.bulk);
  for (int j = 0; j < static_cast<int>(fp.refs.size()); ++j) fp.refs[j] = world.ScopusListed(j);
  Sink focal(o.dir + "/focal.csv", Sink::Encoding::kUtf8, false);
  focal.Write(ScopusHeader(false) + ScopusRow(fp, false));
  focal.Close();
  w.focal_file = "focal.csv";
  w.command = "kebo-prep --focal " + ScopusEid(fp) + " export-*.csv";
  return w;
}

Written WriteLinks(const Options& o, const World& world) {
  Written w;
  w.files = {"links.csv", "core.txt", "refs.txt"};
  const uint64_t n = world.options().papers;
  // The rows of each citing record; now and then a record's last rows come after the next
  // record's (an unsorted extract): its references then stand where its first row is.
  Sink out(o.dir + "/links.csv", Sink::Encoding::kUtf8, false);
  out.Write("NR,PY,CR\r\n");
  std::vector<std::string> held;
  std::vector<Cite> cites;
  for (uint64_t i = 0; i < n; ++i) {
    Paper p = MakePaper(world, i, o.bulk, true);
    std::string lead = CsvField(p.ut) + "," + std::to_string(p.year) + ",";
    size_t cut = p.refs.size();
    if (i % 53 == 7 && i + 1 < n && p.refs.size() > 1)
      cut = p.refs.size() - std::min<size_t>(3, p.refs.size() - 1);
    for (size_t k = 0; k < cut; ++k) out.Write(lead + CsvField(p.refs[k]) + "\r\n");
    std::vector<std::string> later;
    for (size_t k = cut; k < p.refs.size(); ++k)
      later.push_back(lead + CsvField(p.refs[k]) + "\r\n");
    for (const std::string& row : held) out.Write(row);
    held = later;
    ++w.entries;
  }
  for (const std::string& row : held) out.Write(row);
  out.Close();
  w.bytes = out.bytes_in();

  Sink core(o.dir + "/core.txt", Sink::Encoding::kUtf8, false);
  for (const std::string& l : LinkCoreLines(world)) core.Write(l + "\n");
  core.Close();
  Sink refs(o.dir + "/refs.txt", Sink::Encoding::kUtf8, false);
  for (int j = 0; j < static_cast<int>(world.refs().size()); ++j)
    refs.Write(world.Listed(j) + "\n");
  refs.Close();
  w.command = "kebo-prep --links links.csv --core core.txt --refs refs.txt";
  return w;
}

std::string EntryJson(const World& world, const Entry& e, const Bulk& bulk) {
  switch (e.kind) {
    case Entry::kCiting:
      return CitingWorkJson(world, e.index, bulk, 0);
    case Entry::kDuplicate:
      return CitingWorkJson(world, e.index, bulk, 1);
    case Entry::kFocal:
      return FocalWorkJson(world, bulk);
    case Entry::kNoKey:
      return KeylessWorkJson(world, e.index, bulk);
    case Entry::kIrrelevant:
    case Entry::kNoRefs:
      break;
  }
  return IrrelevantWorkJson(world, e.index, bulk);
}

Written WriteOpenAlex(const Options& o, const World& world) {
  const bool api = o.kind == "openalex-api";
  LayoutOptions lo;
  lo.papers = world.options().papers;
  lo.irrelevant = static_cast<uint64_t>(o.irrelevant) * lo.papers;
  lo.untidy = !o.tidy && !api;
  lo.no_refs = false;
  lo.files = api ? 1 : o.files;
  std::vector<std::vector<Entry>> layout = MakeLayout(lo);
  Written w;
  if (api) {
    // The API answers a query: no work twice, none without its ID.
    std::vector<Entry> all;
    for (const Entry& e : layout[0])
      if (e.kind != Entry::kDuplicate && e.kind != Entry::kNoKey) all.push_back(e);
    layout.clear();
    for (size_t a = 0; a < all.size(); a += static_cast<size_t>(o.per_page))
      layout.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(a),
                          all.begin() + static_cast<std::ptrdiff_t>(std::min(
                                            all.size(), a + static_cast<size_t>(o.per_page))));
    if (layout.empty()) layout.emplace_back();
    for (size_t p = 0; p < layout.size(); ++p)
      w.files.push_back("page-" + std::to_string(p + 1) + ".json");
    for (const auto& l : layout) w.entries += l.size();
    std::vector<uint64_t> bytes(layout.size(), 0);
    ForEach(layout.size(), o.threads, [&](size_t p) {
      std::vector<std::string> works;
      for (const Entry& e : layout[p]) works.push_back(EntryJson(world, e, o.bulk));
      Sink out(o.dir + "/" + w.files[p], Sink::Encoding::kUtf8, false);
      out.Write(Pretty(ApiPage(works, w.entries, static_cast<int>(p + 1), o.per_page)));
      out.Close();
      bytes[p] = out.bytes_in();
    });
    for (uint64_t b : bytes) w.bytes += b;
    w.command = "kebo-prep --focal W" + std::to_string(world.focal().openalex) + " page-*.json";
  } else {
    MakeDir(o.dir + "/works");
    for (size_t f = 0; f < layout.size(); ++f)
      w.files.push_back(
          Numbered("works/works-", f, layout.size(), o.plain ? ".jsonl" : ".jsonl.gz"));
    for (const auto& l : layout) w.entries += l.size();
    std::vector<uint64_t> bytes(layout.size(), 0);
    ForEach(layout.size(), o.threads, [&](size_t f) {
      Sink out(o.dir + "/" + w.files[f], Sink::Encoding::kUtf8, !o.plain);
      for (const Entry& e : layout[f]) out.Write(EntryJson(world, e, o.bulk) + "\n");
      out.Close();
      bytes[f] = out.bytes_in();
    });
    for (uint64_t b : bytes) w.bytes += b;
    w.command = "kebo-prep --focal W" + std::to_string(world.focal().openalex) +
                " --focal-file focal.jsonl works/";
  }
  Sink focal(o.dir + "/focal.jsonl", Sink::Encoding::kUtf8, false);
  focal.Write(FocalWorkJson(world, o.bulk) + "\n");
  focal.Close();
  w.focal_file = "focal.jsonl";
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  auto start = std::chrono::steady_clock::now();
  MakeDir(o.dir);
  World world(o.world);
  Written w;
  Oracle oracle;
  std::vector<std::string> listings;
  for (int j = 0; j < static_cast<int>(world.refs().size()); ++j)
    listings.push_back(world.Listed(j));
  if (o.kind == "scopus") {
    w = WriteScopus(o, world);
    std::vector<std::string> scopus_listings;
    for (int j = 0; j < static_cast<int>(world.refs().size()); ++j)
      scopus_listings.push_back(world.ScopusListed(j));
    const std::vector<uint8_t> old_style = w.old_style;
    oracle = TextOracle(world, {world.ScopusOwnForm()}, scopus_listings, true, o.threads,
                        TextForm::Scopus(world, [old_style](uint64_t i) {
                          return i < old_style.size() && old_style[i] ? 1 : 0;
                        }));
  } else if (o.kind == "links") {
    w = WriteLinks(o, world);
    oracle = TextOracle(world, LinkCoreLines(world), listings, false, o.threads,
                        TextForm::Tagged(world));
  } else if (o.kind.rfind("openalex", 0) == 0) {
    w = WriteOpenAlex(o, world);
    oracle = OpenAlexOracle(world, static_cast<uint64_t>(o.irrelevant) * o.world.papers, o.threads);
  } else {
    w = WriteText(o, world);
    oracle =
        TextOracle(world, {world.OwnForm()}, listings, true, o.threads, TextForm::Tagged(world));
  }
  WriteOracle(o, world, oracle, w);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%s: %zu files, %llu records, %.1f MB of text, %llu citing records (%llu kept), "
      "%.1f s\n",
      o.dir.c_str(), w.files.size(), static_cast<unsigned long long>(w.entries),
      static_cast<double>(w.bytes) / 1e6, static_cast<unsigned long long>(oracle.citing),
      static_cast<unsigned long long>(oracle.normal.kept), secs);
  return 0;
}
