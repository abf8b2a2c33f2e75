/*
 * Makes the papers of an export and decides the order in which they stand in its files. Citing and
 * irrelevant papers go through Draw, which picks authors, title and source and then calls
 * FillCommon for the rest; the focal paper sets its known fields itself and shares only
 * FillCommon. Each paper draws from a generator of its own, chosen by seed, stream and index, so
 * it doesn't depend on which papers were made before it. Within a paper the order of draws
 * matters: adding or moving one changes the fields drawn after it. MakeLayout draws nothing and
 * yields only kinds and indices, not papers.
 */
#include "records.h"

#include <algorithm>
#include <cstdio>

namespace kebo::gen {

namespace {

// UTF-8 text, with an empty bracket when there is no second script. A literal is split after an
// escape where the next letter is also a hex digit, since "\x87" followed directly by "e" would be
// read as one longer escape.
struct NamedAuthor {
  const char* surname;
  const char* given;
  const char* bracket;
};

// Authors whose names are written with letters beyond ASCII, some with their name in another
// script in brackets after it, as records give them.
const NamedAuthor kWideNames[] = {
    {"M\xC3\xBCller", "J\xC3\xBCrgen", ""},
    {"\xC3\x87"
     "elik",
     "Ay\xC5\x9F"
     "e",
     ""},
    {"\xC3\x98"
     "deg\xC3\xA5rd",
     "Sigrid", ""},
    {"S\xC3\xA1nchez",
     "Luc\xC3\xAD"
     "a",
     ""},
    {"Dvo\xC5\x99\xC3\xA1k", "Tom\xC3\xA1\xC5\xA1", ""},
    {"Nguy\xE1\xBB\x85n", "Th\xE1\xBB\x8B Lan", ""},
    {"J\xC3\xB8rgensen", "Mette", ""},
    {"\xC5\xA0imi\xC4\x87", "Ivana", ""},
    {"Wang", "Wei", "\xE7\x8E\x8B\xE4\xBC\x9F"},
    {"Ivanova", "Elena", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0"},
    {"Kim", "Minji", "\xEA\xB9\x80\xEB\xAF\xBC\xEC\xA7\x80"},
    {"Sato", "Haruto", "\xE4\xBD\x90\xE8\x97\xA4"},
    {"Papadopoulos", "Nikos",
     "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF"
     "\x82"},
};

// Takes the capital at the start of each word, where a blank or a hyphen starts a new one: "Katrin
// Hanna" gives "KH" and "Samir R." gives "SR". Bytes from 0xC0 up are the first bytes of UTF-8
// sequences, so a letter beyond ASCII yields one "X" and its continuation bytes nothing. The
// result is never empty.
std::string InitialsOf(const std::string& given) {
  std::string s;
  bool start = true;
  for (char c : given) {
    if (start && ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0xC0)) {
      if (c >= 'A' && c <= 'Z')
        s += c;
      else
        s += 'X';  // an initial outside ASCII; records then give a plain letter
    }
    start = c == ' ' || c == '-';
  }
  return s.empty() ? "X" : s;
}

// Bytes beyond ASCII are dropped, not folded, so "M\xC3\xBCller" becomes "mller". The fallback
// keeps e-mail parts from being empty.
std::string AsciiLetters(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z')
      out += c;
  }
  return out.empty() ? "author" : out;
}

// Distinct for distinct idx: the numbers lie ten apart and the last digit, idx % 7, stays below
// ten. For idx = 12 the result is WOS:000400000000125.
std::string Ut(uint64_t idx) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "WOS:%015llu",
                static_cast<unsigned long long>(400000000000ull + idx * 10 + idx % 7));
  return buf;
}

