#include "world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace kebo::gen {

// What becomes of each spelling. "Named" is kebo-prep's rule (a reference names a work when
// they share a DOI, or when their keys are equal and not both have DOIs; the key is the first
// part without blanks . - ', the year, the volume and the page from the fourth part on, lower
// case); a named spelling enters the list of its work. "Found" is kebo's look-up: some list
// entry, lower-cased A-Z, begins with the reference, lower-cased. The oracle (oracle.cpp)
// applies both rules to the converted text of every spelling; this table is what the design
// expects of them, and the generator stops when the rules give anything else (see
// ExpectedNaming), so a variant cannot quietly change meaning.
//
// The focal paper is listed by its own form "Okonkwo AE, 2017, J INNOV DYN, V46, P1187, DOI d";
// a reference by its listing in the focal paper's record, "Varenko TK, 1998, J9, V12, P345,
// DOI d" (some shapes differ, below).
//
//   kListed          named; found; the same list value as the listing (one value, lower-cased)
//   kUpper           named (same DOI); found; the same value as the listing once lower-cased
//   kUpperDoi        named (DOIs compare without case); found; the same value once lower-cased
//   kNoDoi           named by key (only the listing has a DOI); found (a prefix of the listing)
//   kDotted          named by key ("A. E." loses its blanks and dots); found
//   kFullJournalDoi  named (DOI; the journal is not part of the key); found
//   kDoiDoi          named (every leading "DOI " of an item is removed); found
//   kDoiBracket      named (the items in the brackets); found
//   kNoPageDoi       named (DOI); found
//   kShort           no volume or page, so no key, and no DOI: not named; found all the same,
//                    since the listing begins with it
//   kShortFull       not named; found only when some citing record spells the work with the
//                    full journal name and its DOI (kFullJournalDoi): that named spelling is in
//                    the list and begins with this one. Otherwise not found.
//   kOneInitial      key "varenkot" differs from "varenkotk": not named, not found
//   kWrongYear       key differs: not named, not found
//   kWrongDoi        keys equal but both have DOIs, and they differ: not named, not found
//   kWrongPageDoi    key differs but the DOI is shared: named, found
//   kNoYear          the second part is not four digits: no key, no DOI: not named, not found
//   kNoJournal       the volume is the third part and the key looks from the fourth on: no
//                    key: not named, not found
//   kLowerAll        named; found; the same value as the listing
//   kAddedDoi        (a work listed without DOI) keys equal, only one has a DOI: named, found
//   kFirstDoi,
//   kSecondDoi       (listed "DOI [d1, d2]") one DOI shared: named, found
//   kBookPage        (a book, listed "Halvorsen TK, 1994, ORG KNOWLEDGE NETWORK": no key, no
//                    DOI, so nothing names it) not found; the book's kListed, kUpper and
//                    kLowerAll are found (equal once lower-cased), its kShort ("HALVORSEN TK,
//                    1994") as a prefix
//   kNoPage work     (listed "…, V9, DOI d": no key) kNoDoi "…, V9" is not named but found as a
//                    prefix of the listing; kUpperDoi, kDoiBracket named; kShort found
//   kNative          "M\u00fcller KH": u-umlaut is in code page 437 and stays, so the key
//                    "m\u00fcllerkh" differs: not named; found only when a kNativeDoi spelling is
//                    in the list (it begins with this one). "N\u00fa\u00f1ez AR" the same.
//                    "Sz\u0151ke BA": o-double-acute is not in code page 437; without its mark
//                    it is "o", so "Szoke BA": same key: named, found. "Paw\u0142owska JM":
//                    l-stroke has no decomposition and becomes "?": not named; found like
//                    M\u00fcller.
//   kNativeDoi       named (DOI), found
//   kBracket         "XUAN QW [\u8f69\u542f\u6587], …": the bracket is part of the first part,
//                    so the key differs: not named; found only when kBracketDoi is listed
//   kBracketDoi      named (DOI), found
//   kLong            "…, V12, P345, PROCEEDINGS OF …" over 254 bytes, no DOI: named by key (its
//                    key lies in the first 254 bytes, so cutting first would not change that);
//                    cut to 254 bytes in cr.dbf and fp_cr.dbf alike: found
//   pool works       authors outside the world's surnames and DOIs of other numbers: never
//                    named, never found, in any variant (checked for every citation)
//
// With --exact the lists hold only the own form and the listings: what is found then is
// what one of them begins with (kListed, kUpper, kUpperDoi, kNoDoi, kShort, kLowerAll, and
// the book's and the kNoPage work's prefixes).

