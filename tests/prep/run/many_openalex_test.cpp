// Many focal papers over OpenAlex works: the works that cite nothing of any focal paper's world
// are passed over by the reader, and still each directory holds, byte for byte apart from the
// header dates, what a run for that focal paper alone writes, with the same figures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "prep/read/gzip_test_util.h"
#include "prep/run/many.h"
#include "prep/run/prep.h"
#include "prep/run/prep_fixtures.h"

namespace kebo::prep {
namespace {

using kebo::testing::GzipMember;
using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;
using testing::Captured;
using testing::kOutputFiles;
using testing::Undated;
using testing::WorkLine;

// The line of a report that begins with `start` (after blanks), or empty.
std::string LineOf(const std::string& report, const std::string& start) {
  size_t at = report.find(start);
  if (at == std::string::npos) return "";
  return report.substr(at, report.find('\n', at) - at);
}

struct Outcome {
  int code = -1;
  std::string report;
  PrepSummary summary;
  std::vector<FocalOutcome> outcomes;
};

Outcome Prep(const std::string& out, const std::string& focal, const std::string& list,
             const std::string& focal_file, const std::vector<std::string>& inputs,
             const WindowOption& window = WindowOption()) {
  PrepConfig config;
  config.window = window;
  config.focal = focal;
  config.focal_list = list;
  config.focal_file = focal_file;
  config.inputs = inputs;
  config.out_dir = out;
  config.threads = 3;
  PrepInputs in{DetectKind, ExpandInputs, ScanInputs};
  Captured captured;
  Outcome r;
  r.code = list.empty() ? RunPrep(config, in, captured.reporter, &r.summary)
                        : RunPrepMany(config, in, captured.reporter, &r.outcomes);
  r.report = captured.text;
  return r;
}

// W123 cites W5 and W66; W900 (named by its DOI) cites W7; W800, only in a file of its own,
// cites W66. Of the works:
//   W300 cites W1 and so matters to none, then stands again citing W123: left out by all;
//   W201 cites W7 (it matters to W900 alone), then again citing W123: left out by W123 too;
//   W400 has no references, W401 cites W2 and then again W5: passed, and left out;
//   W202 cites W66 and W900, W200 W123 and W5, W500 W66, W501 W800 and W7.
TEST(ManyOpenAlexTest, EachDirectoryIsItsSingleRunsWithThePassedWorksOutOfTheKeySet) {
  ScratchDir dir;
  const std::string a = dir / "a.jsonl", b = dir / "b.jsonl.gz", ff = dir / "focal.jsonl";
  WriteFile(a, WorkLine(300, {1}) + WorkLine(123, {5, 66}, R"(, "doi": "https://doi.org/10.1/x")") +
                   WorkLine(400, {}) + WorkLine(201, {7}) +
                   WorkLine(900, {7}, R"(, "doi": "https://doi.org/10.5/NINE")") +
                   WorkLine(401, {2}) + WorkLine(202, {66, 900}) + WorkLine(200, {123, 5}));
  WriteFile(b, GzipMember(WorkLine(300, {123, 5}) + WorkLine(201, {123}) + WorkLine(401, {5}) +
                          WorkLine(500, {66}) + WorkLine(501, {800, 7}) + WorkLine(402, {3})));
  WriteFile(ff, WorkLine(800, {66}));
  const std::vector<std::string> ids = {"W123", "doi:10.5/nine", "W800"};
  const std::vector<std::string> dirs = {"W123", "doi_10.5_nine", "W800"};
  std::string text;
  for (const std::string& id : ids) text += id + "\n";
  WriteFile(dir / "list.txt", text);

  const Outcome many = Prep(dir / "study", "", dir / "list.txt", ff, {a, b});
  ASSERT_EQ(many.code, 0) << many.report;
  ASSERT_EQ(many.outcomes.size(), ids.size());
  // W400, W401, W402 and the first W300 were never records: the key set did not hold them.
  EXPECT_NE(many.report.find("of them 4 works cite nothing of any focal paper's world"),
            std::string::npos)
      << many.report;
  EXPECT_NE(many.report.find("14 records"), std::string::npos) << many.report;
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const std::string alone = dir / ("alone-" + std::to_string(i));
    ::mkdir(alone.c_str(), 0777);
    const Outcome single = Prep(alone, ids[i], "", ff, {a, b});
    ASSERT_EQ(single.code, 0) << single.report;
    const FocalOutcome& o = many.outcomes[i];
    ASSERT_EQ(o.state, FocalOutcome::State::kMade) << o.reason;
    for (const char* f : kOutputFiles) {
      EXPECT_EQ(Undated(o.dir + "/" + f), Undated(alone + "/" + f)) << f;
    }
    EXPECT_EQ(o.dir, dir / ("study/" + dirs[i]));
    EXPECT_EQ(o.kept, single.summary.kept);
    EXPECT_EQ(o.rows, single.summary.rows);
    EXPECT_EQ(o.nb, single.summary.nb);
    EXPECT_EQ(o.nf, single.summary.nf);
    EXPECT_EQ(o.nr0, single.summary.nr0);
    // The passed works and the duplicates that do not matter to it counted as its run counts
    // them.
    std::string citing = LineOf(single.report, "citing records: ");
    citing = citing.substr(0, citing.find(" ("));
    ASSERT_FALSE(citing.empty()) << single.report;
    EXPECT_NE(many.report.find("  " + citing + "\n"), std::string::npos) << citing << "\n"
                                                                         << many.report;
    const std::string no_refs = LineOf(single.report, "records without references left out: ");
    const std::string counted = "records without references left out: ";
    EXPECT_EQ(no_refs, counted + "1") << single.report;  // W400
  }
  EXPECT_EQ(many.outcomes[0].kept, 3u);  // W202, W200, W500
  EXPECT_EQ(many.outcomes[1].kept, 3u);  // W201, W202, W501
  EXPECT_EQ(many.outcomes[2].kept, 4u);  // W123, W202, W500, W501
}

// The same passing over under a window in days: each focal paper's window from its own date,
// every directory still its single run's.
TEST(ManyOpenAlexTest, WindowsAsSingleRuns) {
  ScratchDir dir;
  const std::string a = dir / "a.jsonl", ff = dir / "focal.jsonl";
  const auto on = [](const char* date) {
    return std::string(R"(, "publication_date": ")") + date + "\"";
  };
  // W1 (2020-01-01) cites W5, W2 (2020-06-01) cites W6.
  WriteFile(ff, WorkLine(1, {5}, on("2020-01-01")) + WorkLine(2, {6}, on("2020-06-01")));
  WriteFile(a, WorkLine(10, {1}, on("2020-01-15")) + WorkLine(11, {1, 2}, on("2020-06-15")) +
                   WorkLine(12, {5, 6}, on("2020-03-01")) + WorkLine(13, {2}) +  // no date
                   WorkLine(14, {6}, on("2020-12-01")) + WorkLine(15, {9}, on("2020-02-01")) +
                   WorkLine(16, {1}, on("2019-12-31")));
  WriteFile(dir / "list.txt", "W1\nW2\n");
  WindowOption window;
  window.on = true;
  window.length = WindowLength{WindowUnit::kDays, 90};
  const Outcome many = Prep(dir / "study", "", dir / "list.txt", ff, {a}, window);
  ASSERT_EQ(many.code, 0) << many.report;
  ASSERT_EQ(many.outcomes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string id = i == 0 ? "W1" : "W2";
    SCOPED_TRACE(id);
    const std::string alone = dir / ("alone-" + id);
    ::mkdir(alone.c_str(), 0777);
    const Outcome single = Prep(alone, id, "", ff, {a}, window);
    ASSERT_EQ(single.code, 0) << single.report;
    const FocalOutcome& o = many.outcomes[i];
    for (const char* f : kOutputFiles) {
      EXPECT_EQ(Undated(o.dir + "/" + f), Undated(alone + "/" + f)) << f;
    }
    EXPECT_EQ(o.kept, single.summary.kept);
    const std::string line = LineOf(single.report, "window: ");
    ASSERT_FALSE(line.empty()) << single.report;
    EXPECT_NE(many.report.find("  " + line + "\n"), std::string::npos) << line << many.report;
    std::string citing = LineOf(single.report, "citing records: ");
    citing = citing.substr(0, citing.find(" ("));
    EXPECT_NE(many.report.find("  " + citing + "\n"), std::string::npos) << citing << many.report;
  }
  // W1's 90 days: W10 and W12 (W11 is past them, W16 before W1); W2's: W11 (W14 past them).
  EXPECT_EQ(many.outcomes[0].kept, 2u);
  EXPECT_EQ(many.outcomes[1].kept, 1u);
}

}  // namespace
}  // namespace kebo::prep
