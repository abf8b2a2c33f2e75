/*
 * Checks that works read from OpenAlex JSON come out with the same content and absolute line
 * numbers whatever the file's shape, its compression or the order its pieces are parsed in. The
 * reader tests write a small input to a scratch directory and run it through Scan, which collects
 * the pieces, parses them and flattens the batches into strings that compare directly. The filter
 * tests hand one WorkFilter to one or more such scans and ask it for duplicates after the last.
 * The snapshot test goes through ScanFiles instead, to cover directories and several threads; the
 * ID test needs no reader at all.
 */
#include "prep/read/openalex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>
#include <unordered_set>

#include "prep/read/gzip_test_util.h"
#include "prep/read/openalex_id.h"
#include "prep/read/read_helpers.h"
#include "prep/rules/openalex_filter.h"
#include "testutil.h"

namespace kebo::prep {
namespace {

using kebo::testing::GzipMember;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

// A record as the reader delivered it, joined into one line of text for comparison.
struct Scanned {
  // Plain strings let a failed comparison print whole works; an absent field shows as nothing
  // between two bars.
  std::vector<std::string> works;     // "line|key|doi|year|author|title|ref ref ..."
  std::vector<std::string> warnings;  // "line: message"
  // Grows piece by piece while the batches are gathered, so in the middle of that loop it is the
  // number of lines before the current piece.
  uint64_t lines = 0;
  size_t pieces = 0;
  Status status;
};

// The record's fields are handles into the batch's text, so the record must be described together
// with the batch it came from, never with another.
std::string Describe(const RecordBatch& b, const RecordBatch::Rec& r) {
  std::string s = std::to_string(r.where.line) + "|" + std::string(b.Get(r.key)) + "|" +
                  std::string(b.Get(r.doi)) + "|" + std::string(b.Get(r.year)) + "|" +
                  std::string(b.Get(r.first_author)) + "|" + std::string(b.Get(r.title)) + "|";
  // A record's references are a run of ref_count entries in the refs array its batch shares among
  // records, beginning at first_ref.
  for (uint32_t i = 0; i < r.ref_count; ++i) {
    if (i > 0) s += ' ';
    s += b.Get(b.refs[r.first_ref + i]);
  }
  return s;
}

// Reads `path` as the scan does: pieces in order, each parsed (in reverse order when
// `shuffle`, to show that pieces stand on their own), lines made absolute.
Scanned Scan(const std::string& path, bool shuffle = false, WorkFilter* filter = nullptr,
             uint32_t file = 3) {
  Scanned out;
  std::unique_ptr<Reader> reader;
  // When opening fails the result carries nothing but the status, so a test must look at the
  // status before it indexes works or warnings.
  out.status = OpenAlexReader::Open(path, file, filter, &reader);
  if (!out.status.ok()) return out;
  std::vector<Piece> pieces;
  // The end of input is an ok status with got left false; a failure shows in the status. A failure
  // in a later piece returns before anything is parsed, so works stays empty even if earlier
  // pieces were good.
  for (;;) {
    Piece p;
    bool got = false;
    out.status = reader->NextPiece(&p, &got);
    if (!out.status.ok()) return out;
    if (!got) break;
    pieces.push_back(std::move(p));
  }
  out.pieces = pieces.size();
  // Results have a slot per piece, sized before parsing, so the parse order cannot change the
  // order in which they are gathered below.
  std::vector<RecordBatch> batches(pieces.size());
  std::vector<uint64_t> lines(pieces.size());
  std::vector<size_t> order(pieces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (shuffle) std::reverse(order.begin(), order.end());
  // Reverse parsing means the last piece is parsed with no knowledge of how many lines come before
  // it; Parse therefore hands back its own line count for the caller to add up.
  for (size_t i : order) reader->Parse(pieces[i], file, &batches[i], &lines[i]);
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (const auto& r : batches[i].records) {
      EXPECT_EQ(r.where.file, file);
      RecordBatch::Rec abs = r;
      abs.where.line += out.lines;
      out.works.push_back(Describe(batches[i], abs));
    }
    for (const auto& w : batches[i].warnings) {
      out.warnings.push_back(std::to_string(w.where.line + out.lines) + ": " + w.message);
    }
    // This must follow both loops above: added sooner, the piece's own lines would be counted into
    // its records and warnings.
    out.lines += lines[i];
  }
  return out;
}

// The file has the same name whether compressed or not, so the reader has to tell gzip from plain
// text by the content. The scratch directory lives until Scan has returned, and the result holds
// copies of the text.
Scanned ScanText(const std::string& text, bool gzip = false) {
  ScratchDir dir;
  WriteFile(dir / "works", gzip ? GzipMember(text) : text);
  return Scan(dir / "works");
}

// Holds the cases a plain work can show: a title that wins over display_name, escapes to decode, a
// second author to pass over, an unused nested field, and references as a URL and as a bare ID
// with leading zeros.
const char* const kWork1 =
    R"({"id": "https://openalex.org/W11", "doi": "https://doi.org/10.1/a", "title": "First \u00e9tude \/ one",)"
    R"( "display_name": "ignored", "publication_year": 1999, "authorships": [{"author_position": "first",)"
    R"( "author": {"id": "https://openalex.org/A1", "display_name": "Kim, S"}}, {"author": {"display_name": "Li"}}],)"
    R"( "abstract_inverted_index": {"a": [0, 2]}, "referenced_works": ["https://openalex.org/W5", "W0006"]})";
// The references stand before the id, so the parser cannot count on the id coming first. A null
// title gives way to display_name, and the bare W22 is delivered in its full URL form.
const char* const kWork2 =
    R"({"referenced_works": [], "publication_year": null, "display_name": "Second", "id": "W22",)"
    R"( "doi": null, "title": null, "authorships": []})";
// An empty title gives way to display_name just as a null one does.
const char* const kWork3 =
    R"({"id": "https://openalex.org/W33", "title": "", "display_name": "Third"})";

// These begin at the first bar, the part that does not depend on where a work stands. References
// appear in the stored form, so both W5 and W0006 are padded to eleven digits.
const std::vector<std::string> kExpected = {
    "|https://openalex.org/W11|https://doi.org/10.1/a|1999|Kim, S|First \xc3\xa9tude / one|"
    "W00000000005 W00000000006",
    "|https://openalex.org/W22||||Second|",
    "|https://openalex.org/W33||||Third|",
};

// Cuts at the first bar and keeps it, which matches how the expected strings begin.
std::vector<std::string> WithoutLines(const std::vector<std::string>& works) {
  std::vector<std::string> out;
  for (const std::string& w : works) out.push_back(w.substr(w.find('|')));
  return out;
}

TEST(OpenAlexReaderTest, EveryShapePlainAndCompressedGivesTheSameWorks) {
  const std::string w1 = kWork1, w2 = kWork2, w3 = kWork3;
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint64_t> lines;  // where each work starts
  } cases[] = {
      {"JSON Lines", w1 + "\n" + w2 + "\n" + w3 + "\n", {1, 2, 3}},
      {"JSON Lines, BOM, CR LF, blank lines, no last newline",
       "\xEF\xBB\xBF" + w1 + "\r\n\r\n" + w2 + "\r\n" + w3,
       {1, 3, 4}},
      {"API page",
       "{\"meta\": {\"count\": 3, \"results\": 1},\n \"results\": [\n" + w1 + ",\n" + w2 + ",\n  " +
           w3 + "\n],\n \"group_by\": []}\n",
       {3, 4, 5}},
      {"API page on one line",
       "{\"meta\": {}, \"results\": [" + w1 + "," + w2 + "," + w3 + "]}",
       {1, 1, 1}},
      {"array of works", "[\n" + w1 + ",\n" + w2 + ",\n" + w3 + "\n]\n", {2, 3, 4}},
      {"pages one after another",
       "{\"results\": [" + w1 + "]}\n{\"meta\": null, \"results\": [" + w2 + ", " + w3 + "]}\n",
       {1, 2, 2}},
      {"works one after another, pretty",
       "{\"id\": \"https://openalex.org/W11\",\n" + w1.substr(w1.find(',') + 1) + "\n" + w2 + "\n" +
           w3,
       {1, 3, 4}},
      {"escaped key names the results",
       "{\"re\\u0073ults\": [" + w1 + "," + w2 + "," + w3 + "]}",
       {1, 1, 1}},
  };
  for (const Case& c : cases) {
    for (bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gzip ? ", gzip" : ""));
      Scanned s = ScanText(c.text, gzip);
      ASSERT_TRUE(s.status.ok()) << s.status.error().description;
      EXPECT_EQ(WithoutLines(s.works), kExpected);
      // The streamed message is evaluated only when the check fails, and then there is a first
      // warning to show.
      EXPECT_TRUE(s.warnings.empty()) << s.warnings[0];
      // A fatal check, because the loop below indexes works by the number of expected lines.
      ASSERT_EQ(s.works.size(), c.lines.size());
      for (size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(s.works[i].substr(0, s.works[i].find('|')), std::to_string(c.lines[i]));
      }
    }
  }
}