namespace {

struct VariantInfo {
  Variant v;
  const char* name;
};

const VariantInfo kVariantNames[] = {
    {Variant::kListed, "listed"},
    {Variant::kUpper, "upper"},
    {Variant::kUpperDoi, "upper-doi"},
    {Variant::kNoDoi, "no-doi"},
    {Variant::kDotted, "dotted"},
    {Variant::kFullJournalDoi, "full-journal-doi"},
    {Variant::kDoiDoi, "doi-doi"},
    {Variant::kDoiBracket, "doi-bracket"},
    {Variant::kNoPageDoi, "no-page-doi"},
    {Variant::kShort, "short"},
    {Variant::kShortFull, "short-full"},
    {Variant::kOneInitial, "one-initial"},
    {Variant::kWrongYear, "wrong-year"},
    {Variant::kWrongDoi, "wrong-doi"},
    {Variant::kWrongPageDoi, "wrong-page-doi"},
    {Variant::kNoYear, "no-year"},
    {Variant::kNoJournal, "no-journal"},
    {Variant::kLowerAll, "lower-all"},
    {Variant::kAddedDoi, "added-doi"},
    {Variant::kFirstDoi, "first-doi"},
    {Variant::kSecondDoi, "second-doi"},
    {Variant::kBookPage, "book-page"},
    {Variant::kNative, "native"},
    {Variant::kNativeDoi, "native-doi"},
    {Variant::kBracket, "bracket"},
    {Variant::kBracketDoi, "bracket-doi"},
    {Variant::kLong, "long"},
    {Variant::kAnonymous, "anonymous"},
};

using V = Variant;

struct Weighted {
  Variant v;
  int weight;
};

// Variants of each kind of work, the telling ones first (the showcase records cite them in
// this order), with how often each is drawn otherwise.
const Weighted kFocalVariants[] = {
    {V::kUpper, 40},         {V::kShort, 6},      {V::kNoDoi, 12},    {V::kDotted, 8},
    {V::kWrongDoi, 2},       {V::kDoiBracket, 4}, {V::kDoiDoi, 5},    {V::kShortFull, 2},
    {V::kFullJournalDoi, 4}, {V::kOneInitial, 3}, {V::kWrongYear, 2}, {V::kNoPageDoi, 3},
    {V::kUpperDoi, 5},       {V::kListed, 5},     {V::kLowerAll, 2},
};
const Weighted kArticleVariants[] = {
    {V::kListed, 40},    {V::kShort, 5},      {V::kNoDoi, 10},    {V::kWrongDoi, 1},
    {V::kDoiBracket, 4}, {V::kDoiDoi, 4},     {V::kShortFull, 2}, {V::kFullJournalDoi, 3},
    {V::kDotted, 6},     {V::kOneInitial, 3}, {V::kWrongYear, 2}, {V::kWrongPageDoi, 2},
    {V::kNoYear, 1},     {V::kNoJournal, 1},  {V::kUpper, 10},    {V::kUpperDoi, 5},
    {V::kLowerAll, 1},
};
const Weighted kOldArticleVariants[] = {
    {V::kListed, 50},    {V::kAddedDoi, 10}, {V::kShort, 6},  {V::kDotted, 8},
    {V::kOneInitial, 3}, {V::kWrongYear, 3}, {V::kUpper, 15}, {V::kLowerAll, 2},
};
const Weighted kTwoDoiVariants[] = {
    {V::kListed, 30}, {V::kFirstDoi, 20}, {V::kSecondDoi, 20},
    {V::kNoDoi, 10},  {V::kShort, 5},     {V::kUpper, 15},
};
const Weighted kNoPageVariants[] = {
    {V::kListed, 40},    {V::kNoDoi, 20}, {V::kUpperDoi, 10},
    {V::kDoiBracket, 5}, {V::kShort, 5},  {V::kUpper, 20},
};
const Weighted kBookVariants[] = {
    {V::kListed, 50}, {V::kShort, 10}, {V::kBookPage, 10}, {V::kUpper, 25}, {V::kLowerAll, 5},
};
const Weighted kNativeVariants[] = {
    {V::kListed, 40}, {V::kNative, 15}, {V::kNativeDoi, 15},
    {V::kNoDoi, 10},  {V::kShort, 5},   {V::kUpper, 15},
};
const Weighted kBracketVariants[] = {
    {V::kListed, 40}, {V::kBracket, 15}, {V::kBracketDoi, 15}, {V::kNoDoi, 10}, {V::kUpper, 20},
};
const Weighted kLongVariants[] = {
    {V::kListed, 40}, {V::kLong, 20}, {V::kNoDoi, 15}, {V::kShort, 5}, {V::kUpper, 20},
};
const Weighted kPoolVariants[] = {
    {V::kListed, 70}, {V::kNoDoi, 8},      {V::kUpperDoi, 4}, {V::kShort, 6},
    {V::kDoiDoi, 1},  {V::kDoiBracket, 1}, {V::kLong, 1},
};

template <size_t N>
void Fill(const Weighted (&table)[N], std::vector<Variant>* vs, std::vector<int>* ws) {
  vs->clear();
  ws->clear();
  for (const Weighted& w : table) {
    vs->push_back(w.v);
    ws->push_back(w.weight);
  }
}

Variant PickWeighted(const std::vector<Variant>& vs, const std::vector<int>& ws, Rng& rng) {
  int total = 0;
  for (int w : ws) total += w;
  int x = static_cast<int>(rng.Below(static_cast<uint64_t>(total)));
  for (size_t i = 0; i < vs.size(); ++i) {
    if (x < ws[i]) return vs[i];
    x -= ws[i];
  }
  return vs.back();
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Dotted(const std::string& initials) {
  std::string s;
  for (char c : initials) {
    if (!s.empty()) s += ' ';
    s += c;
    s += '.';
  }
  return s;
}

// The DOI with its last digit changed: a number no work has (see the numbering in World()).
std::string WrongDoi(const std::string& doi) {
  std::string d = doi;
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] >= '0' && d[i] <= '9') {
      d[i] = static_cast<char>('0' + (d[i] - '0' + 1) % 10);
      break;
    }
  }
  return d;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) {
    if (!s.empty()) s += ", ";
    s += p;
  }
  return s;
}

}  // namespace

