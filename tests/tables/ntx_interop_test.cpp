// Reads the index files the builder writes with an independent NTX reader (Perl's XBase::Index)
// and checks it sees the same keys in the same order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ntx_checker.h"
#include "ntx_fixtures.h"
#include "testutil.h"

namespace kebo {
namespace {

using testing::BuildIndex;
using testing::MakeEntries;
using testing::NtxEntry;
using testing::ReadFile;
using testing::ScratchDir;
using testing::SortedEntries;

// Indexes built from generated entries are dumped as text by a Perl script, and the dump must
// equal the expected text exactly. The script prints one line per entry: the key in hex, a blank
// and the record number. The test formats the sorted entries the same way. Hex keeps keys that
// contain newlines or zero bytes on one line.
constexpr char kDumpScript[] = R"(use strict;
use XBase::Index;
my $i = XBase::Index->new($ARGV[0], type => 'C') or die XBase::Index->errstr;
$i->prepare_select or die $i->errstr;
while (my @d = $i->fetch) { print unpack('H*', $d[0]), ' ', $d[1], "\n"; }
)";

// A missing perl also gives a non-zero status, so it leads to a skip too.
bool PerlModuleAvailable() { return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0; }

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes above 127 do not give a negative index.
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(NtxInteropTest, IndependentReaderSeesTheSameOrder) {
  if (!PerlModuleAvailable()) GTEST_SKIP() << "perl module XBase::Index is not installed";
  ScratchDir dir;
  testing::WriteFile(dir / "dump.pl", kDumpScript);
  struct Case {
    int key_len;
    size_t count;
    int distinct;
    bool printable;
  } cases[] = {
      {10, 0, 0, true},   {10, 1, 0, true},     {10, 5000, 0, false}, {20, 3000, 7, false},
      {254, 40, 0, true}, {256, 300, 0, false}, {1, 2000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key_len) + "/" + std::to_string(c.count));
    std::vector<NtxEntry> entries = MakeEntries(c.count, c.key_len, 21, c.distinct);
    if (c.printable) {
      for (NtxEntry& e : entries) {
        // Maps bytes to 32..126: 200 % 95 = 10 gives 42, '*'. It must precede the build so that
        // file and expected text share the keys.
        for (char& ch : e.key) ch = static_cast<char>(' ' + static_cast<uint8_t>(ch) % 95);
      }
    }
    const std::string ntx = dir / "i.ntx";
    ASSERT_TRUE(BuildIndex(ntx, c.key_len, entries).ok());
    const std::string out = dir / "out.txt";
    const std::string cmd = "perl '" + (dir / "dump.pl") + "' '" + ntx + "' > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ostringstream want;
    // With 3000 entries over at most 7 keys, this also checks that ties come out by ascending
    // record number.
    for (const NtxEntry& e : SortedEntries(entries)) want << Hex(e.key) << ' ' << e.recno << '\n';
    ASSERT_EQ(ReadFile(out), want.str());
  }
}

}  // namespace
}  // namespace kebo
