// The scan over several inputs: kinds told by content, directories expanded, batches in input
// order with absolute lines, progress, stopping, and inputs that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "prep/read/gzip_test_util.h"
#include "prep/read/read_helpers.h"
#include "testutil.h"

namespace kebo::prep {
namespace {

using ::testing::HasSubstr;
using testing::Rec;
using testing::ScanFiles;
using testing::Scanned;

// A tagged export of `n` records with keys <prefix>1..n, each of two lines of references.
std::string Tagged(const std::string& prefix, int n) {
  std::string s = "FN x\nVR 1.0\n";
  for (int i = 1; i <= n; ++i) {
    s += "PT J\nAU A" + std::to_string(i) + "\nCR r" + std::to_string(i) + "\n   q" +
         std::to_string(i) + "\nUT " + prefix + std::to_string(i) + "\nER\n\n";
  }
  return s + "EF\n";
}

// Keeps the order of delivery, so one comparison of the result with the expected keys shows a
// lost, repeated or misplaced record.
std::vector<std::string> Keys(const Scanned& got) {
  std::vector<std::string> keys;
  for (const Rec& r : got.records) keys.push_back(r.key);
  return keys;
}

class ScanTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    // The name may hold directories, as in "in/a/sub/x.txt"; they are made first so that the file
    // can be created. The full path comes back, ready to be given to the scan or looked for in a
    // message.
    const std::string path = dir_ / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    kebo::testing::WriteFile(path, bytes);
    return path;
  }
  kebo::testing::ScratchDir dir_;
};

TEST_F(ScanTest, DetectsKindsByContent) {
  struct Case {
    const char* name;
    std::string bytes;
    InputKind kind;
  };
  // The name on disk is the same for all the cases and has no extension, so only the bytes can
  // tell the kinds apart. Some cases need a look past the start: the notes before FN, the blanks
  // before the JSON array, and the gzip file whose first member decompresses to nothing, so that
  // its brace comes from the second.
  const std::vector<Case> cases = {
      {"tagged", "FN Clarivate\nVR 1.0\nPT J\n", InputKind::kTagged},
      {"tagged without header", "\n\nPT J\nUT A\nER\n", InputKind::kTagged},
      {"tagged after notes", "my export\nof 2024\nFN x\n", InputKind::kTagged},
      {"tagged UTF-16", testing::Utf16("FN x\r\nVR 1.0\r\n"), InputKind::kTagged},
      {"tab-delimited", "PT\tAU\tTI\tUT\t\r\nJ\tx\ty\tz\t\r\n", InputKind::kTabDelimited},
      {"tab-delimited UTF-16", testing::Utf16("PT\tAU\tUT\nJ\ta\tb\n"), InputKind::kTabDelimited},
      {"link list", "NR,CR\n1,\"Smith J, 1999, NATURE\"\n", InputKind::kLinkList},
      {"link list with BOM", "\xEF\xBB\xBF\"key\",\"ref\"\r\n", InputKind::kLinkList},
      {"JSON lines", "{\"id\": \"https://openalex.org/W1\"}\n", InputKind::kOpenAlex},
      {"JSON array", " \n [ {\"id\": 1} ]", InputKind::kOpenAlex},
      {"JSON lines, gzip", kebo::testing::GzipMember("\xEF\xBB\xBF{\"id\": \"W1\"}\n"),
       InputKind::kOpenAlex},
      {"API page, gzip members", kebo::testing::GzipMember("") + kebo::testing::GzipMember("{\n"),
       InputKind::kOpenAlex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputKind kind = InputKind::kOpenAlex;
    const Status s = DetectKind(Write("in", c.bytes), &kind);
    // A failed ASSERT leaves the whole test, so the cases after it don't run; the trace above
    // names the one that failed.
    ASSERT_TRUE(s.ok()) << s.error().description;
    EXPECT_EQ(kind, c.kind);
  }
}

TEST_F(ScanTest, InputsOfNoKnownKindNameTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Bytes that hold NULs are given with their length, since a string made from the bare literal
  // would end at the first NUL. "\x7F" stands apart from "ELF" because a hex escape takes in all
  // hex digits that follow, and E is one. The eight gzip bytes are shorter than the ten-byte
  // header of a gzip member. Gzip is refused here for tagged text, though the test above accepts
  // it for JSON.
  const std::vector<Case> cases = {
      {"empty", "", "the file is empty"},
      {"blanks", "\xEF\xBB\xBF\n  \n\t\n", "nothing but blanks"},
      {"binary",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                   20),
       "binary data"},
      {"prose", "Dear colleague\nplease find attached\n", "its first line \"Dear colleague\""},
      {"UTF-16 without its mark", std::string("F\0N\0 \0x\0\n\0V\0R\0\n\0", 16),
       "without a byte-order mark"},
      {"gzip", std::string("\x1F\x8B\x08\0\0\0\0\0", 8), "gzip"},
      {"gzip tagged", kebo::testing::GzipMember("FN x\nVR 1.0\n"), "decompress it first"},
      {"gzip empty", kebo::testing::GzipMember(""), "the compressed file is empty"},
      {"JSON in UTF-16", testing::Utf16("{\"id\": \"W1\"}\n"), "JSON in UTF-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("bad.txt", c.bytes);
    InputKind kind;
    const Status s = DetectKind(path, &kind);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().description, HasSubstr(path + ": "));
    EXPECT_THAT(s.error().description, HasSubstr(c.message));
    // The path is expected both in the text and in a field of its own, so a caller can name the
    // file without parsing the message.
    EXPECT_EQ(s.error().filename, path);
    // In a scan, such a file stops it before any batch of the inputs before it is delivered.
    const Scanned got = ScanFiles({Write("good.txt", Tagged("G", 2)), path});
    EXPECT_FALSE(got.status.ok());
    EXPECT_EQ(got.batches, 0u);
  }
  InputKind kind;
  EXPECT_THAT(DetectKind(dir_ / "missing.txt", &kind).error().description,
              HasSubstr("missing.txt: cannot open"));
  EXPECT_THAT(DetectKind(dir_.path(), &kind).error().description, HasSubstr("is a directory"));
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does here. A change that opened the path before looking at its type could therefore hang this
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_THAT(DetectKind(dir_ / "fifo", &kind).error().description,
              HasSubstr("is not a regular file"));
}

