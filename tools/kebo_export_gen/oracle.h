// The oracle: what kebo-prep and then kebo must give on a generated export, computed from the
// generator's own knowledge of who cites what and how, under kebo-prep's rules (rules.h) and
// kebo's look-up and classification.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rules.h"
#include "world.h"

namespace kebo::gen {

// The figures of one way of running kebo-prep (default, or --exact).
struct Figures {
  uint64_t kept = 0;     // citing records kept (some reference found in a list)
  uint64_t cr_rows = 0;  // rows of cr.dbf
  uint64_t fp_core = 0;  // records of fp_core.dbf
  uint64_t fp_cr = 0;    // records of fp_cr.dbf
  uint64_t nb = 0, nf = 0, nr0 = 0, nb5 = 0;
  // Counts a group (citing record) with a1 hits in fp_core and a2 in fp_cr.
  void Count(uint64_t a1, uint64_t a2, uint64_t refs);
  void Add(const Figures& o);
};

struct Oracle {
  uint64_t citing = 0;       // citing records: distinct keys, not the focal paper, with refs
  uint64_t cr_rows_all = 0;  // rows of cr.dbf with --all-records (every citing record kept)
  size_t width = 0;          // width of CR in the three tables (0: not known, for OpenAlex)
  Figures normal, exact;
  // How often each variant was cited (focal paper and its references), and how often found.
  std::vector<uint64_t> variant_cites, variant_found;
};

// The three indices as kebo.dbf stores them (numeric, width 10, 6 decimals), trimmed.
std::string FormatIndex(int64_t numerator, int64_t denominator);
std::string FormatDi(const Figures& f);
std::string FormatDiStar(const Figures& f);
std::string FormatDi5(const Figures& f);

// How a text export writes its citations: in one style (tagged, tab-delimited, the link list:
// World::Render) or, for Scopus, in the style of each record's export, and the rule that
// identifies a reference of that form.
struct TextForm {
  int styles = 1;
  std::function<int(uint64_t)> style_of;                // citing record i's style
  std::function<std::string(const Cite&, int)> render;  // a citation in a style
  std::function<RefId(std::string_view)> identify;      // a converted reference's identity
  // Whether world.cpp's table of what each variant does holds (the tagged form's spellings);
  // for the others only the checks that hold for any spelling are made (no pool reference
  // named or found, no world spelling found in the other list).
  bool by_design = true;
  static TextForm Tagged(const World& world);
  // Scopus: `style_of` tells whether citing record i's references are of the older style (1).
  static TextForm Scopus(const World& world, std::function<int(uint64_t)> style_of);
};

// Tagged and tab-delimited exports (lists start from the own form and the listings), the
// link list (lists start from the lines of the spellings and references files) and Scopus
// exports (`form`). When `check_design` is set, stops (with a message on standard error) if a
// spelling is named or found otherwise than world.cpp's table says: that table holds for the
// default lists of the tagged form.
Oracle TextOracle(const World& world, const std::vector<std::string>& core_lines,
                  const std::vector<std::string>& cr_lines, bool check_design, unsigned threads,
                  const TextForm& form);

// OpenAlex works: `relevant` citing records and `irrelevant` works citing none of the world.
Oracle OpenAlexOracle(const World& world, uint64_t irrelevant, unsigned threads);

}  // namespace kebo::gen
