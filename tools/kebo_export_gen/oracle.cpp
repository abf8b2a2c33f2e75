/*
 * Works out the figures expected of an export by replaying who cites what against the two look-up
 * lists. For text exports a reference counts in two ways: its identity decides whether a list line
 * names it, which puts its spelling into the list, and its stored text decides whether the
 * finished list finds it. The lists must therefore be complete before hits are counted, which
 * takes two passes over the citing records. OpenAlex works need one pass, since their references
 * are compared as numbers. Worker threads write to a slot of their own, and the slots are added up
 * after the threads have joined.
 */
#include "oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "base/value.h"
#include "openalex.h"
#include "rules.h"
#include "tables/numeric.h"

namespace kebo::gen {

// A record without a hit in either list is not kept, so its references add no rows. nb5 is a
// subset of nb: hits of 1 and 5 raise both, hits of 1 and 3 raise nb alone.
void Figures::Count(uint64_t a1, uint64_t a2, uint64_t refs) {
  if (a1 == 0 && a2 == 0) return;
  ++kept;
  cr_rows += refs;
  if (a1 > 0 && a2 > 0) ++nb;
  if (a1 > 0 && a2 > 4) ++nb5;
  if (a1 > 0 && a2 == 0) ++nf;
  if (a1 == 0 && a2 > 0) ++nr0;
}

// Leaves out fp_core and fp_cr: they are list sizes set once on the total, not sums over parts.
// OpenAlexOracle relies on this when it adds normal to exact, where summing them would double the
// sizes.
void Figures::Add(const Figures& o) {
  kept += o.kept;
  cr_rows += o.cr_rows;
  nb += o.nb;
  nf += o.nf;
  nr0 += o.nr0;
  nb5 += o.nb5;
}

std::string FormatIndex(int64_t numerator, int64_t denominator) {
  // A zero divisor gives the whole number 0, stored like 0.0.
  double v =
      denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
  bool overflow = false;
  std::string s = tables::FormatNumber(Value::Double(v, 6), 10, 6, &overflow);
  size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? s : s.substr(a);
}

std::string FormatDi(const Figures& f) {
  // The counts are unsigned, so they are cast before subtracting, as nb may exceed nf. With nf 2,
  // nb 5 and nr0 3 this is -3 over 10, or -0.3.
  return FormatIndex(static_cast<int64_t>(f.nf) - static_cast<int64_t>(f.nb),
                     static_cast<int64_t>(f.nb + f.nf + f.nr0));
}
std::string FormatDiStar(const Figures& f) {
  return FormatIndex(static_cast<int64_t>(f.nf), static_cast<int64_t>(f.nb + f.nf + f.nr0));
}
std::string FormatDi5(const Figures& f) {
  // nb5 replaces nb below the line too, so records citing the focal paper with one to four hits in
  // fp_cr drop out entirely. With nf 2, nb5 1 and nr0 3 this is 1 over 6.
  return FormatIndex(static_cast<int64_t>(f.nf) - static_cast<int64_t>(f.nb5),
                     static_cast<int64_t>(f.nb5 + f.nf + f.nr0));
}

namespace {

// Runs fn(begin, end, part) over [0, n) in parts on several threads.
template <typename Fn>
void ForParts(uint64_t n, unsigned threads, Fn fn) {
  // At least one part, even for n or threads of 0, and no more than one per started 256 items: n
  // 1000 with 8 threads gives 4 parts.
  unsigned t = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(n / 256 + 1)));
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < t; ++k) {
    // Neighbouring parts share a bound, so no item is skipped or done twice: n 10 in 3 parts gives
    // [0,3), [3,6) and [6,10).
    uint64_t a = n * k / t, b = n * (k + 1) / t;
    // The bounds and part number are copied because they change with the loop; fn can be held by
    // reference since the threads are joined before it goes out of scope.
    pool.emplace_back([=, &fn] { fn(a, b, k); });
  }
  for (std::thread& th : pool) th.join();
}

// Must stay the same formula as in ForParts: callers size their per-part vectors with this and
// index them with the part number ForParts hands out.
unsigned PartsOf(uint64_t n, unsigned threads) {
  return std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(n / 256 + 1)));
}

// What the design expects of a spelling of a world work (world.cpp's table), for the default
// lists: 1 yes, 0 no, -1 it depends on the corpus (or on a reading the rules leave open).
struct Expectation {
  int named;
  int found;
};