// The texts in says are fragments, and those with an ID in them also check that the message names
// the work where its id could be read.
TEST(OpenAlexReaderTest, MalformedWorksAreSkippedWithTheirLine) {
  struct Case {
    const char* name;
    std::string line;
    const char* says;
  } cases[] = {
      {"not JSON", "hello", "not a JSON object"},
      {"an array in JSON Lines", "[1, 2]", "not a JSON object"},
      {"a number", "42", "not a JSON object"},
      {"cut short", R"({"id": "W9", "title": "x)", "not valid JSON"},
      {"two values", R"({"id": "W9"} {"id": "W10"})", "more than one JSON value"},
      {"refs a string", R"({"id": "W9", "referenced_works": "W1"})",
       "work W9: referenced_works is not an array"},
      {"ref a number", R"({"id": "W9", "referenced_works": [1]})", "not a string"},
      {"ref not an ID", R"({"id": "W9", "referenced_works": ["A12"]})", "not an OpenAlex work ID"},
      {"year text", R"({"id": "W9", "publication_year": "1999"})",
       "publication_year is not a whole number"},
      {"year fraction", R"({"id": "W9", "publication_year": 1999.5})", "whole number"},
      {"id missing", R"({"doi": "10.1/x", "title": "t"})", "a work without an id"},
      {"id a number", R"({"id": 9})", "the id is not a string"},
      {"id not a work", R"({"id": "https://openalex.org/A9"})",
       "work https://openalex.org/A9: the id is not an OpenAlex work ID"},
      {"title an object", R"({"id": "W9", "title": {"a": 1}})", "title is not a string"},
      {"doi a number", R"({"id": "W9", "doi": 10})", "doi is not a string"},
      {"authorships an object", R"({"id": "W9", "authorships": {}})",
       "authorships is not an array"},
      {"author a string", R"({"id": "W9", "authorships": [{"author": "Kim"}]})",
       "author of an authorship"},
      {"authorship nested deeply",
       R"({"id": "W9", "authorships": )" + std::string(3000, '[') + std::string(3000, ']') + "}",
       "an authorship is not an object"},
      {"bad escape", R"({"id": "W9", "title": "a\qb"})", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad line stands between two good works, so a parser that lost its place would damage the
    // third line or its number.
    std::string text = std::string(kWork2) + "\n" + c.line + "\n" + kWork3 + "\n";
    Scanned s = ScanText(text);
    ASSERT_TRUE(s.status.ok());
    ASSERT_EQ(s.works.size(), 2u);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(s.warnings[0].substr(0, 3), "2: ");
    EXPECT_NE(s.warnings[0].find(c.says), std::string::npos) << s.warnings[0];
    EXPECT_EQ(s.works[1].substr(0, 2), "3|");
  }
}

// Nesting 100000 deep would exhaust the stack of a parser that recursed for each bracket. The
// second work drops one opening bracket, leaving 99999 against 100000 closing ones, which shows
// that an unused value is skipped but must still be well formed.
TEST(OpenAlexReaderTest, DeepValuesInFieldsNotUsedAreSkippedOver) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Scanned s = ScanText(R"({"id": "W9", "x": )" + deep + R"(, "title": "t"})" + "\n" +
                       R"({"id": "W10", "x": )" + deep.substr(1) + "}\n");
  ASSERT_TRUE(s.status.ok());
  ASSERT_EQ(s.works.size(), 1u);
  EXPECT_EQ(s.works[0], "1|https://openalex.org/W9||||t|");
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0].substr(0, 3), "2: ");
}

