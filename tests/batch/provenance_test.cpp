// The focal paper and the window read from prep.json, and what is wrong with one that cannot
// be read.
#include "batch/provenance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testutil.h"

namespace kebo::batch {
namespace {

TEST(Provenance, FocalAndWindow) {
  // An empty fault marks a description that parses. With a fault, focal and window are both
  // expected empty, so a value read before the fault must not remain: {"focal":{"named":"W1"}} has
  // a usable name, yet focal stays "" because window is absent. A null window, unlike an absent
  // one, is accepted and gives "".
  const struct {
    const char* json;
    const char* fault;
    const char* focal;
    const char* window;
  } cases[] = {
      {R"({"program":"kebo-prep","focal":{"named":"10.1/x","key":"WOS:1"},"window":null})", "",
       "10.1/x", ""},
      {R"({"focal":{"named":"W1"},"window":{"value":"5","unit":"years","same_year":true}})", "",
       "W1", "5 same-year"},
      {R"({"focal":{"named":"a,\"b\"\n"},"window":{"value":"1825d","same_year":false}})", "",
       "a,\"b\"\n", "1825d"},
      {R"({"focal":{"named":"W1"}})", "no window", "", ""},
      {R"({"focal":{},"window":null})", "no focal.named string", "", ""},
      {R"({"focal":{"named":5},"window":null})", "no focal.named string", "", ""},
      {R"({"focal":{"named":"W1"},"window":{"same_year":false}})", "no window.value string", "",
       ""},
      {R"({"focal":{"named":"W1"},"window":{"value":"5"}})", "no window.same_year true or false",
       "", ""},
      {R"([1, 2])", "no focal.named string", "", ""},
  };
  for (const auto& c : cases) {
    // A fresh object for each case, so a value left by the case before cannot pass for a result of
    // this one.
    Provenance p;
    EXPECT_EQ(ParseProvenance(c.json, &p), c.fault) << c.json;
    EXPECT_EQ(p.present, *c.fault == '\0') << c.json;
    EXPECT_EQ(p.focal, c.focal) << c.json;
    EXPECT_EQ(p.window, c.window) << c.json;
  }
  Provenance p;
  // rfind from position 0 matches only a prefix, which leaves the rest of the message free.
  EXPECT_EQ(ParseProvenance(R"({"focal":)", &p).rfind("not valid JSON", 0), 0u);
}

TEST(Provenance, ReadsTheFileInADirectory) {
  testing::ScratchDir dir;
  // One descriptor serves both reads: prep.json is created between them, and the second must find
  // it through the directory already open.
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Provenance p;
  EXPECT_EQ(ReadProvenance(fd, &p), "");  // none: not a fault
  EXPECT_FALSE(p.present);
  testing::WriteFile(dir / "prep.json", R"({"focal":{"named":"W7"},"window":null})");
  EXPECT_EQ(ReadProvenance(fd, &p), "");
  EXPECT_TRUE(p.present);
  EXPECT_EQ(p.focal, "W7");
  close(fd);
}

}  // namespace
}  // namespace kebo::batch