Expectation Expect(const Work& w, Variant v) {
  using V = Variant;
  // Tested before the variant switch because a book's spellings follow a rule of their own: none
  // is named, yet four variants are found.
  if (w.shape == Work::kBook) {
    bool found = v == V::kListed || v == V::kUpper || v == V::kLowerAll || v == V::kShort;
    return {0, found ? 1 : 0};
  }
  switch (v) {
    case V::kLowerAll:
      // Named only if "doi", "v" and "p" are taken without case; found either way, and its
      // value is the listing's once lower-cased, so the lists do not change.
      return {-1, 1};
    case V::kShort:
      return {0, 1};
    case V::kShortFull:
    case V::kBracket:
      return {0, -1};
    case V::kNative:
      if (w.native == "Sz\xC5\x91ke") return {1, 1};  // folds to the listed ASCII name
      return {0, -1};
    case V::kOneInitial:
    case V::kWrongYear:
    case V::kWrongDoi:
    case V::kNoYear:
    case V::kNoJournal:
    case V::kBookPage:
      return {0, 0};
    case V::kNoDoi:
      if (w.shape == Work::kNoPage) return {0, 1};  // no key; a prefix of the listing
      return {1, 1};
    default:
      return {1, 1};
  }
}

struct Spelling {
  std::string stored;
  RefId id;
  // Taken before Stored is applied; the width of the CR column is derived from it.
  size_t length = 0;  // converted
};

Spelling Spell(const std::string& utf8, const TextForm& form) {
  Spelling s;
  std::string conv = ToCp437(utf8);
  s.length = conv.size();
  s.id = form.identify(conv);
  s.stored = Stored(conv);
  return s;
}

[[noreturn]] void DesignFault(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "kebo_export_gen: design fault: %s: %s\n", what.c_str(), text.c_str());
  std::exit(3);
}

}  // namespace

TextForm TextForm::Tagged(const World& world) {
  TextForm f;
  f.style_of = [](uint64_t) { return 0; };
  // Holds the world by reference, so the form must not outlive it.
  f.render = [&world](const Cite& c, int) { return world.Render(c); };
  f.identify = Identify;
  return f;
}

TextForm TextForm::Scopus(const World& world, std::function<int(uint64_t)> style_of) {
  TextForm f;
  // style_of must return 0 or 1: world spellings are tabulated for these two styles, and the
  // look-up by key in TextOracle throws for another.
  f.styles = 2;
  f.style_of = std::move(style_of);
  f.render = [&world](const Cite& c, int style) { return world.RenderScopus(c, style == 1); };
  f.identify = IdentifyScopus;
  f.by_design = false;
  return f;
}