TEST(OpenAlexReaderTest, BrokenCharactersCostTheCharacterNotTheWork) {
  // The first literal is broken after \xff because b is a hex digit and would otherwise be read as
  // part of the escape.
  Scanned s = ScanText(
      "{\"id\": \"W1\", \"title\": \"a\xff"
      "b\"}\n"
      R"({"id": "W2", "title": "c\ud800d", "display_name": "\udc00\ud83d\ude00"})"
      "\n");
  ASSERT_TRUE(s.status.ok());
  EXPECT_TRUE(s.warnings.empty());
  ASSERT_EQ(s.works.size(), 2u);
  // A byte that is not valid UTF-8 becomes a question mark.
  EXPECT_EQ(s.works[0], "1|https://openalex.org/W1||||a?b|");
  // Half a surrogate pair written as an escape becomes U+FFFD, the bytes EF BF BD. The broken
  // display_name leaves no trace, since the title is not empty.
  EXPECT_EQ(s.works[1],
            "2|https://openalex.org/W2||||c\xef\xbf\xbd"
            "d|");
}

// The lines are: 1 the bracket, 2 a work, 3 and 4 values that are no works, 5 the closing bracket,
// 6 nonsense, 7 a page whose results are an object, 8 an array that is never closed.
TEST(OpenAlexReaderTest, DocumentShapesNoteWhatIsNotAWork) {
  Scanned s = ScanText("[\n" + std::string(kWork2) + ",\n 7,\n \"x\"\n]\nnonsense\n" +
                       "{\"results\": {\"a\": 1}}\n[" + kWork3 + ",\n");
  ASSERT_TRUE(s.status.ok());
  ASSERT_EQ(s.works.size(), 2u);
  EXPECT_EQ(s.works[0], "2|https://openalex.org/W22||||Second|");
  // The work inside the unclosed array is complete in itself and is delivered, although the array
  // also earns a warning.
  EXPECT_EQ(s.works[1].substr(0, 5), "8|htt");
  ASSERT_EQ(s.warnings.size(), 5u);
  EXPECT_EQ(s.warnings[0], "3: not a JSON object");
  EXPECT_EQ(s.warnings[1], "4: not a JSON object");
  EXPECT_EQ(s.warnings[2], "6: not a JSON object or array");
  EXPECT_EQ(s.warnings[3], "7: the results of this page are not an array");
  EXPECT_EQ(s.warnings[4], "9: the input ends inside the JSON value begun on line 8");
  EXPECT_EQ(s.lines, 8u);
}

