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
