// kebo_gen: writes a realistic input set (cr.dbf, fp_core.dbf, fp_cr.dbf) for one focal paper,
// shaped like a citation-database export: citing papers with a few dozen reference strings
// each, some citing the focal paper (in one of its spelling variants), some citing the focal
// paper's own references, most citing neither. Used for the bundled sample and the benchmarks.
//
//   kebo_gen [options] DIR
//     --papers N         citing papers (default 300)
//     --refs K           mean references per citing paper (default 40)
//     --fp-refs N        references of the focal paper (fp_cr.dbf, default 36)
//     --variants N       spellings of the focal paper (fp_core.dbf, default 4)
//     --cr-width W       width of CR in cr.dbf (default 254)
//     --nr-width W       width of NR (default 10)
//     --shuffle          records in random order instead of grouped by citing paper
//     --seed S           random seed (default 1)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tables/dbf_table.h"

namespace {

using kebo::Status;
using kebo::Value;
using kebo::tables::DbfTable;
using kebo::tables::FieldDef;

const char* const kSurnames[] = {
    "SMITH",   "WANG",   "MUELLER", "GARCIA", "KIM",   "NGUYEN", "ROSSI", "TANAKA",
    "JOHNSON", "SILVA",  "COHEN",   "IVANOV", "LI",    "MARTIN", "KUMAR", "OKAFOR",
    "BROWN",   "LARSEN", "DUBOIS",  "HASSAN", "NOVAK", "SATO",   "ZHANG", "FISCHER",
    "LOPEZ",   "OLSEN",  "PETROV",  "CHEN",   "MORI",  "WILSON", "BAKER", "SCHMIDT"};
const char* const kJournals[] = {"NATURE",
                                 "SCIENCE",
                                 "PHYS REV LETT",
                                 "RES POLICY",
                                 "SCIENTOMETRICS",
                                 "J INFORMETR",
                                 "P NATL ACAD SCI USA",
                                 "CELL",
                                 "AM ECON REV",
                                 "MANAGE SCI",
                                 "J AM SOC INF SCI TEC",
                                 "PLOS ONE",
                                 "ANN STAT",
                                 "NEW ENGL J MED",
                                 "LANCET",
                                 "STRATEGIC MANAGE J",
                                 "ORGAN SCI",
                                 "QUANT SCI STUD",
                                 "J DOC",
                                 "INFORM PROCESS MANAG"};

struct Options {
  long papers = 300;
  long refs = 40;
  int fp_refs = 36;
  int variants = 4;
  int cr_width = 254;
  int nr_width = 10;
  bool shuffle = false;
  unsigned seed = 1;
  std::string dir;
};

// One reference string "AUTHOR X, YEAR, JOURNAL, Vn, Pn, DOI 10.nnnn/xxxx" for pool entry i.
std::string Reference(uint64_t i) {
  std::mt19937_64 r(i * 0x9E3779B97F4A7C15ull + 7);
  char buf[256];
  const char* surname = kSurnames[r() % (sizeof kSurnames / sizeof *kSurnames)];
  char initial = static_cast<char>('A' + r() % 26);
  int year = 1950 + static_cast<int>(r() % 75);
  const char* journal = kJournals[r() % (sizeof kJournals / sizeof *kJournals)];
  int volume = 1 + static_cast<int>(r() % 120);
  int page = 1 + static_cast<int>(r() % 2000);
  std::snprintf(buf, sizeof buf, "%s %c, %d, %s, V%d, P%d, DOI 10.%04d/%08llx", surname, initial,
                year, journal, volume, page, 1000 + static_cast<int>(r() % 9000),
                static_cast<unsigned long long>(i));
  return buf;
}

// The focal paper's spelling variants, as a database lists how it is cited.
std::vector<std::string> FocalVariants(int n) {
  std::vector<std::string> v = {
      "OKONKWO AE, 2017, RES POLICY, V46, P1187, DOI 10.1016/j.respol.2017.04.011",
      "Okonkwo AE, 2017, RES POLICY, V46, P1187",
      "OKONKWO AE, 2017, RES POLICY",
      "Okonkwo A. E., 2017, Research Policy, V46, P1187",
      "OKONKWO AE, 2016, RES POLICY, V46, P1187, DOI 10.1016/j.respol.2017.04.011",
      "okonkwo ae, 2017, res policy, v46, p1187"};
  v.resize(std::min<size_t>(static_cast<size_t>(n), v.size()));
  return v;
}

void Check(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "kebo_gen: %s failed: %s %s\n", what, s.error().description.c_str(),
                 s.error().filename.c_str());
    std::exit(1);
  }
}