TEST(OpenAlexReaderTest, AWorkTooLargeIsSkippedAndTheRestRead) {
  // 100 MB on one line, compressed so that the test writes little.
  const std::string huge = R"({"id": "W7", "title": ")" + std::string(100u << 20, 'x') + "\"}";
  for (bool array : {false, true}) {
    SCOPED_TRACE(array ? "array" : "JSON Lines");
    const char* sep = array ? ",\n" : "\n";
    std::string text = (array ? "[" : "") + std::string(kWork2) + sep + huge + sep + kWork3 +
                       (array ? "]\n" : "\n");
    Scanned s = ScanText(text, /*gzip=*/true);
    ASSERT_TRUE(s.status.ok());
    ASSERT_EQ(s.works.size(), 2u);
    EXPECT_EQ(s.works[1].substr(0, 5), "3|htt");
    ASSERT_EQ(s.warnings.size(), 1u);
    // The title alone is exactly 100 times 2^20 bytes and the JSON around it goes a little over,
    // which the message gives as 101. Finding the text at position 0 pins the line number too.
    EXPECT_EQ(s.warnings[0].find("2: a work of 101 MB, more than the 16 MB"), 0u) << s.warnings[0];
  }
}

// Compares a scan parsed in order with one parsed in reverse, once for JSON Lines and once for a
// single large array, whose pieces after the first do not begin with its bracket.
TEST(OpenAlexReaderTest, LargeFilesAreCutIntoPiecesThatParseInAnyOrder) {
  std::string lines_text, array_text = "[\n";
  const int n = 2000;
  for (int i = 1; i <= n; ++i) {
    std::string w = R"({"id": "https://openalex.org/W)" + std::to_string(i) +
                    R"(", "title": "work )" + std::to_string(i) + R"(", "referenced_works": [)";
    for (int k = 0; k < 10; ++k)
      w += "\"https://openalex.org/W" + std::to_string(i * 31 + k) + "\", ";
    // Padding of 700 to 899 letters varies the length of the works, so the cuts do not fall at a
    // regular distance.
    w += "\"W1\"], \"abstract\": \"" + std::string(700 + i % 200, 'a') + "\"}";
    lines_text += w + "\n";
    array_text += w + (i < n ? ",\n" : "\n]\n");
  }
  SetPieceBytesForTesting(64 << 10);
  // Guards the test itself: without enough text for over 20 pieces, the orders compared below
  // would prove little.
  ASSERT_GT(lines_text.size(), 20 * PieceBytes());
  for (const std::string* text : {&lines_text, &array_text}) {
    ScratchDir dir;
    WriteFile(dir / "w.gz", GzipMember(*text, 1));
    Scanned a = Scan(dir / "w.gz");
    Scanned b = Scan(dir / "w.gz", /*shuffle=*/true);
    ASSERT_TRUE(a.status.ok());
    EXPECT_GT(a.pieces, 20u);
    // The strings include the absolute lines, so this also shows that line counts do not depend on
    // the parse order.
    EXPECT_EQ(a.works, b.works);
    ASSERT_EQ(a.works.size(), static_cast<size_t>(n));
    const uint64_t first = text == &lines_text ? 1 : 2;
    for (int i : {0, 1, n / 2, n - 1}) {
      EXPECT_EQ(a.works[i].substr(0, a.works[i].find('|')), std::to_string(i + first));
      EXPECT_NE(a.works[i].find("|https://openalex.org/W" + std::to_string(i + 1) + "|"),
                std::string::npos);
    }
    // JSON Lines gives n lines; the array has two more, one for each bracket, so 2000 works make
    // 2002 lines.
    EXPECT_EQ(a.lines, static_cast<uint64_t>(n) + (first - 1) * 2);
  }
  SetPieceBytesForTesting(0);
}