TEST_F(ScanTest, ExpandsDirectoriesInSortedPathOrder) {
  Write("in/b.txt", "x");
  Write("in/a/z.txt", "x");
  Write("in/a-b/y.txt", "x");
  Write("in/a/sub/x.txt", "x");
  const std::string single = Write("single.txt", "x");
  std::filesystem::create_directories(dir_ / "in/empty");
  std::filesystem::create_symlink(dir_ / "in/b.txt", dir_ / "in/c-link.txt");
  std::vector<std::string> files;
  // Inputs keep the order they are given in, and one given twice is listed twice; sorting applies
  // only within the directory.
  ASSERT_TRUE(ExpandInputs({single, dir_ / "in", single}, &files).ok());
  const std::string in = dir_ / "in";
  // Paths compare part by part: "a" comes before "a-b", so a/z.txt precedes a-b/y.txt. As plain
  // strings they would be the other way round, since '-' sorts before '/'. The empty directory
  // adds nothing, and the link is listed under its own name, not its target's.
  EXPECT_EQ(files, (std::vector<std::string>{single, in + "/a/sub/x.txt", in + "/a/z.txt",
                                             in + "/a-b/y.txt", in + "/b.txt", in + "/c-link.txt",
                                             single}));
  const Status s = ExpandInputs({dir_ / "nowhere"}, &files);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().description, HasSubstr("nowhere: no such file or directory"));
}