const char* VariantName(Variant v) {
  for (const VariantInfo& i : kVariantNames)
    if (i.v == v) return i.name;
  return "?";
}

World::World(const WorldOptions& options) : options_(options) {
  const uint64_t seed = options.seed;
  const std::vector<Journal>& journals = Journals();
  pool_size_ = std::max<uint64_t>(2000, options.papers * 8);

  // Work numbers (idx): pool works 0 .. pool_size-1, citing records 500 000 000 + i, irrelevant
  // OpenAlex works 600 000 000 + k, the focal paper 800 000 000, its references
  // 900 000 000 + 10 j. World numbers end in 0, so a DOI with its last digit changed (kWrongDoi)
  // is the DOI of no work: every DOI form holds its number's last digit last.
  focal_.idx = 800000000ull;
  focal_.shape = Work::kArticle;
  focal_.surname = "Okonkwo";
  focal_.initials = "AE";
  focal_.given = "Adaeze E.";
  focal_.year = 2017;
  focal_.journal = 0;
  focal_.volume = 46;
  focal_.page = 1187;
  // A DOI of the journal's shape that MakeDoi never gives (its last group has four digits), nor
  // with its last digit changed.
  focal_.dois = {journals[0].doi_prefix + "/j." + journals[0].code + ".2017.04.0011"};
  Rng world(seed, Stream::kWorld, 0);
  focal_.openalex = 2000000000ull + world.Below(999999999ull);

  // Surnames of the world: distinct, and none equal to a pool author's first part once blanks
  // are gone (a pool name plus up to two initials), so no pool reference ever shares a key.
  std::set<std::string> taken = {"okonkwo"};
  auto clashes = [&](const std::string& surname, const std::string& initials) {
    std::string squashed = Lower(surname + initials);
    if (taken.count(Lower(surname))) return true;
    for (const std::string& p : PoolSurnames()) {
      std::string lp = Lower(p);
      if (squashed.compare(0, lp.size(), lp) == 0 && squashed.size() <= lp.size() + 2) return true;
      if (Lower(surname) == lp) return true;
    }
    return false;
  };

  struct Special {
    Work::Shape shape;
    const char* surname;
    const char* native;
    const char* bracket;
    const char* initials;
    const char* given;
  };
  const Special kSpecial[] = {
      {Work::kNative, "Muller", "M\xC3\xBCller", "", "KH", "Katrin H."},
      {Work::kNative, "Szoke", "Sz\xC5\x91ke", "", "BA", "Borbala A."},  // folds to Szoke
      {Work::kNative, "Pawlowska", "Paw\xC5\x82owska", "", "JM", "Joanna M."},
      {Work::kNative, "Nunez",
       "N\xC3\xBA\xC3\xB1"
       "ez",
       "", "AR", "Alma R."},
      {Work::kBracketName, "Xuan", "", "\xE8\xBD\xA9\xE5\x90\xAF\xE6\x96\x87", "QW", "Qiwen"},
      {Work::kBook, nullptr, "", "", nullptr, nullptr},
      {Work::kNoPage, nullptr, "", "", nullptr, nullptr},
      {Work::kTwoDoi, nullptr, "", "", nullptr, nullptr},
      {Work::kArticle, nullptr, "", "", nullptr, nullptr},  // old, listed without DOI
      {Work::kLong, nullptr, "", "", nullptr, nullptr},
  };
  const size_t n_special = sizeof kSpecial / sizeof *kSpecial;
  for (int j = 0; j < options.fp_refs; ++j) {
    Rng r(seed, Stream::kWorld, static_cast<uint64_t>(j) + 1);
    Work w;
    w.idx = 900000000ull + 10ull * static_cast<uint64_t>(j);
    const Special* sp = static_cast<size_t>(j) < n_special ? &kSpecial[j] : nullptr;
    w.shape = sp ? sp->shape : Work::kArticle;
    if (sp && sp->surname) {
      w.surname = sp->surname;
      w.native = sp->native;
      w.bracket = sp->bracket;
      w.initials = sp->initials;
      w.given = sp->given;
    } else {
      do {
        w.surname = SyllableName(r, 3);
        w.initials = {static_cast<char>('A' + r.Below(26)), static_cast<char>('A' + r.Below(26))};
      } while (clashes(w.surname, w.initials));
      w.given = GivenNames()[r.Below(GivenNames().size())] + " " + w.initials.substr(1) + ".";
    }
    taken.insert(Lower(w.surname));
    w.year = r.Range(1985, 2016);
    w.journal = static_cast<int>(1 + r.Below(journals.size() - 1));
    w.volume = r.Range(1, 80);
    w.page = r.Range(1, 2999);
    bool old = (j == 8) || (!sp && r.Chance(0.2));
    if (old) w.year = r.Range(1958, 1984);
    if (w.shape == Work::kBook) {
      w.book = MakeBookTitle(r);
    } else if (old) {
      w.other_doi = MakeDoi(journals[static_cast<size_t>(w.journal)], w.year, w.volume, w.idx);
    } else {
      w.dois.push_back(MakeDoi(journals[static_cast<size_t>(w.journal)], w.year, w.volume, w.idx));
      if (w.shape == Work::kTwoDoi) {
        // The same article registered twice, in another journal's series: idx + 10 * 1000
        // keeps the last digit 0 and meets no other world number.
        w.dois.push_back(MakeDoi(journals[(static_cast<size_t>(w.journal) + 7) % journals.size()],
                                 w.year, w.volume, w.idx + 10000000ull));
      }
    }
    if (w.shape == Work::kLong) w.long_tail = MakeLongTail(r);
    do {
      w.openalex = 2000000000ull + r.Below(999999999ull);
    } while (w.openalex == focal_.openalex ||
             std::any_of(refs_.begin(), refs_.end(),
                         [&](const Work& o) { return o.openalex == w.openalex; }));
    refs_.push_back(w);

    variants_.emplace_back();
    weights_.emplace_back();
    switch (w.shape) {
      case Work::kBook:
        Fill(kBookVariants, &variants_.back(), &weights_.back());
        break;
      case Work::kNoPage:
        Fill(kNoPageVariants, &variants_.back(), &weights_.back());
        break;
      case Work::kTwoDoi:
        Fill(kTwoDoiVariants, &variants_.back(), &weights_.back());
        break;
      case Work::kNative:
        Fill(kNativeVariants, &variants_.back(), &weights_.back());
        break;
      case Work::kBracketName:
        Fill(kBracketVariants, &variants_.back(), &weights_.back());
        break;
      case Work::kLong:
        Fill(kLongVariants, &variants_.back(), &weights_.back());
        break;
      default:
        if (w.dois.empty())
          Fill(kOldArticleVariants, &variants_.back(), &weights_.back());
        else
          Fill(kArticleVariants, &variants_.back(), &weights_.back());
        break;
    }
  }
  Fill(kFocalVariants, &focal_variants_, &focal_weights_);

  // References are cited unevenly: reference j with weight 1 / (1 + j / 4).
  double sum = 0;
  for (int j = 0; j < options.fp_refs; ++j) {
    sum += 1.0 / (1.0 + j / 4.0);
    ref_popularity_.push_back(sum);
  }

  // OpenAlex IDs that are a world ID with the last digit gone, or with a digit more.
  auto trap = [&](uint64_t id) {
    traps_.push_back(id / 10);
    traps_.push_back(id * 10 + 7);
  };
  trap(focal_.openalex);
  for (size_t j = 0; j < refs_.size(); j += 3) trap(refs_[j].openalex);

  size_t most = focal_variants_.size();
  for (const auto& vs : variants_) most = std::max(most, vs.size());
  showcase_ = refs_.empty() ? focal_variants_.size() : refs_.size() * most;
}