TEST(OpenAlexReaderTest, DamagedGzipStopsTheReadNamingTheFile) {
  ScratchDir dir;
  std::string gz = GzipMember(std::string(kWork1) + "\n" + kWork2 + "\n");
  // The gzip trailer is 8 bytes, so taking 10 off also removes the end of the compressed data, not
  // just the checksum and length.
  WriteFile(dir / "w.gz", gz.substr(0, gz.size() - 10));
  Scanned s = Scan(dir / "w.gz");
  ASSERT_FALSE(s.status.ok());
  EXPECT_NE(s.status.error().description.find("w.gz: the gzip stream ends early"),
            std::string::npos);
}

// A byte order mark and white space may come before the brace or bracket that decides. Blanks
// alone, or no bytes, decide nothing and count as no match.
TEST(OpenAlexReaderTest, RecognisesWorksByTheirFirstBytes) {
  EXPECT_TRUE(LooksLikeOpenAlex("{\"id\""));
  EXPECT_TRUE(LooksLikeOpenAlex("\xEF\xBB\xBF \r\n ["));
  EXPECT_FALSE(LooksLikeOpenAlex("FN Clarivate"));
  EXPECT_FALSE(LooksLikeOpenAlex("PT\tAU\tTI"));
  EXPECT_FALSE(LooksLikeOpenAlex("   "));
  EXPECT_FALSE(LooksLikeOpenAlex(""));
}