Oracle TextOracle(const World& world, const std::vector<std::string>& core_lines,
                  const std::vector<std::string>& cr_lines, bool check_design, unsigned threads,
                  const TextForm& form) {
  const uint64_t n = world.options().papers;
  const int m = static_cast<int>(world.refs().size());
  Oracle o;
  o.citing = n;
  o.variant_cites.assign(static_cast<size_t>(Variant::kCount), 0);
  o.variant_found.assign(static_cast<size_t>(Variant::kCount), 0);

  std::vector<Spelling> core_ids, cr_ids;
  size_t width = 1;
  for (const std::string& l : core_lines) core_ids.push_back(Spell(l, form));
  for (const std::string& l : cr_lines) cr_ids.push_back(Spell(l, form));
  for (const Spelling& s : core_ids) width = std::max(width, s.length);
  for (const Spelling& s : cr_ids) width = std::max(width, s.length);

  auto names_core = [&](const RefId& id) {
    for (const Spelling& l : core_ids)
      if (Names(l.id, id)) return true;
    return false;
  };
  auto names_cr = [&](const RefId& id) {
    for (const Spelling& l : cr_ids)
      if (Names(l.id, id)) return true;
    return false;
  };

  // The spellings of the world's works, once each: (target, variant, style) -> spelling.
  struct WorldSpelling {
    Spelling s;
    bool core = false, cr = false;  // named by a line of that list
  };
  using Key = std::tuple<int32_t, Variant, int>;
  std::map<Key, WorldSpelling> spellings;
  auto world_key = [](const Cite& c, int style) { return Key(c.target, c.variant, style); };
  // Starting at kFocal takes the focal paper and its references through the same loop. Pool works
  // are not tabulated; they are spelled as they are met.
  for (int32_t t = Cite::kFocal; t < m; ++t) {
    for (Variant v : world.VariantsOf(t)) {
      for (int style = 0; style < form.styles; ++style) {
        Cite c{t, 0, v};
        WorldSpelling ws;
        ws.s = Spell(form.render(c, style), form);
        ws.core = names_core(ws.s.id);
        ws.cr = names_cr(ws.s.id);
        spellings[world_key(c, style)] = ws;
      }
    }
  }

  // Pass 1: which world spellings occur in the citing records (they enter the lists when
  // named), the longest reference, and pool references never named.
  const unsigned parts = PartsOf(n, threads);
  // One set and one width for each part, so the threads need no lock.
  std::vector<std::set<Key>> seen(parts);
  std::vector<size_t> widths(parts, 1);
  ForParts(n, threads, [&](uint64_t a, uint64_t b, unsigned part) {
    std::vector<Cite> cites;
    for (uint64_t i = a; i < b; ++i) {
      world.Citations(i, &cites);
      const int style = form.style_of(i);
      for (const Cite& c : cites) {
        if (c.target != Cite::kPool) {
          seen[part].insert(world_key(c, style));
          continue;
        }
        Spelling s = Spell(form.render(c, style), form);
        widths[part] = std::max(widths[part], s.length);
        // Stops whatever check_design says: the lists below gain spellings of world works alone,
        // so a named pool reference would be missing from them.
        if (names_core(s.id) || names_cr(s.id)) DesignFault("a pool reference is named", s.stored);
      }
    }
  });
  std::set<Key> occurring;
  for (auto& s : seen) occurring.insert(s.begin(), s.end());
  for (size_t w : widths) width = std::max(width, w);

  // The exact pair holds just the given lines; the other pair also gains the named spellings that
  // occur in citing records.
  LookupList core, cr, core_exact, cr_exact;
  for (const Spelling& l : core_ids) {
    core.Add(l.stored);
    core_exact.Add(l.stored);
  }
  for (const Spelling& l : cr_ids) {
    cr.Add(l.stored);
    cr_exact.Add(l.stored);
  }
  for (const auto& key : occurring) {
    const WorldSpelling& ws = spellings.at(key);
    // Unnamed spellings widen the column as well, since a kept record brings its unmatched
    // references into cr.dbf too.
    width = std::max(width, ws.s.length);
    if (ws.core) core.Add(ws.s.stored);
    if (ws.cr) cr.Add(ws.s.stored);
  }
  core.Seal();
  cr.Seal();
  core_exact.Seal();
  cr_exact.Seal();
  o.width = std::min(width, kMaxWidth);
  // A text may be added both as a given line and as an occurring spelling, so the distinct entries
  // are counted, not the additions.
  o.normal.fp_core = core.Distinct();
  o.normal.fp_cr = cr.Distinct();
  o.exact.fp_core = core_exact.Distinct();
  o.exact.fp_cr = cr_exact.Distinct();

  // What each world spelling finds, and whether that is what the design says.
  struct Found {
    bool core, cr, core_exact, cr_exact;
  };
  std::map<Key, Found> found;
  for (const auto& [key, ws] : spellings) {
    Found f{core.Finds(ws.s.stored), cr.Finds(ws.s.stored), core_exact.Finds(ws.s.stored),
            cr_exact.Finds(ws.s.stored)};
    found[key] = f;
    // A spelling that no record uses was never added to the lists, so the design's expectation of
    // being found need not hold for it.
    if (!check_design || !occurring.count(key)) continue;
    const int32_t target = std::get<0>(key);
    const Variant variant = std::get<1>(key);
    // A focal spelling hitting fp_cr, or a reference hitting fp_core, would count on the wrong
    // side and shift a record between nb, nf and nr0.
    bool cross = target == Cite::kFocal ? (ws.cr || f.cr) : (ws.core || f.core);
    if (cross) DesignFault("found in the other list", ws.s.stored);
    if (!form.by_design) continue;
    Work scratch;
    const Work& w = world.Target(Cite{target, 0, variant}, &scratch);
    Expectation e = Expect(w, variant);
    bool named = target == Cite::kFocal ? ws.core : ws.cr;
    bool hit = target == Cite::kFocal ? f.core : f.cr;
    // An expectation of -1 is neither yes nor no and skips the comparison.
    if (e.named >= 0 && named != (e.named == 1))
      DesignFault(std::string("named otherwise than designed (") + VariantName(variant) + ")",
                  ws.s.stored);
    if (e.found >= 0 && hit != (e.found == 1))
      DesignFault(std::string("found otherwise than designed (") + VariantName(variant) + ")",
                  ws.s.stored);
  }

  // Pass 2: each citing record's hits.
  std::vector<Oracle> partial(parts);
  ForParts(n, threads, [&](uint64_t a, uint64_t b, unsigned part) {
    Oracle& p = partial[part];
    p.variant_cites.assign(static_cast<size_t>(Variant::kCount), 0);
    p.variant_found.assign(static_cast<size_t>(Variant::kCount), 0);
    std::vector<Cite> cites;
    for (uint64_t i = a; i < b; ++i) {
      world.Citations(i, &cites);
      const int style = form.style_of(i);
      uint64_t a1 = 0, a2 = 0, e1 = 0, e2 = 0;
      for (const Cite& c : cites) {
        Found f;
        if (c.target != Cite::kPool) {
          // The table is complete and merely read by now, so threads can share it. It throws if a
          // citation uses a variant that VariantsOf did not give for its target.
          f = found.at(world_key(c, style));
          ++p.variant_cites[static_cast<size_t>(c.variant)];
          if (c.target == Cite::kFocal ? f.core : f.cr)
            ++p.variant_found[static_cast<size_t>(c.variant)];
        } else {
          Spelling s = Spell(form.render(c, style), form);
          // Pool references are looked up although none is named, because a text can be found
          // without being named. With check_design off such a hit counts like any other.
          f = {core.Finds(s.stored), cr.Finds(s.stored), core_exact.Finds(s.stored),
               cr_exact.Finds(s.stored)};
          if (check_design && (f.core || f.cr)) DesignFault("a pool reference is found", s.stored);
        }
        // Each hit adds 1 per citation, not per distinct work. One focal hit and five reference
        // hits give a1 1 and a2 5, which raises nb and nb5.
        a1 += f.core;
        a2 += f.cr;
        e1 += f.core_exact;
        e2 += f.cr_exact;
      }
      // Passes the number of all citations, not of hits: a record with 30 citations and 2 hits
      // adds 30 rows.
      p.normal.Count(a1, a2, cites.size());
      p.exact.Count(e1, e2, cites.size());
      p.cr_rows_all += cites.size();
    }
  });
  for (const Oracle& p : partial) {
    o.normal.Add(p.normal);
    o.exact.Add(p.exact);
    o.cr_rows_all += p.cr_rows_all;
    for (size_t k = 0; k < o.variant_cites.size(); ++k) {
      o.variant_cites[k] += p.variant_cites[k];
      o.variant_found[k] += p.variant_found[k];
    }
  }
  return o;
}