Work World::Pool(uint64_t i) const {
  Rng r(options_.seed, Stream::kPool, i);
  const std::vector<Journal>& journals = Journals();
  Work w;
  w.idx = i;
  w.openalex = 1000000000ull + i;
  w.anonymous = r.Chance(0.03);
  w.shape = r.Chance(0.08) ? Work::kBook : Work::kArticle;
  const std::vector<std::string>& names = PoolSurnames();
  w.surname = TitleCase(names[r.Below(names.size())]);
  w.initials = std::string(1, static_cast<char>('A' + r.Below(26)));
  if (r.Chance(0.6)) w.initials += static_cast<char>('A' + r.Below(26));
  w.year = std::max(1900, 2023 - r.Geometric(14, 120));  // mostly recent, as references are
  w.journal = static_cast<int>(r.Below(journals.size()));
  w.volume = r.Range(1, 150);
  w.page = r.Range(1, 4000);
  if (w.shape == Work::kBook) {
    w.book = MakeBookTitle(r);
  } else if (r.Chance(w.year >= 1990 ? 0.9 : 0.4)) {
    w.dois.push_back(MakeDoi(journals[static_cast<size_t>(w.journal)], w.year, w.volume, i));
  }
  return w;
}

const Work& World::Target(const Cite& c, Work* scratch) const {
  if (c.target == Cite::kFocal) return focal_;
  if (c.target >= 0) return refs_[static_cast<size_t>(c.target)];
  *scratch = Pool(c.pool);
  return *scratch;
}

const std::vector<Variant>& World::VariantsOf(int32_t target) const {
  static const std::vector<Variant> kNone;
  if (target == Cite::kFocal) return focal_variants_;
  if (target >= 0) return variants_[static_cast<size_t>(target)];
  return kNone;
}