TEST(WorkFilterTest, OnlyWorksThatMatterBecomeRecords) {
  ScratchDir dir;
  // The focal paper W100 with references W5 and W6, named by DOI.
  WorkFilter filter(100, {5, 6}, "doi:10.1/FOCAL", dir.path());
  // The focal paper matters by its number alone, with no references and no DOI.
  EXPECT_TRUE(filter.Matters(100, "", {}));
  EXPECT_TRUE(filter.Matters(7, "", {1, 2, 6}));
  // The DOI matches across its doi: and URL forms and without regard to case, though number 8 is
  // not the focal one.
  EXPECT_TRUE(filter.Matters(8, "https://doi.org/10.1/focal", {}));
  // The DOI here only begins with the focal one, so it must be compared whole; none of the
  // references is 5, 6 or 100.
  EXPECT_FALSE(filter.Matters(9, "https://doi.org/10.1/focal2", {1, 2, 3, 1000}));
  WriteFile(dir / "w", R"({"id": "W1", "referenced_works": ["W2", "W3"]})"
                       "\n"
                       R"({"id": "W2", "referenced_works": ["https://openalex.org/W5"]})"
                       "\n"
                       R"({"id": "W3", "referenced_works": "bad"})"
                       "\n"
                       R"({"id": "https://openalex.org/W100", "referenced_works": ["W5", "W6"]})"
                       "\n"
                       R"({"id": "W4"})"
                       "\n");
  Scanned s = Scan(dir / "w", false, &filter);
  ASSERT_TRUE(s.status.ok());
  EXPECT_EQ(s.works, (std::vector<std::string>{
                         "2|https://openalex.org/W2|||||W00000000005",
                         "4|https://openalex.org/W100|||||W00000000005 W00000000006"}));
  EXPECT_EQ(s.warnings.size(), 1u);  // malformed works are reported all the same
  // W1 and W4 passed, W2 and W100 mattered. The malformed W3 is in neither count, nor are the
  // direct calls to Matters above.
  EXPECT_EQ(filter.passed(), 2u);
  EXPECT_EQ(filter.mattered(), 2u);
}

TEST(WorkFilterTest, AWorkThatMattersIsLeftOutWhenItsIdCameEarlierInAWorkThatDidNot) {
  // W5 first cites nothing of the world, later it cites the focal paper: the later one is a
  // duplicate. W6 first cites the focal paper, later nothing: the first one stands. W7 matters
  // twice, W8 comes as a passed work only after it mattered, W9 within one piece.
  const std::string file0 = R"({"id": "W5", "referenced_works": ["W1"]})"
                            "\n"
                            R"({"id": "W6", "referenced_works": ["W100"]})"
                            "\n"
                            R"({"id": "W7", "referenced_works": ["W100"]})"
                            "\n"
                            R"({"id": "W8", "referenced_works": ["W100"]})"
                            "\n"
                            R"({"id": "W9"})"
                            "\n"
                            R"({"id": "W9", "referenced_works": ["W100"]})"
                            "\n";
  const std::string file1 = R"({"id": "W6"})"
                            "\n"
                            R"({"id": "https://openalex.org/W5", "referenced_works": ["W100"]})"
                            "\n"
                            R"({"id": "W7", "referenced_works": ["W100"]})"
                            "\n"
                            R"({"id": "W8", "referenced_works": ["W2"]})"
                            "\n";
  // The answer must not depend on the memory allowed; 16 bytes is too little for the works of
  // these files, while 1 MB is ample.
  for (size_t memory : {size_t{1} << 20, size_t{16}}) {
    SCOPED_TRACE(memory);
    ScratchDir dir;
    WriteFile(dir / "a", file0);
    // Enough works in the second file that its log spills in several writes.
    std::string big = file1;
    for (int i = 1000; i < 1200; ++i) big += R"({"id": "W)" + std::to_string(i) + "\"}\n";
    WriteFile(dir / "b.gz", GzipMember(big));
    WorkFilter filter(100, {}, "", dir.path(), memory);
    // Both scans share the filter, and the file numbers 0 and 1 tell it which work came earlier.
    ASSERT_TRUE(Scan(dir / "a", false, &filter, 0).status.ok());
    ASSERT_TRUE(Scan(dir / "b.gz", true, &filter, 1).status.ok());
    std::unordered_set<uint64_t> dups;
    // Asked after both scans, since a work in the second file can turn out to repeat one that
    // passed in the first.
    ASSERT_TRUE(filter.DuplicatesOfPassed(&dups).ok());
    // W5 passed in the first file and matters in the second; W9 does the same on neighbouring
    // lines. W7 is absent because neither of its copies passed: a repeat among works that matter
    // is not this set's concern.
    EXPECT_EQ(dups, (std::unordered_set<uint64_t>{5, 9}));
    // The scratch file is gone from the directory from the start.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
  }
}