Oracle OpenAlexOracle(const World& world, uint64_t irrelevant, unsigned threads) {
  const uint64_t n = world.options().papers;
  std::set<uint64_t> fp_refs;
  for (const Work& w : world.refs()) fp_refs.insert(w.openalex);
  const uint64_t focal = world.focal().openalex;
  std::set<uint64_t> world_ids = fp_refs;
  world_ids.insert(focal);

  Oracle o;
  o.normal.fp_core = o.exact.fp_core = 1;
  // The size of a set, so references sharing an ID count once.
  o.normal.fp_cr = o.exact.fp_cr = fp_refs.size();
  const uint64_t total = n + irrelevant;
  const unsigned parts = PartsOf(total, threads);
  std::vector<Oracle> partial(parts);
  ForParts(total, threads, [&](uint64_t a, uint64_t b, unsigned part) {
    Oracle& p = partial[part];
    std::vector<uint64_t> ids;
    // Citing records come first, then the irrelevant works: with n 1000, q 1003 is irrelevant work
    // 3.
    for (uint64_t q = a; q < b; ++q) {
      uint64_t a1 = 0, a2 = 0;
      if (q < n) {
        CitingWorkRefs(world, q, &ids);
        for (uint64_t id : ids) {
          a1 += id == focal;
          a2 += fp_refs.count(id);
        }
      } else {
        IrrelevantWorkRefs(world, q - n, &ids);
        // Irrelevant works keep both hit counts at 0, so Count drops them, but those with
        // references still enter citing and cr_rows_all.
        for (uint64_t id : ids)
          if (world_ids.count(id)) DesignFault("an irrelevant work cites the world", "");
      }
      if (ids.empty()) continue;  // a work without references is no citing record
      ++p.citing;
      p.cr_rows_all += ids.size();
      p.normal.Count(a1, a2, ids.size());
    }
  });
  for (const Oracle& p : partial) {
    o.citing += p.citing;
    o.cr_rows_all += p.cr_rows_all;
    o.normal.Add(p.normal);
  }
  // IDs have no spelling variants, so both ways of running give the same figures. This must follow
  // the merge above, when normal is complete.
  o.exact.Add(o.normal);
  return o;
}

}  // namespace kebo::gen