bool World::Resolves(Variant v) {
  // OpenAlex matches references by DOI and by their metadata; these leave it nothing to go on.
  return v != Variant::kWrongYear && v != Variant::kNoYear && v != Variant::kNoJournal &&
         v != Variant::kOneInitial;
}

std::string World::OwnForm() const { return Render(focal_, V::kListed); }

std::string World::Listed(int j) const { return Render(refs_[static_cast<size_t>(j)], V::kListed); }

std::string World::Render(const Cite& c) const {
  if (c.target == Cite::kFocal) return Render(focal_, c.variant);
  if (c.target >= 0) return Render(refs_[static_cast<size_t>(c.target)], c.variant);
  return Render(Pool(c.pool), c.variant);
}

Variant World::PoolVariant(uint64_t pool, Variant v) const {
  // Cheap to ask again: only the shape and whether it has a DOI matter here.
  Work w = Pool(pool);
  if (w.shape == Work::kBook) return v == V::kShort || v == V::kLong ? v : V::kListed;
  if (w.dois.empty() && (v == V::kUpperDoi || v == V::kDoiDoi || v == V::kDoiBracket))
    return V::kListed;
  return v;
}

std::string World::Render(const Work& w, Variant v) const {
  const Journal& j = Journals()[static_cast<size_t>(w.journal)];
  const std::string year = std::to_string(w.year);
  const std::string vol = "V" + std::to_string(w.volume);
  const std::string page = "P" + std::to_string(w.page);
  std::string author = w.anonymous ? "[Anonymous]" : w.surname + " " + w.initials;
  std::string upper = w.anonymous ? author : Upper(w.surname) + " " + w.initials;
  const std::string doi = w.dois.empty() ? std::string() : w.dois[0];
  std::vector<std::string> p;
  auto doi_part = [&](const std::string& d) {
    if (!d.empty()) p.push_back("DOI " + d);
  };

  // The listing: how the focal paper's record (or, for the focal paper, its own form) and any
  // tidy reference give the work.
  auto listed = [&](const std::string& who) {
    p.push_back(who);
    p.push_back(year);
    if (w.shape == Work::kBook) {
      p.push_back(w.book);
      return;
    }
    p.push_back(j.j9);
    p.push_back(vol);
    if (w.shape != Work::kNoPage) p.push_back(page);
    if (w.shape == Work::kTwoDoi && w.dois.size() == 2)
      p.push_back("DOI [" + w.dois[0] + ", " + w.dois[1] + "]");
    else
      doi_part(doi);
  };

  switch (v) {
    case V::kListed:
      listed(author);
      break;
    case V::kUpper:
      listed(upper);
      break;
    case V::kLowerAll:
      listed(author);
      return Lower(Join(p));
    case V::kUpperDoi:
      listed(author);
      if (!doi.empty()) p.back() = "DOI " + Upper(doi);
      break;
    case V::kNoDoi:
      listed(author);
      if (!p.empty() && p.back().compare(0, 4, "DOI ") == 0) p.pop_back();
      break;
    case V::kDotted:
      p = {w.surname + " " + Dotted(w.initials), year, j.title_case, vol, page};
      break;
    case V::kFullJournalDoi:
      p = {upper, year, j.name, vol, page};
      doi_part(doi);
      break;
    case V::kDoiDoi:
      p = {upper, year, j.j9, vol, page, "DOI DOI " + doi};
      break;
    case V::kDoiBracket:
      p = {upper, year, j.j9, vol};
      if (w.shape != Work::kNoPage) p.push_back(page);
      p.push_back("DOI [" + doi + ", DOI " + doi + "]");
      break;
    case V::kNoPageDoi:
      p = {upper, year, j.j9, vol, "DOI " + doi};
      break;
    case V::kShort:
      p = {upper, year};
      if (w.shape != Work::kBook) p.push_back(j.j9);
      break;
    case V::kShortFull:
      p = {author, year, j.title_case};
      break;
    case V::kOneInitial:
      p = {w.surname + " " + w.initials.substr(0, 1), year, j.j9, vol, page};
      break;
    case V::kWrongYear:
      p = {upper, std::to_string(w.year + 1), j.j9, vol, page};
      break;
    case V::kWrongDoi:
      p = {upper, year, j.j9, vol, page, "DOI " + WrongDoi(doi)};
      break;
    case V::kWrongPageDoi:
      p = {upper, year, j.j9, vol, "P" + std::to_string(w.page + 1), "DOI " + doi};
      break;
    case V::kNoYear:
      p = {upper, j.j9, vol, page};
      break;
    case V::kNoJournal:
      p = {upper, year, vol, page};
      break;
    case V::kAddedDoi:
      p = {upper, year, j.j9, vol, page, "DOI " + w.other_doi};
      break;
    case V::kFirstDoi:
      p = {upper, year, j.j9, vol, page, "DOI " + w.dois[0]};
      break;
    case V::kSecondDoi:
      p = {upper, year, j.j9, vol, page, "DOI " + w.dois.back()};
      break;
    case V::kBookPage:
      p = {upper, year, w.book, "P" + std::to_string(w.page % 400 + 1)};
      break;
    case V::kNative:
      p = {w.native + " " + w.initials, year, j.j9, vol, page};
      break;
    case V::kNativeDoi:
      p = {w.native + " " + w.initials, year, j.j9, vol, page, "DOI " + doi};
      break;
    case V::kBracket:
      p = {upper + " [" + w.bracket + "]", year, j.j9, vol, page};
      break;
    case V::kBracketDoi:
      p = {upper + " [" + w.bracket + "]", year, j.j9, vol, page, "DOI " + doi};
      break;
    case V::kLong:
      if (w.shape == Work::kBook) {
        p = {upper, year, w.book};
      } else {
        p = {upper, year, j.j9, vol, page};
      }
      if (w.long_tail.empty()) {
        // Pool works make theirs when asked: few are ever cited so.
        Rng r(options_.seed, Stream::kPool, w.idx | (1ull << 62));
        p.push_back(MakeLongTail(r));
      } else {
        p.push_back(w.long_tail);
      }
      break;
    case V::kAnonymous:
    case V::kCount:
      listed(author);
      break;
  }
  return Join(p);
}

