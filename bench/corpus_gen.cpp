// Writes a dated citation graph for kebo-corpus's benchmark: papers.csv (id,year,date) and
// links.csv (citing,cited), about `refs` references a paper.
//
//   corpus_gen PAPERS REFS SEED OUTDIR
//
// Papers appear from 1960 to 2020, more each year (4 % growth), each on a day of its year.
// A paper cites earlier papers only: most references copy a reference some earlier paper made
// (so a paper is cited in proportion to how often it is cited already, and a few are cited
// many thousands of times, as in real data), the others pick an earlier paper, recent ones
// more often. One paper in twenty cites nothing. IDs are numbers in an order unrelated to time;
// the papers file lists the papers by ID and the link list groups each paper's rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void Civil(int64_t z, int* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: corpus_gen PAPERS REFS SEED OUTDIR\n");
    return 2;
  }
  const uint32_t n = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const double refs = std::strtod(argv[2], nullptr);
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  const std::string dir = argv[4];

  // Papers in time order: the day of paper i.
  const int first = 1960, last = 2020;
  std::vector<double> weight;
  double total = 0;
  for (int y = first; y <= last; ++y) total += (weight.emplace_back(std::pow(1.04, y - first)));
  std::vector<int32_t> day(n);
  {
    uint32_t i = 0;
    for (int y = first; y <= last; ++y) {
      uint32_t count = static_cast<uint32_t>(std::llround(weight[y - first] / total * n));
      if (y == last) count = n - i;
      count = std::min(count, n - i);
      const int64_t d0 = DaysFromCivil(y, 1, 1), d1 = DaysFromCivil(y + 1, 1, 1);
      for (uint32_t k = 0; k < count; ++k, ++i)
        day[i] = static_cast<int32_t>(d0 + (d1 - d0) * k / std::max<uint32_t>(count, 1));
    }
  }
  // IDs: a random permutation, written as numbers from 1000000.
  std::vector<uint32_t> id(n);
  std::iota(id.begin(), id.end(), 1000000u);
  std::shuffle(id.begin(), id.end(), rng);

  // References of each paper (in time order), as paper indices.
  std::vector<uint64_t> start(size_t{n} + 1, 0);
  std::vector<uint32_t> cited;
  cited.reserve(static_cast<size_t>(n * refs * 1.02));
  std::poisson_distribution<int> count_of(refs / 0.95);
  std::uniform_real_distribution<double> u01(0, 1);
  const double kCopy = 0.6;
  const size_t kRecent = static_cast<size_t>(refs * n / 6);
  for (uint32_t i = 0; i < n; ++i) {
    start[i] = cited.size();
    if (i < 10 || u01(rng) < 0.05) continue;
    const int k = count_of(rng);
    const size_t before = cited.size();
    for (int j = 0; j < k; ++j) {
      uint32_t t;
      if (before > 0 && u01(rng) < kCopy) {
        // Among the references of recent years, so that fame fades as it does.
        const size_t from = before > kRecent ? before - kRecent : 0;
        t = cited[std::uniform_int_distribution<size_t>(from, before - 1)(rng)];
      } else {
        const double u = u01(rng);
        t = static_cast<uint32_t>((i - 1) - std::min<double>(i - 1, u * u * u * i));
      }
      cited.push_back(t);
    }
    std::sort(cited.begin() + static_cast<long>(before), cited.end());
    cited.erase(std::unique(cited.begin() + static_cast<long>(before), cited.end()), cited.end());
  }
  start[n] = cited.size();
  // How much a run without a window must look at: each reference's citers, summed.
  std::vector<uint32_t> indeg(n, 0);
  uint32_t most = 0;
  for (uint32_t t : cited) most = std::max(most, ++indeg[t]);
  double work = 0;
  for (uint32_t t : cited) work += indeg[t];

  // Files in ID order.
  std::vector<uint32_t> by_id(n);
  for (uint32_t i = 0; i < n; ++i) by_id[id[i] - 1000000u] = i;
  std::FILE* p = std::fopen((dir + "/papers.csv").c_str(), "w");
  std::FILE* l = std::fopen((dir + "/links.csv").c_str(), "w");
  if (!p || !l) {
    std::perror(dir.c_str());
    return 1;
  }
  static char pbuf[1 << 20], lbuf[1 << 20];
  std::setvbuf(p, pbuf, _IOFBF, sizeof pbuf);
  std::setvbuf(l, lbuf, _IOFBF, sizeof lbuf);
  std::fputs("id,year,date\n", p);
  std::fputs("citing,cited\n", l);
  for (uint32_t i : by_id) {
    int y;
    unsigned m, d;
    Civil(day[i], &y, &m, &d);
    std::fprintf(p, "%u,%d,%04d-%02u-%02u\n", id[i], y, y, m, d);
    for (uint64_t k = start[i]; k < start[i + 1]; ++k) std::fprintf(l, "%u,%u\n", id[i], id[cited[k]]);
  }
  if (std::fclose(p) != 0 || std::fclose(l) != 0) {
    std::perror(dir.c_str());
    return 1;
  }
  std::printf("%u papers, %llu links; most cited %u times; citers of references summed %.3g\n", n,
              static_cast<unsigned long long>(cited.size()), most, work);
  return 0;
}