// Needs at least one author, as authors[0] is read for the e-mail. Lean records skip several
// draws, so a lean and a full record of the same index differ in more than their size.
void FillCommon(Rng& r, const Bulk& bulk, Paper* p) {
  int nk = bulk.lean ? 3 : r.Range(3, 6);
  p->keywords = MakeKeywords(r, nk);
  p->keywords_plus = MakeKeywordsPlus(r, bulk.lean ? 2 : r.Range(0, 8));
  if (r.Chance(0.95)) {
    // The length lies between half and one and a half times the mean, but not under 20 words: a
    // mean of 450 gives 225 to 674. About one record in twenty has no abstract.
    int words = std::max(20, static_cast<int>(bulk.abstract_words * (0.5 + r.Unit())));
    p->abstract = MakeAbstract(r, words);
  }
  // Authors share addresses in a few groups.
  // Half the records give every author an address line of their own.
  size_t groups = bulk.lean       ? 1
                  : r.Chance(0.5) ? p->authors.size()
                                  : std::min<size_t>(p->authors.size(), 1 + r.Below(5));
  // There are never more groups than authors, so the dealing below leaves no address without an
  // author.
  for (size_t g = 0; g < groups; ++g) {
    Paper::Address a;
    a.text = MakeAddress(r, &a.country);
    p->addresses.push_back(a);
  }
  // Authors are dealt out in turn: with five authors and two addresses, the first address gets
  // authors 0, 2 and 4, the second 1 and 3.
  for (size_t k = 0; k < p->authors.size(); ++k) p->addresses[k % groups].authors.push_back(k);
  const Author& first = p->authors[0];
  // substr throws if the address is shorter than five characters, so MakeAddress has to return at
  // least that many.
  std::string host = AsciiLetters(p->addresses[0].text.substr(5, 8));
  p->emails.push_back(AsciiLetters(first.given).substr(0, 1) + "." + AsciiLetters(first.surname) +
                      "@" + host + ".example.edu");
  if (p->authors.size() > 2 && r.Chance(0.3))
    p->emails.push_back(AsciiLetters(p->authors[1].surname) + "@" + host + ".example.edu");
  if (!bulk.lean) {
    for (const Author& a : p->authors) {
      char id[64];
      if (r.Chance(0.5)) {
        std::snprintf(id, sizeof id, "/0000-000%u-%04u-%03u%c",
                      static_cast<unsigned>(r.Range(1, 3)), static_cast<unsigned>(r.Below(10000)),
                      static_cast<unsigned>(r.Below(1000)), "0123456789X"[r.Below(11)]);
        p->orcids.push_back(a.surname + ", " + a.given + id);
      }
      if (r.Chance(0.25)) {
        std::snprintf(id, sizeof id, "/%c%c%c-%04u-%04d", static_cast<char>('A' + r.Below(26)),
                      static_cast<char>('A' + r.Below(26)), static_cast<char>('A' + r.Below(26)),
                      static_cast<unsigned>(r.Below(10000)), r.Range(2008, 2023));
        p->researchers.push_back(a.surname + ", " + a.given + id);
      }
    }
  }
  if (r.Chance(bulk.funding)) p->funding = MakeFunding(r, &p->funding_text);
  p->times_cited = r.Geometric(12, 5000);
  p->usage_180 = r.Geometric(3, 500);
  // Built on top of the 180-day figure, so the longer count is never the smaller one.
  p->usage_since = p->usage_180 + r.Geometric(20, 5000);
  p->month = r.Range(1, 12);
  p->issue = r.Range(1, 12);
  p->first_page = r.Range(1, 3000);
  p->last_page = p->first_page + r.Range(4, 30);
  static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int k = 0; k < 5; ++k) p->ga += kAlnum[r.Below(36)];
  char da[16];
  std::snprintf(da, sizeof da, "2024-%02d-%02d", r.Range(1, 12), r.Range(1, 28));
  p->date_added = da;
  // Mostly the defaults of Paper, English and Article, are left standing.
  if (r.Chance(0.04)) p->language = r.Chance(0.5) ? "German" : "Spanish";
  if (r.Chance(0.12)) p->doc_type = r.Chance(0.6) ? "Review" : "Proceedings Paper";
}

}  // namespace

std::string AuField(const Author& a) {
  std::string s = a.surname + ", " + a.initials;
  if (!a.bracket.empty()) s += " [" + a.bracket + "]";
  return s;
}