Variant World::PickVariant(int32_t target, Rng& rng) const {
  if (target == Cite::kFocal) return PickWeighted(focal_variants_, focal_weights_, rng);
  return PickWeighted(variants_[static_cast<size_t>(target)], weights_[static_cast<size_t>(target)],
                      rng);
}

void World::Citations(uint64_t i, std::vector<Cite>* out) const {
  out->clear();
  Rng r(options_.seed, Stream::kCiting, i);
  const int m = static_cast<int>(refs_.size());
  const double u = r.Unit();
  bool cites_focal = u < 0.5;
  const bool cites_refs = m > 0 && u >= 0.25 && u < 0.85;
  const int mean = std::max(1, options_.refs);
  const int n =
      mean > 4 ? 4 + r.Geometric(mean - 4.0, mean * 5) : 1 + r.Geometric(mean - 1.0, mean * 5);

  // The first records cite each variant of the focal paper and of each reference in turn.
  Variant focal_variant = PickVariant(Cite::kFocal, r);
  if (i < focal_variants_.size()) {
    cites_focal = true;
    focal_variant = focal_variants_[i];
  }
  if (cites_focal) {
    out->push_back({Cite::kFocal, 0, focal_variant});
    if (r.Chance(0.01)) out->push_back(out->back());  // cited twice by the same record
  }
  // Every other one is left as drawn, so that small sets also hold records citing none.
  const uint64_t turn = i / 2;
  if (i % 2 == 0 && turn < showcase_ && m > 0) {
    int j = static_cast<int>(turn % static_cast<uint64_t>(m));
    size_t k = turn / static_cast<uint64_t>(m);
    if (k < variants_[static_cast<size_t>(j)].size())
      out->push_back({j, 0, variants_[static_cast<size_t>(j)][k]});
  }
  if (cites_refs) {
    int k = std::min(m, 1 + r.Geometric(2.2, m));
    std::vector<int> chosen;
    for (int tries = 0; static_cast<int>(chosen.size()) < k && tries < 8 * k; ++tries) {
      double x = r.Unit() * ref_popularity_.back();
      int j = static_cast<int>(std::lower_bound(ref_popularity_.begin(), ref_popularity_.end(), x) -
                               ref_popularity_.begin());
      j = std::min(j, m - 1);
      if (std::find(chosen.begin(), chosen.end(), j) != chosen.end()) continue;
      chosen.push_back(j);
      out->push_back({j, 0, PickVariant(j, r)});
    }
    if (r.Chance(0.02)) out->push_back(out->back());
  }
  static const std::vector<Variant> pool_variants = [] {
    std::vector<Variant> vs;
    for (const Weighted& w : kPoolVariants) vs.push_back(w.v);
    return vs;
  }();
  static const std::vector<int> pool_weights = [] {
    std::vector<int> ws;
    for (const Weighted& w : kPoolVariants) ws.push_back(w.weight);
    return ws;
  }();
  while (static_cast<int>(out->size()) < n) {
    double x = r.Unit();
    Cite c;
    c.target = Cite::kPool;
    c.pool = std::min(pool_size_ - 1,
                      static_cast<uint64_t>(static_cast<double>(pool_size_) * x * x * x));
    c.variant = PoolVariant(c.pool, PickWeighted(pool_variants, pool_weights, r));
    out->push_back(c);
  }
  // The references in the order the record lists them.
  for (size_t a = out->size(); a > 1; --a) std::swap((*out)[a - 1], (*out)[r.Below(a)]);
}

