// The look through the inputs' bytes for the first file that holds a key.
#include "prep/run/raw_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace kebo::prep {
namespace {

using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

TEST(RawSearchTest, FindsTheFirstFileThatHoldsTheText) {
  ScratchDir dir;
  const std::string a = dir / "a", b = dir / "b", c = dir / "c", utf16 = dir / "u",
                    big = dir / "big";
  WriteFile(a, "UT WOS:0000001\nUT WOS:0000003\n");
  WriteFile(b, "ut wos:0000002\n");  // either case
  WriteFile(c, "UT WOS:0000002\n");
  WriteFile(utf16, std::string("\xFF\xFEU\0T\0", 6));
  // The text across the cut between two chunks of the search.
  std::string bytes((size_t{4} << 20) - 5, 'x');
  bytes += "WOS:0000009";
  WriteFile(big, bytes);
  for (unsigned threads : {1u, 3u}) {
    EXPECT_EQ(FirstFileHolding({a, b, c}, "WOS:0000002", threads), 1u);
    EXPECT_EQ(FirstFileHolding({a, b, c}, "WOS:0000001", threads), 0u);
    EXPECT_EQ(FirstFileHolding({a, b, c}, "WOS:0000004", threads), 3u);
    EXPECT_EQ(FirstFileHolding({a, utf16, c}, "WOS:0000002", threads), 1u);  // not searchable
    EXPECT_EQ(FirstFileHolding({a, dir / "missing", c}, "WOS:0000002", threads), 1u);
    EXPECT_EQ(FirstFileHolding({a, b, big}, "WOS:0000009", threads), 2u);
    // Without a long stretch free of letters the files are lowered as they are searched.
    EXPECT_EQ(FirstFileHolding({c, b}, "UT WOS:00", threads), 0u);
    EXPECT_EQ(FirstFileHolding({a, b}, "Ut WoS:0000002", threads), 1u);
    EXPECT_EQ(FirstFileHolding({a, b}, "XY", threads), 2u);
  }
}

}  // namespace
}  // namespace kebo::prep