// Many inputs of several kinds and sizes: every record once, in input order, each naming its
// input and its line in it, whatever the threads and pieces, and whether the caller told the
// kinds apart before.
TEST_F(ScanTest, DeliversInInputOrderWithAbsoluteLines) {
  std::vector<std::string> files;
  std::vector<InputKind> kinds;
  std::vector<std::string> want;
  // Files 0, 3, 6 and 9 have 300 records and the others f + 1, so long and short inputs alternate.
  // Files 1, 5 and 9 are tab-delimited in UTF-16, which makes file 9 both long and converted.
  for (int f = 0; f < 12; ++f) {
    const std::string prefix = "F" + std::to_string(f) + "-";
    const int n = f % 3 == 0 ? 300 : f + 1;
    if (f % 4 == 1) {
      std::string tab = "PT\tAU\tCR\tUT\t\n";
      for (int i = 1; i <= n; ++i) tab += "J\tA\tr; q\t" + prefix + std::to_string(i) + "\t\n";
      files.push_back(Write("f" + std::to_string(f) + ".txt", testing::Utf16(tab)));
      kinds.push_back(InputKind::kTabDelimited);
    } else {
      files.push_back(Write("f" + std::to_string(f) + ".txt", Tagged(prefix, n)));
      kinds.push_back(InputKind::kTagged);
    }
    for (int i = 1; i <= n; ++i) want.push_back(prefix + std::to_string(i));
  }
  for (unsigned threads : {1u, 2u, 8u}) {
    // A record of file 0 with a one-digit number takes 35 bytes, so a piece of 100 bytes holds
    // fewer than three. Records then straddle the cuts, and line numbers must carry on from piece
    // to piece.
    for (size_t piece : {size_t{0}, size_t{100}}) {
      for (bool told : {false, true}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + " piece " + std::to_string(piece) +
                     (told ? " kinds told" : ""));
        const Scanned got = ScanFiles(files, {.threads = threads,
                                              .piece_bytes = piece,
                                              .kinds = told ? kinds : std::vector<InputKind>{}});
        ASSERT_TRUE(got.status.ok()) << got.Error();
        // Must hold before the loop below, which indexes got.records by the expected counts
        // without checking the size.
        ASSERT_EQ(Keys(got), want);
        // Runs on across the files, as the records of all inputs are in one list.
        size_t k = 0;
        for (int f = 0; f < 12; ++f) {
          const int n = f % 3 == 0 ? 300 : f + 1;
          for (int i = 1; i <= n; ++i, ++k) {
            const Rec& r = got.records[k];
            ASSERT_EQ(r.file, static_cast<uint32_t>(f));
            ASSERT_EQ(r.line, f % 4 == 1 ? static_cast<uint64_t>(i + 1)
                                         : static_cast<uint64_t>(3 + 7 * (i - 1)));
            ASSERT_EQ(r.refs.size(), 2u);
          }
        }
        // Progress rises to the total of the inputs' bytes.
        uint64_t total = 0;
        // Sizes on disk, so UTF-16 inputs count with their stored bytes and not with those of the
        // converted text.
        for (const std::string& path : files) total += std::filesystem::file_size(path);
        ASSERT_FALSE(got.progress.empty());
        for (size_t i = 1; i < got.progress.size(); ++i) {
          ASSERT_LE(got.progress[i - 1].first, got.progress[i].first);
        }
        EXPECT_EQ(got.progress.back(), std::make_pair(total, total));
      }
    }
  }
}

TEST_F(ScanTest, StopsWhenAskedOrWhenTheConsumerIsDone) {
  const std::string path = Write("big.txt", Tagged("K", 3000));
  // The consumer says it is done after two batches: the scan ends there, without an error.
  const Scanned early = ScanFiles({path}, {.piece_bytes = 1000, .stop_after_batches = 2});
  ASSERT_TRUE(early.status.ok()) << early.Error();
  EXPECT_EQ(early.batches, 2u);
  // Records take at least 33 bytes, so two pieces of 1000 bytes hold about 60. The bound leaves
  // some room and is still far below the 3000 in the file.
  EXPECT_LT(early.records.size(), 100u);

  // A stop set from outside (a signal): the scan fails saying so.
  std::atomic<bool> stop{true};
  // The flag is already set when the scan begins, hence no batch at all below.
  const Scanned stopped = ScanFiles({path}, {.piece_bytes = 1000, .stop = &stop});
  ASSERT_FALSE(stopped.status.ok());
  EXPECT_THAT(stopped.Error(), HasSubstr("interrupted"));
  EXPECT_EQ(stopped.batches, 0u);
}