// Scopus references. The focal paper's record lists its references in the newer style, and
// citing records of older exports write theirs in the older one:
//
//   newer  Varenko T.K., Pell A., <title>, <journal>, 12, 3, pp. 345-360, (1998)
//   older  Varenko, T.K., Pell, A., <title> (1998) <journal>, 12 (3), pp. 345-360.
//
// Each variant of a citation is written so (kebo-prep's key of a Scopus reference is the
// surname without its initials, the first "(dddd)" and the digits after "pp."/"p."; the
// oracle works out what each spelling names and where kebo finds it):
//   kListed          as listed, in the record's style: same key
//   kUpper           the surname in capitals: same key once lower-cased
//   kUpperDoi        with ", DOI <DOI in capitals>" at the end: same key, and the DOI
//   kNoDoi           no issue: same key
//   kDotted          initials without dots ("Varenko TK"): in the newer style "TK" is no
//                    initials and stays part of the surname (another key); in the older one it
//                    stands after the comma (same key)
//   kFullJournalDoi  the journal abbreviated ("J. Innov. Dyn."): same key
//   kDoiDoi          with ", DOI <DOI>": same key and the DOI
//   kDoiBracket      the issue in brackets beside the volume in the newer style ("12 (3)"),
//                    none in the older: same key
//   kNoPageDoi       no pages, with the DOI: no key; named by the DOI when the work has one
//   kShort           author and title alone: no key, no DOI
//   kShortFull       author, title and journal, no year: no key
//   kOneInitial      one initial ("Varenko T."): same key
//   kNoJournal       hyphenated initials ("T.-K."): same key
//   kWrongYear       the year one off: another key
//   kWrongDoi        with a DOI whose last digit is changed: same key, so named when the work
//                    is listed without a DOI, not when it has one (the focal paper)
//   kWrongPageDoi    the first page one off, with the DOI: named by the DOI
//   kNoYear          no year: no key
//   kLowerAll        "p." instead of "pp.": same key
//   kAddedDoi,
//   kFirstDoi,
//   kSecondDoi       with one of the work's DOIs: same key and that DOI
//   kBookPage        a book with "pp. N": a key the listing (no page) lacks: not named
//   kNative(Doi)     the surname in its own letters (+ DOI): another key unless it folds
//   kBracket(Doi)    extra text after the pages ("Cited 12 times.") (+ DOI): same key
//   kLong            a long proceedings name after the pages: same key, cut to 254 bytes
//   kAnonymous       pool only: no author, the title first
// Books (no page) have no key: a spelling of one is found only when it begins a listed or a
// named spelling; an older-style citation of a book listed in the newer style is not found.

namespace {

std::string ScopusInitials(const std::string& initials, bool dots, bool hyphen) {
  std::string s;
  for (size_t k = 0; k < initials.size(); ++k) {
    if (hyphen && k > 0) s += '-';
    s += initials[k];
    if (dots) s += '.';
  }
  return s;
}

}  // namespace

std::string World::ScopusOwnForm() const {
  const Work& f = focal_;
  const Journal& j = Journals()[static_cast<size_t>(f.journal)];
  std::string authors = ScopusFocalAuthors();
  for (size_t at; (at = authors.find(';')) != std::string::npos;) authors[at] = ',';
  return authors + ", " + FocalTitle() + ", " + j.title_case + ", " + std::to_string(f.volume) +
         ", 6, pp. " + std::to_string(f.page) + "-" + std::to_string(f.page + 22) + ", (" +
         std::to_string(f.year) + "), DOI " + f.dois[0];
}

std::string World::ScopusListed(int j) const {
  return RenderScopus(refs_[static_cast<size_t>(j)], V::kListed, false);
}

std::string World::RenderScopus(const Cite& c, bool old_style) const {
  if (c.target == Cite::kFocal) return RenderScopus(focal_, c.variant, old_style);
  if (c.target >= 0)
    return RenderScopus(refs_[static_cast<size_t>(c.target)], c.variant, old_style);
  return RenderScopus(Pool(c.pool), c.variant, old_style);
}