// A snapshot as downloaded: a manifest beside folders of gzip parts; with a page and a plain
// part of JSON Lines among them. Read over several threads in small pieces, the works come in
// sorted path order, each file's in its order, with absolute lines; the filter sees the same.
TEST(OpenAlexScanTest, ASnapshotDirectoryReadsInSortedPathOrderOnManyThreads) {
  ScratchDir dir;
  const std::string works = dir / "snapshot/works";
  std::filesystem::create_directories(works + "/updated_date=2023-01-01");
  std::filesystem::create_directories(works + "/updated_date=2023-01-02");
  WriteFile(works + "/manifest",
            "{\"entries\": [{\"url\": \"s3://openalex/data/works/updated_date=2023-01-01/"
            "works-000.gz\", \"meta\": {\"record_count\": 300}}]}\n");
  // The files in the order a sorted listing gives them, and the works each holds.
  const std::vector<std::string> names = {
      "updated_date=2023-01-01/works-000.gz", "updated_date=2023-01-01/works-001",
      "updated_date=2023-01-01/works-002.gz", "updated_date=2023-01-02/page.json",
      "updated_date=2023-01-02/works-000.gz"};
  std::vector<std::string> expected;  // "file:line id"
  for (size_t f = 0; f < names.size(); ++f) {
    // The page puts two lines before its first work, which the expected line numbers below allow
    // for.
    std::string text = f == 3 ? "{\"meta\": {},\n\"results\": [\n" : "";
    for (int i = 0; i < 300; ++i) {
      // The thousands give the file and the rest the position, so work 12 of the third file is
      // W3012; the check on citing works below relies on this.
      const uint64_t id = (f + 1) * 1000 + static_cast<uint64_t>(i);
      // Every third work cites the focal paper W1; work 7 of the last file repeats work 8 of
      // the first, which cited nothing.
      const bool cites = i % 3 == 0 || (f == 4 && i == 7);
      const uint64_t shown = f == 4 && i == 7 ? 1008 : id;
      text += R"({"id": "https://openalex.org/W)" + std::to_string(shown) +
              R"(", "referenced_works": [")" + (cites ? "W1" : "W2") + R"(", "W)" +
              std::to_string(id + 5) + R"("], "abstract": ")" + std::string(i % 50, 'x') + "\"}" +
              (f == 3 ? (i < 299 ? ",\n" : "\n]}\n") : "\n");
      // File numbers start at 1 here because the manifest sorts first and takes number 0.
      expected.push_back(std::to_string(f + 1) + ":" + std::to_string(i + 1 + (f == 3 ? 2 : 0)) +
                         " W" + std::to_string(shown));
    }
    const std::string path = works + "/" + names[f];
    // The second and fourth files stay plain, so compressed and plain files alternate in one scan.
    WriteFile(path, f == 1 || f == 3 ? text : GzipMember(text));
  }
  std::vector<std::string> files;
  ASSERT_TRUE(ExpandInputs({works}, &files).ok());
  // One more than the names, for the manifest: it is listed as an input and passed over when it is
  // read.
  ASSERT_EQ(files.size(), names.size() + 1);
  EXPECT_EQ(files[0], works + "/manifest");
  auto shown = [](const testing::Scanned& s) {
    std::vector<std::string> out;
    for (const testing::Rec& r : s.records) {
      // Keys are full URLs; the part after the last slash gives the short ID used in the expected
      // strings.
      out.push_back(std::to_string(r.file) + ":" + std::to_string(r.line) + " " +
                    r.key.substr(r.key.rfind('/') + 1));
    }
    return out;
  };
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    testing::ScanSetup setup;
    setup.threads = threads;
    // Small pieces split each file many times, so with 8 threads the pieces can finish out of
    // order and have to be put back in it.
    setup.piece_bytes = 2048;
    testing::Scanned all = testing::ScanFiles(files, setup);
    ASSERT_TRUE(all.status.ok()) << all.Error();
    EXPECT_EQ(shown(all), expected);
    EXPECT_GT(all.batches, 50u);
    EXPECT_EQ(all.WarningText(),
              "0:1 an OpenAlex snapshot's manifest (it lists the files of works, it holds none): "
              "passed over\n");
    ASSERT_FALSE(all.progress.empty());
    // The last progress report must have reached its own total, the skipped manifest included.
    EXPECT_EQ(all.progress.back().first, all.progress.back().second);

    // A new filter for each thread count, since it gathers counts and IDs as it goes. The setup
    // only points to it, so it has to outlive the scan below.
    WorkFilter filter(1, {}, "", dir.path());
    setup.works_filter = &filter;
    testing::Scanned some = testing::ScanFiles(files, setup);
    ASSERT_TRUE(some.status.ok()) << some.Error();
    std::vector<std::string> citing;
    for (const std::string& e : expected) {
      const uint64_t n = std::stoull(e.substr(e.find('W') + 1));
      // The remainder by 1000 is the work's position, and every third cites. W1008 in the last
      // file needs its own clause: 8 is not divisible by 3, yet that copy cites the focal paper.
      if (n % 1000 % 3 == 0 || e == "5:8 W1008") citing.push_back(e);
    }
    EXPECT_EQ(shown(some), citing);
    // Each work is counted once, as passed or mattering, whatever the number of threads; the
    // manifest adds nothing.
    EXPECT_EQ(filter.passed() + filter.mattered(), expected.size());
    std::unordered_set<uint64_t> dups;
    ASSERT_TRUE(filter.DuplicatesOfPassed(&dups).ok());
    // W1008 passed in the first file and matters in the last, so the set is the same even when
    // later pieces are parsed first.
    EXPECT_EQ(dups, (std::unordered_set<uint64_t>{1008}));
  }
}

