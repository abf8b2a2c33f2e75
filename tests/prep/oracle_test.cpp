// The chain on the generated example exports: kebo-prep as each oracle's command says, then
// kebo, give what the generator worked out from who cites what (by default, with --exact and
// with --all-records).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "prep/run/prep_fixtures.h"
#include "testutil.h"

namespace kebo::prep {
namespace {

namespace fs = std::filesystem;
using kebo::testing::ReadFile;
using kebo::testing::RunKebo;
using kebo::testing::ScratchDir;
using testing::TableRows;

// Splits each line at its first blank only, so a value may hold blanks itself: "command kebo-prep
// -q a.txt" gives the key "command" and the rest as its value. Lines without a blank are dropped,
// and a repeated key keeps its last value.
std::map<std::string, std::string> ReadOracle(const fs::path& path) {
  std::map<std::string, std::string> o;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) o[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return o;
}

// The words of a command line (the oracles' commands hold no quotes), globs expanded in `dir`.
std::vector<std::string> Words(const std::string& command, const fs::path& dir) {
  std::vector<std::string> words;
  std::istringstream in(command);
  std::string w;
  while (in >> w) {
    const size_t star = w.find('*');
    if (star == std::string::npos) {
      words.push_back(w);
      continue;
    }
    // One * per word is understood; a second would be matched literally. A pattern that matches
    // nothing adds no word, whereas a shell would by default pass the pattern on.
    std::vector<std::string> matches;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      // The size check keeps the prefix and the suffix from sharing characters: without it "a*a"
      // would match a file named "a".
      if (name.size() >= w.size() - 1 && name.starts_with(w.substr(0, star)) &&
          name.ends_with(w.substr(star + 1))) {
        matches.push_back(name);
      }
    }
    // Directory iteration has no fixed order; sorting gives the inputs the same order on each run.
    std::sort(matches.begin(), matches.end());
    words.insert(words.end(), matches.begin(), matches.end());
  }
  return words;
}

// The row count is the little-endian number in header bytes 4 to 7: 2C 01 00 00 gives 300. Going
// through uint8_t keeps a byte of 0x80 or more from being sign-extended. A table shorter than 8
// bytes counts as 0.
uint32_t Records(const std::string& table) {
  const std::string head = ReadFile(table).substr(0, 8);
  return head.size() < 8 ? 0
                         : static_cast<uint32_t>(static_cast<uint8_t>(head[4]) |
                                                 static_cast<uint8_t>(head[5]) << 8 |
                                                 static_cast<uint8_t>(head[6]) << 16 |
                                                 static_cast<uint8_t>(head[7]) << 24);
}

// Numeric columns are padded with blanks to their width, so " -0.166667" becomes "-0.166667".
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

TEST(OracleTest, TheExamplesGiveWhatTheGeneratorWorkedOut) {
  const fs::path examples = fs::path(KEBO_SOURCE_DIR) / "examples";
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(examples)) {
    const fs::path oracle_path = entry.path() / "oracle.txt";
    if (!fs::exists(oracle_path)) continue;
    std::map<std::string, std::string> o = ReadOracle(oracle_path);
    // A missing key reads as an empty string, which the assertion below rejects.
    const std::string command = o["command"];
    ASSERT_TRUE(command.starts_with("kebo-prep ")) << oracle_path;
    // Each variant is also the prefix of the oracle keys that apply to it alone.
    for (const char* variant : {"", "exact_", "all_records_"}) {
      ScratchDir out;
      std::vector<std::string> args = Words(command.substr(10), entry.path());
      // A fresh directory for each variant matters: kebo-prep refuses one that already holds its
      // tables unless given --force, and kebo changes the lists in place.
      args.insert(args.begin(), {"-q", "--out", out.path()});
      if (std::string(variant) == "exact_") args.insert(args.begin(), "--exact");
      if (std::string(variant) == "all_records_") args.insert(args.begin(), "--all-records");
      std::string cmd = "cd '" + entry.path().string() + "' && '" KEBO_PREP_BINARY "'";
      for (const std::string& a : args) cmd += " '" + a + "'";
      ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd;
      const std::string v = variant;
      // With --exact, "exact_NB" is taken if the oracle has it, else plain "NB". A key absent in
      // both forms gives an empty string, so the comparison fails instead of passing unnoticed.
      const auto want = [&](const char* key) { return o.count(v + key) ? o[v + key] : o[key]; };
      EXPECT_EQ(std::to_string(Records(out / "cr.dbf")), want("cr_rows"))
          << entry.path() << " " << v;
      const std::string csv = ReadFile(out / "papers.csv");
      // One line is the header: 4 line ends mean 3 papers. This holds while no title contains a
      // line break.
      EXPECT_EQ(std::to_string(std::count(csv.begin(), csv.end(), '\n') - 1), want("kept"))
          << entry.path() << " " << v;
      if (v != "all_records_") {
        EXPECT_EQ(std::to_string(Records(out / "fp_core.dbf")), want("fp_core"))
            << entry.path() << " " << v;
        EXPECT_EQ(std::to_string(Records(out / "fp_cr.dbf")), want("fp_cr"))
            << entry.path() << " " << v;
      }
      const kebo::testing::RunResult k = RunKebo(out.path(), "oracle\r");
      ASSERT_EQ(k.exit_code, 0) << k.err;
      const auto rows = TableRows(out / "kebo.dbf");
      ASSERT_EQ(rows.size(), 1u);
      // Column 4 is the label typed above, so the checks go from 3 to 5. Values are compared as
      // text, so the oracle must give the indices with the same digits as kebo.
      EXPECT_EQ(Trimmed(rows[0][0]), want("NB")) << entry.path() << " " << v;
      EXPECT_EQ(Trimmed(rows[0][1]), want("NF")) << entry.path() << " " << v;
      EXPECT_EQ(Trimmed(rows[0][2]), want("NR0")) << entry.path() << " " << v;
      EXPECT_EQ(Trimmed(rows[0][3]), want("NB5")) << entry.path() << " " << v;
      EXPECT_EQ(Trimmed(rows[0][5]), want("DI")) << entry.path() << " " << v;
      EXPECT_EQ(Trimmed(rows[0][6]), want("DI_")) << entry.path() << " " << v;
      EXPECT_EQ(Trimmed(rows[0][7]), want("DI5")) << entry.path() << " " << v;
      ++checked;
    }
  }
  // Without this, a tree holding no oracle would pass with nothing checked.
  if (checked == 0) GTEST_SKIP() << "no generated example export in " << examples;
}

}  // namespace
}  // namespace kebo::prep
