// The lists' order and sameness, and kebo's look-up of a reference in a list.
#include "prep/rules/lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep/rules/keyset.h"
#include "prep/rules/text.h"

namespace kebo::prep {
namespace {

std::vector<std::string> Texts(const std::vector<ListValue>& values) {
  std::vector<std::string> out;
  for (const ListValue& v : values) out.push_back(v.text);
  return out;
}

void Add(ListBuilder& b, uint64_t record, uint32_t ref, const std::string& text,
         std::vector<uint32_t> works) {
  b.AddNaming(RefPos{record, ref}, text, HashLower(StoredPart(text)), works.data(), works.size());
}

TEST(ListsTest, WorksFirstThenEachWorksSpellingsInOrderOfFirstAppearance) {
  // Work 0: the own form; works 1 and 2: the focal paper's references.
  ListBuilder b({"Own A, 2000, J, V1, P1"}, {"Ref B, 1990, K, V2, P2", "Ref C, 1991, L, V3, P3"},
                false);
  Add(b, 5, 0, "REF C, 1991, L, V3, P3", {2});  // the work's own value in capitals
  Add(b, 6, 1, "Ref B., 1990, K, V2, P2", {1});
  Add(b, 7, 0, "OWN A, 2000, J, V1, P1", {0});   // the own form in capitals: one value
  Add(b, 8, 0, "ref b., 1990, k, v2, p2", {1});  // a case variant of a spelling met before
  Add(b, 9, 2, "Ref BC, 1990, K, V2, P2, DOI x", {1, 2});  // names both: listed under the first
  Add(b, 3, 0, "Ref B, 1990, K, V2, P2, DOI y",
      {1});  // met earlier (a later read of earlier records)
  Add(b, 4, 0, "Own, 2000", {0});
  EXPECT_EQ(Texts(b.BuildCore()),
            (std::vector<std::string>{"Own A, 2000, J, V1, P1", "Own, 2000"}));
  EXPECT_EQ(Texts(b.BuildCr()),
            (std::vector<std::string>{"Ref B, 1990, K, V2, P2", "Ref C, 1991, L, V3, P3",
                                      "Ref B, 1990, K, V2, P2, DOI y", "Ref B., 1990, K, V2, P2",
                                      "Ref BC, 1990, K, V2, P2, DOI x"}));
  EXPECT_EQ(b.named(0), 2u);
  EXPECT_EQ(b.named(1), 4u);
  EXPECT_EQ(b.named(2), 2u);
  // How many references use each value: case variants together.
  const std::vector<ListValue> core = b.BuildCore();
  EXPECT_EQ(core[0].uses, 1u);
  const std::vector<ListValue> cr = b.BuildCr();
  EXPECT_EQ(cr[3].uses, 2u);
}

TEST(ListsTest, ExactKeepsOnlyTheWorks) {
  ListBuilder b({"Own A"}, {"Ref B", "ref b", "Ref C"}, true);
  Add(b, 1, 0, "OWN A, 2000", {0});
  EXPECT_EQ(Texts(b.BuildCore()), std::vector<std::string>{"Own A"});
  EXPECT_EQ(Texts(b.BuildCr()), (std::vector<std::string>{"Ref B", "Ref C"}));
  EXPECT_EQ(b.named(0), 1u);
}

TEST(ListsTest, ValuesEqualInTheirStoredPartAreOne) {
  const std::string stem(kMaxWidth, 'a');
  ListBuilder b({"Own"}, {}, false);
  Add(b, 1, 0, stem + "X", {0});
  Add(b, 2, 0, stem + "Y", {0});  // differs only past what a table can store
  EXPECT_EQ(Texts(b.BuildCore()), (std::vector<std::string>{"Own", stem + "X"}));
}

TEST(ListsTest, LookupIsAPrefixMatchOnTheCutLoweredEntries) {
  const std::vector<ListValue> values = {
      {"OKONKWO AE, 2017, RES POLICY, V46, P1187", 0}, {"M\x81LLER K, 2001", 0}, {"ab cdef", 0}};
  const Lookup full(values, 254);
  struct Case {
    const char* ref;
    size_t width;
    bool found;
  };
  const Case cases[] = {
      {"okonkwo ae, 2017, res policy", 254, true},  // a prefix of an entry
      {"OKONKWO AE, 2017, RES POLICY, V46, P1187", 254, true},
      {"OKONKWO AE, 2017, RES POLICY, V46, P1187, DOI 10.1/x", 254,
       false},  // longer than any entry
      {"okonkwo ae, 2018", 254, false},
      {"m\x81ller k", 254, true},
      {"M\x9Aller k", 254, false},  // Ü is not lowered to ü
      {"ab cdefgh", 7, true},       // cut to the width first
      {"ab cx", 3, true},           // cut to "ab " and trimmed
  };
  std::string probe;
  for (const Case& c : cases) {
    const Lookup lookup(values, c.width);
    Lookup::Probe(c.ref, c.width, &probe);
    EXPECT_EQ(lookup.Found(probe), c.found) << c.ref << " width " << c.width;
  }
  EXPECT_FALSE(Lookup({}, 10).Found("a"));
  (void)full;
}

// The look-up agrees with trying every entry, for entries and references of every length
// around the first bytes it sorts out by.
TEST(ListsTest, LookupAgreesWithTryingEveryEntry) {
  uint32_t seed = 7;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const auto text = [&](size_t max) {
    std::string t;
    const size_t n = 1 + (next() >> 8) % max;
    for (size_t i = 0; i < n; ++i) t.push_back("aAb, "[(next() >> 8) % 5]);
    return std::string(TrimBlanks(t).empty() ? "a" : TrimBlanks(t));
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<ListValue> values;
    const size_t count = (next() >> 8) % 30;
    for (size_t i = 0; i < count; ++i) values.push_back({text(14), 0});
    const size_t width = 4 + (next() >> 8) % 10;
    const Lookup lookup(values, width);
    std::string probe;
    for (int q = 0; q < 50; ++q) {
      Lookup::Probe(text(16), width, &probe);
      bool expected = false;
      for (const ListValue& v : values) {
        std::string e;
        AppendLower(std::string_view(v.text).substr(0, width), &e);
        expected = expected || std::string_view(e).starts_with(probe);
      }
      EXPECT_EQ(lookup.Found(probe), expected) << probe;
    }
  }
}

TEST(KeySetTest, EachReadMeetsEveryKeyOnce) {
  KeySet keys;
  keys.NewRound();
  EXPECT_TRUE(keys.Meet("WOS:1"));
  EXPECT_TRUE(keys.Meet("WOS:2"));
  EXPECT_FALSE(keys.Meet("WOS:1"));
  EXPECT_TRUE(keys.Meet("wos:1"));  // keys are compared exactly
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(keys.Meet("K" + std::to_string(i)));
  keys.NewRound();
  EXPECT_TRUE(keys.Meet("WOS:2"));
  EXPECT_FALSE(keys.Meet("WOS:2"));
  EXPECT_TRUE(keys.Contains("K4999"));
  EXPECT_TRUE(keys.Meet("K4999"));
  EXPECT_FALSE(keys.Contains("K5000"));
  EXPECT_EQ(keys.size(), 5003u);
}

}  // namespace
}  // namespace kebo::prep