// Eleven digits are the limit: 99999999999 is accepted and 100000000000 is not. Leading zeros are
// dropped, the prefix is matched without regard to case, and a bare host that is not OpenAlex's is
// refused.
TEST(OpenAlexIdTest, FormsOfAnIdAndTheStoredForm) {
  struct Case {
    const char* text;
    uint64_t number;  // 0: not a work ID
  } cases[] = {
      {"W2741809807", 2741809807},
      {"w123", 123},
      {"https://openalex.org/W123", 123},
      {"HTTP://OpenAlex.org/W123", 123},
      {"openalex.org/works/W0123", 123},
      {"https://openalex.org/works/W5", 5},
      {"W99999999999", 99999999999},
      {"W100000000000", 0},
      {"W0", 0},
      {"W", 0},
      {"W12x", 0},
      {"A123", 0},
      {"https://W123", 0},
      {"https://example.org/W123", 0},
      {"", 0},
      {" W1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t n = 0;
    // Zero stands for a refusal in the table, which works because W0 is itself no valid ID.
    EXPECT_EQ(ParseWorkId(c.text, &n), c.number != 0);
    if (c.number != 0) {
      EXPECT_EQ(n, c.number);
    }
  }
  // Numbers are padded to eleven digits: 123 gets eight zeros, the ten digits of 2741809807 get
  // one.
  EXPECT_EQ(StoredWorkId(123), "W00000000123");
  EXPECT_EQ(StoredWorkId(2741809807), "W02741809807");
  // The largest number still fits the fixed size; equal length is what keeps one stored ID from
  // being the beginning of another.
  EXPECT_EQ(StoredWorkId(kMaxWorkNumber).size(), kStoredWorkIdSize);
  // No stored ID begins another: W123 does not find W1234.
  EXPECT_NE(StoredWorkId(1234).substr(0, StoredWorkId(123).size()), StoredWorkId(123));
}

}  // namespace
}  // namespace kebo::prep