std::string World::RenderScopus(const Work& w, Variant v, bool old_style) const {
  const Journal& j = Journals()[static_cast<size_t>(w.journal)];
  const bool focal = w.idx == focal_.idx;
  // What Work does not hold: co-authors, title, issue and last page, drawn from the work's
  // number (the focal paper's as its record has them).
  Rng r(options_.seed, Stream::kPool, w.idx | (1ull << 61));
  std::vector<std::pair<std::string, std::string>> others;  // surname, initials
  std::string title, issue, last;
  if (focal) {
    others = {{"Lindqvist", "M"}, {"Haddad", "SR"}};
    title = FocalTitle();
    issue = "6";
    last = std::to_string(w.page + 22);
  } else {
    const int n = static_cast<int>(r.Below(3));
    for (int k = 0; k < n; ++k) {
      std::string in(1, static_cast<char>('A' + r.Below(26)));
      if (r.Chance(0.5)) in += static_cast<char>('A' + r.Below(26));
      others.emplace_back(TitleCase(PoolSurnames()[r.Below(PoolSurnames().size())]), in);
    }
    title = w.shape == Work::kBook ? TitleCase(w.book) : MakeTitle(r);
    // Now and then a year in the title, which is no year of the reference.
    if (w.idx % 5 == 2) title += " since " + std::to_string(w.year - 10);
    issue = std::to_string(1 + r.Below(12));
    last = std::to_string(w.page + r.Range(3, 25));
  }
  const std::string doi = w.dois.empty() ? std::string() : w.dois[0];
  std::string surname = w.surname;
  bool dots = true, hyphen = false;
  std::string initials = w.initials;
  int year = w.year, page = w.page;
  bool with_year = true, with_pages = true, with_journal = true, with_issue = true;
  bool bracket_issue = false, pp = true, anonymous = w.anonymous;
  std::string tail, doi_part;
  switch (v) {
    case V::kUpper:
      surname = Upper(surname);
      break;
    case V::kUpperDoi:
      if (!doi.empty()) doi_part = Upper(doi);
      break;
    case V::kNoDoi:
      with_issue = false;
      break;
    case V::kDotted:
      dots = false;
      break;
    case V::kFullJournalDoi:
      break;  // the abbreviation, below
    case V::kDoiDoi:
      doi_part = doi;
      break;
    case V::kDoiBracket:
      if (old_style) with_issue = false;
      bracket_issue = true;
      break;
    case V::kNoPageDoi:
      with_pages = false;
      doi_part = doi;
      break;
    case V::kShort:
      with_year = with_pages = with_journal = false;
      break;
    case V::kShortFull:
      with_year = with_pages = false;
      break;
    case V::kOneInitial:
      initials = initials.substr(0, 1);
      break;
    case V::kNoJournal:
      hyphen = true;
      break;
    case V::kWrongYear:
      year = w.year + 1;
      break;
    case V::kWrongDoi:
      if (!doi.empty()) doi_part = WrongDoi(doi);
      break;
    case V::kWrongPageDoi:
      page = w.page + 1;
      doi_part = doi;
      break;
    case V::kNoYear:
      with_year = false;
      break;
    case V::kLowerAll:
      pp = false;
      break;
    case V::kAddedDoi:
      doi_part = w.other_doi;
      break;
    case V::kFirstDoi:
      doi_part = doi;
      break;
    case V::kSecondDoi:
      doi_part = w.dois.empty() ? std::string() : w.dois.back();
      break;
    case V::kNative:
    case V::kNativeDoi:
      if (!w.native.empty()) surname = w.native;
      if (v == V::kNativeDoi) doi_part = doi;
      break;
    case V::kBracket:
    case V::kBracketDoi:
      tail = "Cited " + std::to_string(3 + w.idx % 40) + " times.";
      if (v == V::kBracketDoi) doi_part = doi;
      break;
    case V::kLong: {
      if (w.long_tail.empty()) {
        Rng lr(options_.seed, Stream::kPool, w.idx | (1ull << 62));
        tail = MakeLongTail(lr);
      } else {
        tail = w.long_tail;
      }
      break;
    }
    case V::kAnonymous:
      anonymous = true;
      break;
    default:
      break;
  }
  // A book has no pages, an article listed without them none either; a book cited with a
  // page gets one.
  std::string pages;
  if (v == V::kBookPage) {
    pages = "pp. " + std::to_string(w.page % 400 + 1);
  } else if (with_pages && w.shape != Work::kBook && w.shape != Work::kNoPage) {
    pages = (pp ? "pp. " : "p. ") + std::to_string(page) + "-" + last;
  }
  const std::string journal =
      w.shape == Work::kBook ? std::string() : (v == V::kFullJournalDoi ? j.ji : j.title_case);
  const std::string vol = w.shape == Work::kBook ? std::string() : std::to_string(w.volume);

  std::string s;
  auto add = [&](const std::string& part, const char* sep = ", ") {
    if (part.empty()) return;
    if (!s.empty()) s += sep;
    s += part;
  };
  const std::string first_initials = ScopusInitials(initials, dots, hyphen);
  if (old_style) {
    if (!anonymous) {
      add(surname);
      add(first_initials);
      for (const auto& [sn, in] : others) {
        add(sn);
        add(ScopusInitials(in, true, false));
      }
    }
    add(title);
    if (with_year) s += " (" + std::to_string(year) + ")";
    if (with_journal && !journal.empty()) s += " " + journal;
    if (with_journal && !vol.empty()) {
      add(vol);
      if (with_issue) s += " (" + issue + ")";
    }
    add(pages);
    if (!tail.empty()) s += ". " + tail;
    add(doi_part.empty() ? std::string() : "DOI " + doi_part);
    if (tail.empty() && doi_part.empty()) s += ".";
    return s;
  }
  if (!anonymous) {
    add(surname + " " + first_initials);
    for (const auto& [sn, in] : others) add(sn + " " + ScopusInitials(in, true, false));
  }
  add(title);
  if (with_journal) {
    add(journal);
    if (!vol.empty()) {
      if (bracket_issue && with_issue) {
        add(vol + " (" + issue + ")");
      } else {
        add(vol);
        if (with_issue) add(issue);
      }
    }
  }
  add(pages);
  if (!tail.empty()) add(tail);
  if (with_year) add("(" + std::to_string(year) + ")");
  add(doi_part.empty() ? std::string() : "DOI " + doi_part);
  return s;
}

}  // namespace kebo::gen