std::string AfField(const Author& a) {
  std::string s = a.surname + ", " + a.given;
  if (!a.bracket.empty()) s += " [" + a.bracket + "]";
  return s;
}

namespace {

// A paper's own fields drawn from `r`.
Paper Draw(Rng& r, uint64_t idx, const Bulk& bulk, int first_year) {
  Paper p;
  p.idx = idx;
  p.ut = Ut(p.idx);
  // The mean is close to bulk.authors, and the caps limit a paper to 4 authors when lean and 41
  // otherwise. A setting of 1 or less gives exactly one author, because the geometric draw then
  // has mean 0.
  int n = 1 + r.Geometric(std::max(0, bulk.authors - 1), bulk.lean ? 3 : 40);
  for (int k = 0; k < n; ++k) {
    Author a;
    double u = r.Unit();
    // About 8% of authors come from the wide names, 12% get a made-up surname and 80% one from the
    // pool; two in five of the last also get a middle initial.
    if (u < 0.08) {
      const NamedAuthor& w = r.Pick(kWideNames);
      a.surname = w.surname;
      a.given = w.given;
      a.bracket = w.bracket;
    } else if (u < 0.2) {
      a.surname = SyllableName(r, 2);
      a.given = GivenNames()[r.Below(GivenNames().size())];
    } else {
      a.surname = TitleCase(PoolSurnames()[r.Below(PoolSurnames().size())]);
      a.given = GivenNames()[r.Below(GivenNames().size())];
      if (r.Chance(0.4)) a.given += std::string(" ") + static_cast<char>('A' + r.Below(26)) + ".";
    }
    a.initials = InitialsOf(a.given);
    p.authors.push_back(a);
  }
  p.title = MakeTitle(r);
  p.journal = static_cast<int>(r.Below(Journals().size()));
  p.year = r.Range(first_year, 2024);
  p.volume = r.Range(1, 120);
  // Comes after journal, year and volume because the DOI is made from them; idx goes in as well.
  p.doi = MakeDoi(Journals()[static_cast<size_t>(p.journal)], p.year, p.volume, p.idx);
  FillCommon(r, bulk, &p);
  return p;
}

}  // namespace

Paper MakePaper(const World& world, uint64_t i, const Bulk& bulk, bool with_refs) {
  Rng r(world.options().seed, Stream::kPaper, i);
  Paper p = Draw(r, World::CitingIdx(i), bulk, 2017);
  // Extra records, numbered from kExtraBase, are moved up by 900000000 so that they don't meet the
  // citing ones: citing record 5 gets 4000000005 and extra 5 gets 4900000005. This holds while
  // there are fewer than 900 million citing records.
  p.openalex = 4000000000ull + i % kExtraBase + (i >= kExtraBase ? 900000000ull : 0);
  // The references don't draw from r and are filled last, so the paper's own fields are the same
  // with and without them.
  if (with_refs) {
    std::vector<Cite> cites;
    world.Citations(i, &cites);
    for (const Cite& c : cites) p.refs.push_back(world.Render(c));
  }
  return p;
}

Paper IrrelevantPaper(const World& world, uint64_t k, const Bulk& bulk) {
  Rng r(world.options().seed, Stream::kIrrelevant, k);
  // The index and OpenAlex number start from bases of their own, apart from those MakePaper uses,
  // and the years reach back to 1990 instead of 2017.
  Paper p = Draw(r, 600000000ull + k, bulk, 1990);
  p.openalex = 5000000000ull + k;
  return p;
}

