// A reference's DOIs and key, the focal paper's own form, and which works a reference names.
#include "prep/rules/refs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep/rules/focal.h"

namespace kebo::prep {
namespace {

std::vector<std::string> Dois(const RefId& id) {
  std::vector<std::string> out;
  for (size_t i = 0; i < id.doi_count(); ++i) out.emplace_back(id.doi(i));
  return out;
}

std::string Key(const char* author, const char* year, const char* v, const char* p) {
  return std::string(author) + '\x1F' + year + '\x1F' + v + '\x1F' + p;
}

TEST(RefsTest, DoisAndKeys) {
  struct Case {
    const char* ref;
    std::vector<std::string> dois;
    std::string key;
  };
  const Case cases[] = {
      {"Han F. X., 1999, J AM CHEM SOC, V121, P3563", {}, Key("hanfx", "1999", "v121", "p3563")},
      {"HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f",
       {"10.1021/ja984077f"},
       Key("hanfx", "1999", "v121", "p3563")},
      {"O'Brien-Smith J.K., 2001, Z, V3, P4", {}, Key("obriensmithjk", "2001", "v3", "p4")},
      {"Smith J, 2000, NATURE, DOI DOI 10.1038/X", {"10.1038/x"}, ""},
      {"Smith J, 2000, NATURE, V1, P2, DOI [10.1/A, DOI 10.1/B]",
       {"10.1/a", "10.1/b"},
       Key("smithj", "2000", "v1", "p2")},
      {"Smith J, 2000, X, DOI [a, DOI a]", {"a", "a"}, ""},
      {"Smith J, 2000, X, DOI [10.1/a", {"10.1/a"}, ""},
      {"Smith J, 2000, X, DOI [ , DOI ]", {}, ""},
      {"Smith J, 2000, X, DOI DOI", {}, ""},  // a mark with nothing after it is no DOI
      // Without brackets the DOI runs to the end of the reference, commas and all.
      {"X, 2000, Y, V1, P2, DOI 10.1/a, b", {"10.1/a, b"}, Key("x", "2000", "v1", "p2")},
      {"DOI 10.5/first", {"10.5/first"}, ""},
      {"Smith J, 2000, NATURE, DOI", {}, ""},
      {"Smith J, 2000, NATURE, doi 10.1/x", {}, ""},
      // The first "DOI " that begins a part counts, not one inside a part.
      {"Smith J, 2000, ADOI 10.1/x, DOI 10.2/y", {"10.2/y"}, ""},
      {"X, 200, Y, V1, P2", {}, ""},  // no four-digit year
      {"X, 2000, Y, P2", {}, ""},     // no volume
      {"X, 2000, V1, P2", {}, ""},    // the volume is not from the fourth part on
      {"X, 2000, Y, V, P2", {}, ""},  // "V" alone
      {"X, 2000, Y, P2, V1", {}, Key("x", "2000", "v1", "p2")},      // any order from the fourth
      {"X, 2000, Y, V1, PP, P2", {}, Key("x", "2000", "v1", "pp")},  // the first P part
      {". -, 2000, Y, V1, P2", {}, ""},                              // nothing left of the author
      {"[Anonymous], 2000, Y, V1, P2", {}, Key("[anonymous]", "2000", "v1", "p2")},
  };
  RefId id;
  for (const Case& c : cases) {
    ParseRefId(c.ref, &id);
    EXPECT_EQ(Dois(id), c.dois) << c.ref;
    EXPECT_EQ(id.key, c.key) << c.ref;
  }
}

TEST(RefsTest, OwnForm) {
  OwnFields f{
      "Nasalski, W", "1996", "OPT COMMUN", "123", "100", "10.1016/0030-4018(95)00600-1", ""};
  EXPECT_EQ(MakeOwnForm(InputKind::kTagged, f),
            "Nasalski W, 1996, OPT COMMUN, V123, P100, DOI 10.1016/0030-4018(95)00600-1");
  EXPECT_EQ(MakeOwnForm(InputKind::kTagged, OwnFields{"", "1996", "", "", "", "", ""}),
            "[Anonymous], 1996");
  EXPECT_EQ(MakeOwnForm(InputKind::kTagged, OwnFields{"Nasalski,W", "", "X", "", "7", "", ""}),
            "Nasalski W, X, P7");
  RefId id;
  ParseRefId(MakeOwnForm(InputKind::kTagged, f), &id);
  EXPECT_EQ(id.key, Key("nasalskiw", "1996", "v123", "p100"));
  EXPECT_EQ(Dois(id), std::vector<std::string>{"10.1016/0030-4018(95)00600-1"});
}

std::string ScopusKey(const char* surname, const char* year, const char* page) {
  return std::string("\x1E") + surname + '\x1F' + year + '\x1F' + page;
}

// Each part of a Scopus reference's key, in both styles, with the cases a careless reading
// gets wrong.
TEST(RefsTest, ScopusKeys) {
  struct Case {
    const char* ref;
    std::string key;
    std::vector<std::string> dois = {};
  };
  const Case cases[] = {
      // Both styles give one key.
      {"Cohen, W.M., Levinthal, D.A., Absorptive capacity: A new perspective (1990) "
       "Administrative Science Quarterly, 35 (1), pp. 128-152",
       ScopusKey("cohen", "1990", "128")},
      {"Cohen W.M., Levinthal D.A., Absorptive capacity, Adm Sci Q, 35, 1, pp. 128-152, (1990)",
       ScopusKey("cohen", "1990", "128")},
      // The surname: every word of it, the initials dropped, hyphens and apostrophes gone.
      {"Van der Berg J., Title, J, 1, pp. 5-6, (2001)", ScopusKey("vanderberg", "2001", "5")},
      {"van der Berg, J., Title (2001) J, 1, pp. 5-6", ScopusKey("vanderberg", "2001", "5")},
      {"Kim W.-K., Title, J, 1, pp. 5, (2001)", ScopusKey("kim", "2001", "5")},
      {"Garcia-Lopez Ma., Title, J, 1, pp. 5, (2001)", ScopusKey("garcialopez", "2001", "5")},
      {"O'Brien J.-P.M., Title, J, 1, pp. 5, (2001)", ScopusKey("obrien", "2001", "5")},
      // Initials without dots are no initials: they stay part of the surname.
      {"Cohen WM, Title, J, 1, pp. 5, (2001)", ScopusKey("cohenwm", "2001", "5")},
      {"Li, Title, J, 1, pp. 5, (2001)", ScopusKey("li", "2001", "5")},
      {"W.M., Title, J, 1, pp. 5, (2001)", ""},  // nothing left of the surname
      // The year: the first "(dddd)", not four digits elsewhere.
      {"Smith J., Europe 1992 and after, J, 1, pp. 5, (2001)", ScopusKey("smith", "2001", "5")},
      {"Smith J., Title (19xx) (1999) J, 1, pp. 5", ScopusKey("smith", "1999", "5")},
      {"Smith J., Title, J, 1, pp. 5, (20011)", ""},
      {"Smith J., Title, J, 1, pp. 5, 2001", ""},
      // The page: after "pp." or "p." starting a word, one blank allowed, a letter before
      // the digits kept.
      {"Smith J., Title, J, 1, p. 5, (2001)", ScopusKey("smith", "2001", "5")},
      {"Smith J., Title, J, 1, pp.5, (2001)", ScopusKey("smith", "2001", "5")},
      {"Smith J., Title, J, 1, pp. E1002-E1010, (2001)", ScopusKey("smith", "2001", "e1002")},
      {"Smith J., Nature App. 3, J, 1, pp. 7, (2001)", ScopusKey("smith", "2001", "7")},
      {"Smith J., Title, J, 1, pp.  5, (2001)", ""},
      {"Smith J., Title, J, 1, pp. xii, (2001)", ""},
      // Books and reports without a page have no key.
      {"Kuhn T.S., The Structure of Scientific Revolutions, (1962)", ""},
      {"Kuhn, T.S., (1962) The Structure of Scientific Revolutions", ""},
      {"Smith J., Title, J, 1, pp. 5, (2001), DOI 10.1/X",
       ScopusKey("smith", "2001", "5"),
       {"10.1/x"}},
  };
  RefId id;
  for (const Case& c : cases) {
    ParseScopusRefId(c.ref, &id);
    EXPECT_EQ(id.key, c.key) << c.ref;
    EXPECT_EQ(Dois(id), c.dois) << c.ref;
    MakeRefId(InputKind::kScopus, c.ref, &id);
    EXPECT_EQ(id.key, c.key) << c.ref;
  }
}

TEST(RefsTest, ScopusOwnForm) {
  OwnFields f;
  f.authors = "Cohen W.M.; Levinthal D.A.";
  f.first_author = "Cohen W.M.";
  f.title = "Absorptive capacity: A new perspective on learning and innovation";
  f.j9 = "Administrative Science Quarterly";
  f.volume = "35";
  f.issue = "1";
  f.page = "128";
  f.page_end = "152";
  f.year = "1990";
  f.doi = "10.2307/2393553";
  f.key = "2-s2.0-0025257176";
  const std::string own = MakeOwnForm(InputKind::kScopus, f);
  EXPECT_EQ(own,
            "Cohen W.M., Levinthal D.A., Absorptive capacity: A new perspective on learning and "
            "innovation, Administrative Science Quarterly, 35, 1, pp. 128-152, (1990), DOI "
            "10.2307/2393553");
  RefId id;
  MakeRefId(InputKind::kScopus, own, &id);
  EXPECT_EQ(id.key, ScopusKey("cohen", "1990", "128"));
  EXPECT_EQ(Dois(id), std::vector<std::string>{"10.2307/2393553"});

  OwnFields bare;
  bare.title = "Annual report";
  bare.page = "7";
  bare.year = "2019";
  EXPECT_EQ(MakeOwnForm(InputKind::kScopus, bare),
            "[No author name available], Annual report, pp. 7, (2019)");
  bare.page.clear();
  bare.page_end = "9";
  bare.authors = "Smith J.";
  EXPECT_EQ(MakeOwnForm(InputKind::kScopus, bare), "Smith J., Annual report, (2019)");
}

// A Scopus focal paper is named by the citing records of either style and by DOI, also from
// other kinds; a key of one form never names a work of the other.
TEST(RefsTest, ScopusWorksAndTheOtherForm) {
  FocalRecord focal;
  focal.kind = InputKind::kScopus;
  focal.own_form =
      "Cohen W.M., Absorptive capacity, ASQ, 35, 1, pp. 128-152, (1990), DOI 10.2307/x";
  focal.refs = {"Smith J., A book, (1980)",
                "Han F.X., Title, J Am Chem Soc, 121, pp. 3563, (1999)"};
  const std::shared_ptr<const Works> works = WorksOfFocal(focal);
  struct Case {
    InputKind kind;
    const char* ref;
    std::vector<uint32_t> named;
  };
  const Case cases[] = {
      {InputKind::kScopus, "Cohen, W., Absorptive (1990) Adm Sci Q, 35 (1), p. 128", {0}},
      {InputKind::kScopus, "COHEN W.M., Absorptive, ASQ, pp. 128, (1990), DOI 10.9/other", {}},
      {InputKind::kScopus, "Han, F.X., Title (1999) JACS, 121, pp.3563-3570", {2}},
      {InputKind::kScopus, "Smith J., A book, (1980)", {}},  // no page: found only as spelled
      {InputKind::kTagged, "Cohen WM, 1990, ADMIN SCI QUART, V35, P128, DOI 10.2307/X", {0}},
      {InputKind::kTagged, "Cohen WM, 1990, ADMIN SCI QUART, V35, P128", {}},
      {InputKind::kTagged, "Han FX, 1999, J AM CHEM SOC, V121, P3563", {}},
  };
  RefId id;
  for (const Case& c : cases) {
    MakeRefId(c.kind, c.ref, &id);
    std::vector<uint32_t> named;
    works->index.Named(id, &named);
    EXPECT_EQ(named, c.named) << c.ref;
    if (!named.empty()) {
      EXPECT_TRUE(works->index.MayName(c.kind, c.ref)) << c.ref;
    }
  }
  EXPECT_FALSE(works->index.MayName(InputKind::kScopus, "Cohen W.M., Other, J, pp. 1, (1991)"));
  EXPECT_FALSE(works->index.MayName(InputKind::kScopus, "Cohen W.M., no year, J, pp. 1"));
  // Tagged references of the same year are never named by those keys either way.
  FocalRecord tagged;
  tagged.own_form = "Cohen WM, 1990, ADMIN SCI QUART, V35, P128";
  const std::shared_ptr<const Works> other = WorksOfFocal(tagged);
  MakeRefId(InputKind::kScopus, "Cohen W.M., Absorptive, ASQ, 35, pp. 128, (1990)", &id);
  std::vector<uint32_t> named;
  other->index.Named(id, &named);
  EXPECT_TRUE(named.empty());
}

// An OpenAlex work's own form is its ID as its citing works' references stand; a reference
// names it only by that ID, and W123 names neither W1234 nor W12.
TEST(RefsTest, OpenAlexWorksAreNamedByTheirIdOnly) {
  EXPECT_EQ(MakeOwnForm(InputKind::kOpenAlex, OwnFields{"Kim, S", "1999", "", "", "", "10.1/x",
                                                        "https://openalex.org/W123"}),
            "W00000000123");
  FocalRecord focal;
  focal.kind = InputKind::kOpenAlex;
  focal.own_form = "W00000000123";
  focal.refs = {"W00000001234", "W00000000012"};
  const std::shared_ptr<const Works> works = WorksOfFocal(focal);
  RefId id;
  const auto named = [&](const char* ref) {
    std::vector<uint32_t> w;
    if (!works->index.MayName(InputKind::kOpenAlex, ref)) return w;
    MakeRefId(InputKind::kOpenAlex, ref, &id);
    works->index.Named(id, &w);
    return w;
  };
  EXPECT_EQ(named("W00000000123"), std::vector<uint32_t>{0});
  EXPECT_EQ(named("w00000001234"), std::vector<uint32_t>{1});
  EXPECT_EQ(named("W00000000012"), std::vector<uint32_t>{2});
  EXPECT_TRUE(named("W00000012345").empty());
  // Citation text names none of them, and a work ID names no citation text.
  MakeRefId(InputKind::kTagged, "W00000000123", &id);
  std::vector<uint32_t> w;
  works->index.Named(id, &w);
  EXPECT_TRUE(w.empty());
}

TEST(RefsTest, WhatAReferenceNames) {
  FocalRecord focal;
  focal.own_form = "Nasalski W, 1996, OPT COMMUN, V123, P100, DOI 10.1016/0030-4018(95)00600-1";
  focal.refs = {"Han F. X., 1999, J AM CHEM SOC, V121, P3563",      // 1: a key, no DOI
                "Kuhn T, 1962, STRUCTURE SCI REVOLU",               // 2: neither
                "Smith J, 2000, NATURE, V1, P2, DOI 10.1038/abc",   // 3: both
                "Smith J, 2000, NATURE, V1, P2, DOI 10.1038/abc"};  // 4: the same again
  const std::shared_ptr<const Works> works = WorksOfFocal(focal);
  struct Case {
    const char* ref;
    std::vector<uint32_t> named;
  };
  const Case cases[] = {
      {"NASALSKI W, 1996, OPT COMMUN, V123, P100", {0}},  // equal keys, one without DOI
      {"Nasalski W., 1996, OPT COMMUN, V999, P1, DOI 10.1016/0030-4018(95)00600-1",
       {0}},                                                                // the DOI
      {"Nasalski W, 1996, OPT COMMUN, V123, P100, DOI 10.9999/other", {}},  // both DOIs, not shared
      {"HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f", {1}},
      {"Kuhn T, 1962, STRUCTURE SCI REVOLU", {}},  // no identity: only the look-up can find it
      {"Smith J, 2001, SCIENCE, V9, P9, DOI [10.1038/ABC, 10.1/zzz]", {3, 4}},
      {"Smith J, 2000, NATURE, V1, P2", {3, 4}},
      {"Smith J, 2000, NATURE, V1, P2, DOI 10.5/else", {}},
      {"Smith J,  2000 , NATURE, V1, P2", {3, 4}},
  };
  RefId id;
  EXPECT_FALSE(works->index.MayName(InputKind::kTagged, "Smith J, 1998, NATURE, V1, P2"));
  EXPECT_FALSE(works->index.MayName(InputKind::kTagged, "Kuhn T"));
  for (const Case& c : cases) {
    ParseRefId(c.ref, &id);
    std::vector<uint32_t> named;
    works->index.Named(id, &named);
    EXPECT_EQ(named, c.named) << c.ref;
    // The quick test never turns away a reference that names a work.
    if (!named.empty()) {
      EXPECT_TRUE(works->index.MayName(InputKind::kTagged, c.ref)) << c.ref;
    }
  }
}

TEST(RefsTest, FocalIds) {
  struct Case {
    const char* arg;
    FocalId::Kind kind;
    const char* value;
  };
  const Case cases[] = {
      {"WOS:000071250700001", FocalId::Kind::kKey, "WOS:000071250700001"},
      {"10.1021/JA984077F", FocalId::Kind::kDoi, "10.1021/ja984077f"},
      {"https://doi.org/10.1021/ja984077f", FocalId::Kind::kDoi, "10.1021/ja984077f"},
      {"doi: 10.1021/ja984077f", FocalId::Kind::kDoi, "10.1021/ja984077f"},
      {"DOI:10.1021/ja984077f", FocalId::Kind::kDoi, "10.1021/ja984077f"},
  };
  for (const Case& c : cases) {
    FocalId id;
    std::string error;
    ASSERT_TRUE(FocalId::Parse(c.arg, &id, &error)) << c.arg;
    EXPECT_EQ(id.kind, c.kind) << c.arg;
    EXPECT_EQ(id.value, c.value) << c.arg;
  }
  FocalId id;
  std::string error;
  EXPECT_FALSE(FocalId::Parse("  ", &id, &error));
  ASSERT_TRUE(FocalId::Parse("https://doi.org/10.1/X", &id, &error));
  EXPECT_TRUE(id.Matches("WOS:1", "10.1/x"));
  EXPECT_TRUE(id.Matches("WOS:1", "https://dx.doi.org/10.1/X"));
  EXPECT_FALSE(id.Matches("WOS:1", "10.1/xy"));
  EXPECT_FALSE(id.Matches("10.1/x", ""));
  ASSERT_TRUE(FocalId::Parse("wos:000001", &id, &error));
  EXPECT_TRUE(id.Matches("WOS:000001", ""));
  EXPECT_FALSE(id.Matches("WOS:0000011", ""));
}

}  // namespace
}  // namespace kebo::prep
