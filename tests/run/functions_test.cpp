// The text and number functions the run evaluates.
#include "run/functions.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace kebo {
namespace {

TEST(Functions, LowerChangesOnlyAToZ) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string want = all;
  for (char& c : want) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  EXPECT_EQ(Lower(Value::Text(all)).text(), want);
}

TEST(Functions, TrimmedLengthMatchesAPlainScan) {
  // Every length and position of the last non-blank around the block sizes used.
  for (size_t len = 0; len < 70; ++len) {
    for (size_t last = 0; last <= len; ++last) {
      std::string s(len, ' ');
      for (size_t i = 0; i < last; ++i) s[i] = (i % 3 == 1) ? ' ' : static_cast<char>(0xE9);
      size_t want = s.size();
      while (want > 0 && s[want - 1] == ' ') --want;
      ASSERT_EQ(TrimmedLength(s), want) << len << " " << last;
    }
  }
  EXPECT_EQ(Trim(Value::Text("  a b  \t  ")).text(), "  a b  \t");
}

// The vector ways against byte-by-byte loops: every length up to a few vectors, a capital (or
// a byte next to A to Z in value) at every place, blank tails of every length.
TEST(Functions, LoweringAndTheCapitalsTestMatchAByteLoop) {
  const unsigned char near[] = {'@', 'A', 'M', 'Z', '[', 'a', 'z', 0xC1, 0x80, ' '};
  for (size_t len = 0; len < 140; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (unsigned char c : near) {
        // Text up to `at`, with one byte c inside it, then blanks.
        std::string s(len, ' ');
        for (size_t i = 0; i < at; ++i) s[i] = static_cast<char>("ab1-."[i % 5]);
        if (at > 0) s[(at * 7) % at] = static_cast<char>(c);
        std::string want = s;
        bool capitals = false;
        for (char& ch : want) {
          if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch + 32);
            capitals = true;
          }
        }
        std::string got = s;
        LowerBytes(got.data(), got.size());
        ASSERT_EQ(got, want) << len << " " << at << " " << int{c};
        ASSERT_EQ(HasCapitals(s), capitals) << len << " " << at << " " << int{c};
      }
    }
  }
}

TEST(Functions, StrAtNineAndSix) {
  struct Case {
    Value v;
    const char* want;
  };
  const Case cases[] = {
      {Value::Integer(0), " 0.000000"},        {Value::Integer(1), " 1.000000"},
      {Value::Integer(-1), "-1.000000"},       {Value::Double(1.0 / 3), " 0.333333"},
      {Value::Double(2.0 / 3), " 0.666667"},   {Value::Double(-1.0 / 3), "-0.333333"},
      {Value::Double(1.0 / 640), " 0.001563"}, {Value::Double(-0.0000001), " 0.000000"},
      {Value::Double(0.9999996), " 1.000000"}, {Value::Double(99.9999996), "*********"},
      {Value::Double(-10.0), "*********"},     {Value::Double(-0.0000005), "-0.000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(c.v, 9, 6).text(), c.want) << c.v.number();
}

TEST(Functions, ZeroDivisorAsksTheHandlerForASubstitute) {
  ErrorRecord seen;
  SetErrorHandler([&seen](ErrorRecord& e) {
    seen = e;
    return Response{Answer::kSubstitute, Value::Integer(0)};
  });
  Value q = Divide(Value::Integer(3), Value::Integer(0));
  SetErrorHandler(nullptr);
  EXPECT_TRUE(q.is_integer());
  EXPECT_EQ(q.integer(), 0);
  EXPECT_EQ(seen.subsystem, "BASE");
  EXPECT_EQ(seen.gencode, kGenZeroDiv);
  EXPECT_EQ(seen.subcode, 1340);
  EXPECT_EQ(seen.operation, "/");
  ASSERT_EQ(seen.args.size(), 2u);
  EXPECT_TRUE(seen.can_substitute);
  EXPECT_FALSE(seen.can_retry || seen.can_default);
  EXPECT_DOUBLE_EQ(Divide(Value::Integer(2), Value::Integer(3)).number(), 2.0 / 3);
}

}  // namespace
}  // namespace kebo