// A record (or a line of a tab-delimited file, or the rows of one key of a link list) longer
// than 64 pieces is no export's: the scan stops with a message instead of holding it.
TEST_F(ScanTest, RecordsTooLongForAnyExport) {
  // 204800 bytes, well over the limit of 64 * 2000 = 128000 that the piece size below gives.
  const std::string big(200 << 10, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"tagged", "FN x\nPT J\nUT A\nER\nPT J\nAB " + big + "\nUT B\nER\n",
       "no record ends within 128000 bytes"},
      {"tab-delimited", "PT\tUT\nJ\tA\nJ\t" + big + "\nJ\tC\n", "a line longer than 128000 bytes"},
      {"link list", "NR,CR\nA,a\nB,\"" + big + "\nB,b\n", "run over 128000 bytes from line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scanned got = ScanFiles({Write("long.txt", c.bytes)}, {.piece_bytes = 2000});
    ASSERT_FALSE(got.status.ok());
    EXPECT_THAT(got.Error(), HasSubstr("long.txt: "));
    EXPECT_THAT(got.Error(), HasSubstr(c.message));
  }
}

// The consumer asks to stop, or a file turns shorter while it is read: the scan ends promptly
// with the reason, after the batches before it.
TEST_F(ScanTest, StopsOnASignalOrAReadFailureMidway) {
  const std::string path = Write("big.txt", Tagged("K", 3000));
  std::atomic<bool> stop{false};
  // Disturbs the scan from inside its own delivery, so that the trouble comes at a known point:
  // after the first batch. A null stop or an empty path turns that half off, and each scan below
  // uses just one.
  struct StopAfterOne : testing::Collector {
    StopAfterOne(Scanned* out, std::atomic<bool>* stop, std::string path)
        : Collector(out), stop_(stop), path_(std::move(path)) {}
    bool Deliver(const RecordBatch& b, std::unique_ptr<BatchResult> r) override {
      // The batch is recorded before anything is disturbed, and r is moved from here on. The
      // collector's answer is returned unchanged, so the flag or the shorter file has to end the
      // scan.
      const bool go = Collector::Deliver(b, std::move(r));
      if (stop_ != nullptr) stop_->store(true);
      // Repeated for later batches without effect, as the file then already has 4000 bytes.
      if (!path_.empty()) std::filesystem::resize_file(path_, 4000);
      return go;
    }
    std::atomic<bool>* stop_;
    std::string path_;
  };
  ScanOptions options;
  options.threads = 2;
  options.stop = &stop;
  // Stays in force for both scans below, until it is set again.
  SetPieceBytesForTesting(1000);
  Scanned stopped;
  StopAfterOne on_stop(&stopped, &stop, "");
  const Status s = ScanInputs({path}, options, on_stop);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().description, HasSubstr("interrupted"));
  // The file has about 130000 bytes, so a full scan at this piece size would run to some 130
  // pieces. The bound allows for work already under way when the flag was set.
  EXPECT_LT(stopped.batches, 40u);

  // The options still point to this flag; left set, it would interrupt the second scan before the
  // file could shrink.
  stop = false;
  Scanned shrunk;
  StopAfterOne on_shrink(&shrunk, nullptr, path);
  const Status t = ScanInputs({path}, options, on_shrink);
  // Put back so that the small pieces don't carry over to later scans in the same process.
  SetPieceBytesForTesting(0);
  ASSERT_FALSE(t.ok());
  EXPECT_THAT(t.error().description, HasSubstr("big.txt: the file became shorter"));
}

}  // namespace
}  // namespace kebo::prep