void WriteList(const std::string& path, const std::vector<std::string>& refs, int width) {
  std::unique_ptr<DbfTable> t;
  Check(DbfTable::Create(path, {{"CR", 'C', width, 0}}, &t), "create");
  for (const std::string& ref : refs) {
    Check(t->Append(), "append");
    Check(t->PutValue(0, Value::Text(ref)), "store");
  }
  Check(t->Close(), "close");
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](long* v) {
      if (i + 1 >= argc) return false;
      *v = std::strtol(argv[++i], nullptr, 10);
      return true;
    };
    long v = 0;
    if (a == "--papers" && next(&v)) {
      o->papers = v;
    } else if (a == "--refs" && next(&v)) {
      o->refs = v;
    } else if (a == "--fp-refs" && next(&v)) {
      o->fp_refs = static_cast<int>(v);
    } else if (a == "--variants" && next(&v)) {
      o->variants = static_cast<int>(v);
    } else if (a == "--cr-width" && next(&v)) {
      o->cr_width = static_cast<int>(v);
    } else if (a == "--nr-width" && next(&v)) {
      o->nr_width = static_cast<int>(v);
    } else if (a == "--seed" && next(&v)) {
      o->seed = static_cast<unsigned>(v);
    } else if (a == "--shuffle") {
      o->shuffle = true;
    } else if (!a.empty() && a[0] != '-' && o->dir.empty()) {
      o->dir = a;
    } else {
      return false;
    }
  }
  return !o->dir.empty() && o->papers >= 0 && o->refs > 0 && o->cr_width > 0 &&
         o->cr_width <= 65535 && o->nr_width > 0 && o->nr_width <= 255;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: kebo_gen [--papers N] [--refs K] [--fp-refs N] [--variants N]\n"
                 "                [--cr-width W] [--nr-width W] [--shuffle] [--seed S] DIR\n");
    return 2;
  }
  std::mt19937_64 rng(o.seed);
  const uint64_t pool = static_cast<uint64_t>(std::max(1000L, o.papers * 8));
  std::vector<std::string> variants = FocalVariants(o.variants);
  std::vector<uint64_t> fp_refs;
  for (int i = 0; i < o.fp_refs; ++i) fp_refs.push_back(rng() % pool);

  // Each record is (citing paper, reference code): code < 0 is focal variant -code-1, code in
  // [0, pool) a pool reference.
  struct Rec {
    uint32_t paper;
    int64_t code;
  };
  std::vector<Rec> recs;
  std::geometric_distribution<int> extra(1.0 / static_cast<double>(o.refs));
  std::uniform_real_distribution<double> u(0, 1);
  for (uint32_t p = 0; p < static_cast<uint32_t>(o.papers); ++p) {
    int n = 1 + std::min(extra(rng), static_cast<int>(o.refs * 6));
    double kind = u(rng);
    bool cites_focal = kind < 0.55 && !variants.empty();  // most citing papers cite the focal one
    bool cites_its_refs = kind > 0.35;                    // many also cite what it cited
    for (int k = 0; k < n; ++k) {
      int64_t code;
      if (cites_focal && k == 0) {
        code = -1 - static_cast<int64_t>(rng() % variants.size());
      } else if (cites_its_refs && !fp_refs.empty() && u(rng) < 0.15) {
        code = static_cast<int64_t>(fp_refs[rng() % fp_refs.size()]);
      } else {
        // Skewed towards the start of the pool, as citations are.
        double x = u(rng);
        code = static_cast<int64_t>(static_cast<double>(pool) * x * x * x);
      }
      recs.push_back({p, code});
    }
    if (cites_focal) std::swap(recs[recs.size() - n], recs[recs.size() - n + rng() % n]);
  }
  if (o.shuffle) std::shuffle(recs.begin(), recs.end(), rng);

  std::unique_ptr<DbfTable> t;
  Check(DbfTable::Create(o.dir + "/cr.dbf",
                         {{"NR", 'C', o.nr_width, 0}, {"CR", 'C', o.cr_width, 0}}, &t),
        "create");
  char nr[32];
  for (const Rec& r : recs) {
    Check(t->Append(), "append");
    std::snprintf(nr, sizeof nr, "P%09u", r.paper + 1);
    Check(t->PutValue(0, Value::Text(nr)), "store");
    std::string ref = r.code < 0 ? variants[static_cast<size_t>(-r.code - 1)]
                                 : Reference(static_cast<uint64_t>(r.code));
    Check(t->PutValue(1, Value::Text(ref)), "store");
  }
  Check(t->Close(), "close");

  WriteList(o.dir + "/fp_core.dbf", variants, 254);
  std::vector<std::string> refs;
  for (uint64_t i : fp_refs) refs.push_back(Reference(i));
  WriteList(o.dir + "/fp_cr.dbf", refs, 254);
  std::printf("%zu records for %ld citing papers in %s/cr.dbf\n", recs.size(), o.papers,
              o.dir.c_str());
  return 0;
}