Paper FocalPaper(const World& world, const Bulk& bulk) {
  const Work& f = world.focal();
  // The largest index serves as the focal paper's own stream, far from the numbers of citing and
  // extra records.
  Rng r(world.options().seed, Stream::kPaper, ~0ull);
  Paper p;
  p.idx = f.idx;
  p.ut = Ut(p.idx);
  p.authors.push_back({f.surname, f.initials, f.given, ""});
  p.authors.push_back({"Lindqvist", "M", "Maja", ""});
  p.authors.push_back({"Haddad", "SR", "Samir R.", ""});
  p.title = "Recombination, disruption and the slow diffusion of ideas across research fields";
  p.journal = f.journal;
  p.year = f.year;
  p.volume = f.volume;
  p.doi = f.dois[0];
  p.openalex = f.openalex;
  FillCommon(r, bulk, &p);
  // FillCommon draws an issue and pages too, so the fixed values must be set after it or they
  // would be overwritten.
  p.issue = 6;
  p.first_page = f.page;
  p.last_page = f.page + 22;
  for (int j = 0; j < static_cast<int>(world.refs().size()); ++j) p.refs.push_back(world.Listed(j));
  return p;
}

std::string FocalUt(const World& world) { return Ut(world.focal().idx); }

std::vector<std::vector<Entry>> MakeLayout(const LayoutOptions& o) {
  std::vector<Entry> all;
  const uint64_t n = o.papers, m = o.irrelevant, total = n + m;
  // Duplicates come back a file's length later, where the next (overlapping) export has them.
  const uint64_t gap = o.files > 0 ? std::max<uint64_t>(1, total / static_cast<uint64_t>(o.files))
                                   : (o.per_file > 0 ? o.per_file + 3 : 50);
  // Stays sorted by its first number, because i grows and the gap is constant; that is why only
  // the front is looked at. With 1000 papers and 500 entries a file the gap is 503, so record 13
  // returns after record 516.
  std::vector<std::pair<uint64_t, uint64_t>> pending;  // (after citing record, duplicate of)
  uint64_t relevant = 0, irrelevant = 0, extra = 0;
  // A work is relevant when the running share q * n / total steps up by one, which happens exactly
  // n times: with n = 2 and total = 4, the works at q = 1 and q = 3 are citing records.
  for (uint64_t q = 0; q < total; ++q) {
    // Citing records spread evenly among the irrelevant works.
    bool is_relevant = m == 0 || (q + 1) * n / total > q * n / total;
    if (!is_relevant) {
      all.push_back({Entry::kIrrelevant, irrelevant++});
      continue;
    }
    uint64_t i = relevant++;
    all.push_back({Entry::kCiting, i});
    // n / 3 is below n whenever there are citing records, so the focal paper then appears exactly
    // once; with none it doesn't appear.
    if (i == n / 3) all.push_back({Entry::kFocal, 0});
    // Both kinds of extra share one counter, so no two extra records have the same index and thus
    // the same fields.
    if (o.no_refs && i % 101 == 50) all.push_back({Entry::kNoRefs, extra++});
    if (o.untidy && i == n / 2) all.push_back({Entry::kNoKey, extra++});
    // Return points past the end are moved to the last citing record, so no duplicate is lost. The
    // push stands before the loop below so that one falling due at this very record is still
    // written.
    if (i % 97 == 13) pending.push_back({std::min(n - 1, i + gap), i});
    while (!pending.empty() && pending.front().first == i) {
      all.push_back({Entry::kDuplicate, pending.front().second});
      pending.erase(pending.begin());
    }
  }
  std::vector<std::vector<Entry>> files;
  if (o.files > 0) {
    size_t f = static_cast<size_t>(o.files);
    for (size_t k = 0; k < f; ++k) {
      // Shares differ by at most one entry: 10 entries in 3 files are cut at 3 and 6, giving 3, 3
      // and 4. With fewer entries than files some files are empty.
      size_t a = all.size() * k / f, b = all.size() * (k + 1) / f;
      files.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(a),
                         all.begin() + static_cast<std::ptrdiff_t>(b));
    }
  } else if (o.per_file == 0) {
    files.push_back(all);
  } else {
    for (size_t a = 0; a < all.size(); a += o.per_file) {
      size_t b = std::min(all.size(), a + static_cast<size_t>(o.per_file));
      files.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(a),
                         all.begin() + static_cast<std::ptrdiff_t>(b));
    }
  }
  // Even an export without entries has one file, an empty one.
  if (files.empty()) files.emplace_back();
  return files;
}

}  // namespace kebo::gen
