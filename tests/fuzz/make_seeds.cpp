// Writes the seed inputs of the fuzz targets: small tables written by the table layer (with a
// few header variants a reader meets in the wild), index files from the index builder, typed
// key sequences, numeric cases and small exports for kebo-prep's readers. The seeds are committed
// under tests/fuzz/corpus/; run this again only to renew them:
//
//   build/fuzz/fuzz_seeds tests/fuzz/corpus
//
// Each seed goes to <dir>/<target>/seed-<name>; the output is the same on every run.
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "tables/dbf_table.h"
#include "tables/ntx_builder.h"

namespace {

using kebo::Value;
using kebo::tables::DbfTable;
using kebo::tables::FieldDef;
namespace fs = std::filesystem;

// Set once by main before the first seed function runs; Put builds its paths from it.
fs::path g_root;

// Ends the process from any depth, so callers such as Table can go on using a result right after
// the check, with no error path of their own.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

// Binary mode keeps line ends and NUL bytes exactly as the seed holds them, and an existing seed
// of the same name is replaced whole, so a renewed corpus keeps no old tail.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + (dir / name).string());
}

// A file that cannot be opened comes back as an empty string, so Table and Index first check that
// Close or Finish succeeded.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- Tables ---------------------------------------------------------------------------------

using Row = std::vector<Value>;

// Every table goes through the same seed.dbf in the work directory, and only its bytes are
// returned, so calls must not overlap. The entries of `deleted` are row numbers counted from 0.
std::string Table(const fs::path& work, const std::vector<FieldDef>& fields,
                  const std::vector<Row>& rows, const std::vector<size_t>& deleted = {}) {
  const std::string path = (work / "seed.dbf").string();
  std::unique_ptr<DbfTable> t;
  if (!DbfTable::Create(path, fields, &t).ok()) Fail("create " + path);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!t->Append().ok()) Fail("append");
    for (size_t i = 0; i < rows[r].size(); ++i) {
      // A nil value is not written at all: the field stays as Append left it. The status of
      // PutValue is dropped, so a value the field does not take does not end the run.
      if (!rows[r][i].is_nil()) (void)t->PutValue(static_cast<int>(i), rows[r][i]);
    }
    // The mark goes on while the row just appended is still the current record, hence inside the
    // row loop and before the next Append.
    for (size_t d : deleted) {
      if (d == r) t->SetDeleted(true);
    }
  }
  // The file is read back only after Close, when the table layer has finished writing it.
  if (!t->Close().ok()) Fail("close");
  return Slurp(path);
}

Value T(const char* s) { return Value::Text(s); }
Value I(int64_t n) { return Value::Integer(n); }

void TableSeeds(const fs::path& work) {
  const std::string target = "dbf_open_fuzz";
  const std::vector<FieldDef> definition = {{"FIELD_NAME", 'C', 10, 0},
                                            {"FIELD_TYPE", 'C', 1, 0},
                                            {"FIELD_LEN", 'N', 3, 0},
                                            {"FIELD_DEC", 'N', 3, 0}};
  Put(target, "temp-empty", Table(work, definition, {}));
  // The character rows leave FIELD_DEC nil while the numeric rows give it a number, 0 or 6, so the
  // seed has both unset and zero decimals.
  Put(target, "temp-rows",
      Table(work, definition,
            {{T("NR"), T("C"), I(10), Value()},
             {T("A1"), T("N"), I(10), I(0)},
             {T("LABEL"), T("C"), I(100), Value()},
             {T("DI"), T("N"), I(10), I(6)}}));

  // The numeric DI fields are 10 wide with 6 decimals: minus one third, as -0.333333, takes nine
  // of the ten columns.
  const std::vector<FieldDef> summary = {
      {"NB", 'N', 10, 0},     {"NF", 'N', 10, 0}, {"NR0", 'N', 10, 0}, {"NB5", 'N', 10, 0},
      {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6}, {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};
  Put(target, "kebo",
      Table(work, summary,
            {{I(1), I(2), I(0), I(1), T("abc"), Value::Double(1.0 / 3, 6),
              Value::Double(2.0 / 3, 6), Value::Double(-1.0 / 3, 6)}}));

  const std::vector<FieldDef> link = {{"NR", 'C', 10, 0}, {"CR", 'C', 24, 0}};
  // The last argument marks row 2, the "Lee K" record, as deleted; it stays in the file. The
  // accented row holds single code page bytes, not UTF-8, and the last row has an empty CR.
  const std::string cr = Table(work, link,
                               {{T("1"), T("SMITH J, 1999, NATURE")},
                                {T("1"), T("doe a, 2001, cell")},
                                {T("2"), T("Lee K, 1987, PHYS REV")},
                                {T("2"), T("\x81\x82 accents")},
                                {T("10"), T("")}},
                               {2});
  Put(target, "cr", cr);

  // The same link table as other writers leave it: a stale record count, no end byte, a
  // header without the 0x00 after its terminator, and a half record at the end.
  std::string stale = cr;
  // Byte 4 is the low byte of the header's little-endian record count. The table has five records,
  // the deleted one included, but the header now claims nine.
  stale[4] = 9;
  Put(target, "cr-stale-count", stale);
  Put(target, "cr-no-end-byte", cr.substr(0, cr.size() - 1));
  // The end byte is dropped first so that the tail begins where a sixth record would. A whole
  // record takes 35 bytes (the delete flag, 10 for NR, 24 for CR), and the added text is shorter
  // than that.
  Put(target, "cr-half-record", cr.substr(0, cr.size() - 1) + "3         HALF");

  // Covers the field types the other tables lack (F, D and L) and a character field longer than
  // 255. The second row is all nil, so each of its fields stays as Append left it.
  const std::vector<FieldDef> wide = {{"LONGTEXT", 'C', 300, 0},
                                      {"AMOUNT", 'N', 8, 2},
                                      {"RATE", 'F', 6, 3},
                                      {"WHEN", 'D', 8, 0},
                                      {"OK", 'L', 1, 0}};
  Put(target, "wide",
      Table(work, wide,
            {{T("long text"), Value::Double(-12.345, 2), Value::Double(0.5, 3),
              Value::Date("20240131"), Value::Logical(true)},
             {Value(), Value(), Value(), Value(), Value()}}));

  // A memo field: the header declares a memo file (version 0x83), and a 0x30 header with the
  // memo flag.
  std::string memo =
      Table(work, {{"NR", 'C', 10, 0}, {"NOTE", 'C', 10, 0}}, {{T("7"), T("0000000001")}});
  memo[0] = static_cast<char>(0x83);
  // The header takes 32 bytes and each field descriptor another 32, with the type at byte 11 of
  // the descriptor. Offset 75 is therefore the type of the second field, NOTE, which was created
  // as C and becomes M only here.
  memo[32 + 32 + 11] = 'M';
  Put(target, "memo-83", memo);
  // Goes on from the bytes already patched above, so NOTE is still of type M in this variant.
  memo[0] = 0x30;
  memo[28] = 0x02;
  Put(target, "memo-30", memo);
}

// ---- Index files ----------------------------------------------------------------------------

std::string Index(const fs::path& work, int key_len, const std::string& expression,
                  const std::vector<std::string>& keys) {
  const std::string path = (work / "seed.ntx").string();
  kebo::NtxBuilder b(key_len, expression);
  uint32_t recno = 0;
  // Record numbers start at 1, because the increment comes before the use. Zero is not usable: the
  // index reader gives it as the sign of standing past the end.
  for (const std::string& k : keys) b.Add(k, ++recno);
  if (!b.Finish(path).ok()) Fail("index " + path);
  return Slurp(path);
}

void IndexSeeds(const fs::path& work) {
  const std::string target = "ntx_seek_fuzz";
  Put(target, "empty", Index(work, 10, "nr", {}));
  // The keys are added out of order, and "1" comes twice, as records 2 and 5.
  Put(target, "five", Index(work, 10, "nr", {"3", "1", "2", "10", "1"}));
  std::vector<std::string> keys;
  // 37 and 101 share no factor, so the first 101 steps give each number from 0 to 100 once, in
  // scattered order (0, 37, 74, 10, ...). The remaining 19 steps repeat the first 19 keys.
  for (int i = 0; i < 120; ++i) keys.push_back(std::to_string((i * 37) % 101));
  // With 10-byte keys an item takes 18 bytes and its slot 2, so a 1024-byte page has room for at
  // most 50 keys. 120 keys therefore need more than one page.
  Put(target, "two-levels", Index(work, 10, "nr", keys));
  keys.clear();
  // Only three different keys for 200 records: 67 times a, 67 times b and 66 times c. A page holds
  // at most 91 one-byte keys, so the equal keys are spread over several pages.
  for (int i = 0; i < 200; ++i) keys.push_back(std::string(1, "abc"[i % 3]));
  Put(target, "duplicates", Index(work, 1, "cr", keys));
  keys.clear();
  // The keys are added in falling order, from 9 down to 1. At 256 bytes, the longest key the
  // header rules allow, a page holds at most two of them. Two levels then hold at most 2 + 3 * 2 =
  // 8 keys, so nine need a third.
  for (int i = 0; i < 9; ++i) keys.push_back("reference " + std::to_string(9 - i));
  Put(target, "key-256", Index(work, 256, "cr", keys));
}

// ---- Keys -----------------------------------------------------------------------------------

void KeySeeds() {
  const std::string target = "key_decoder_fuzz";
  // The fuzz target uses each seed twice, as raw terminal bytes and as picks from its table of
  // typed keys. In "unknown" the long parameter exceeds a signed 64-bit integer. "cut" ends in a
  // bare Esc, which also reaches the target's case for an Esc typed last. "controls" gives its
  // length and adds the NUL separately, since a plain C string would end at it. "bad-utf8" has
  // overlong, surrogate, out-of-range and cut-off forms, with one good character among them.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"label", "abc\r "},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D"},
      {"home-end", "\x1b[H\x1b[1~\x1bOH\x1b[F\x1b[4~\x1bOF"},
      {"edit", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[Z"},
      {"ctrl", "\x1b[1;5C\x1b[1;5D\x1b[1;5H\x1b[1;5F"},
      {"function",
       "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~"
       "\x1b[24~"},
      {"unknown", "\x1b[99~\x1b[1;2A\x1bOx\x1b[12345678901234567890~"},
      {"cut", "\x1b[1;5\x03x\x1b[12\x1b"},
      {"esc", "\x1bx\x1b\x1b\x1b\r"},
      {"controls", std::string("\x01\x02\x08\x7f\t\n\x17\x1c\x1f", 9) + std::string(1, '\0')},
      {"utf8", "\xc3\xbc\xc3\xa9\xe2\x95\x94\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"bad-utf8", "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x95\xc3\xbc\x80\xff"},
  };
  for (const auto& [name, bytes] : seeds) Put(target, name, bytes);
}

// ---- Numbers --------------------------------------------------------------------------------

std::string NumberCase(int width, int decimals, double x, int64_t n, const std::string& text) {
  std::string out;
  // Layout: width less one, decimals, eight bytes of the double, eight of the integer, then the
  // text from byte 18 on. A width of 10 is stored as 9. Both numbers are copied in the byte order
  // of the machine that runs this.
  out.push_back(static_cast<char>(width - 1));
  out.push_back(static_cast<char>(decimals));
  char buf[8];
  std::memcpy(buf, &x, 8);
  out.append(buf, 8);
  std::memcpy(buf, &n, 8);
  out.append(buf, 8);
  return out + text;
}

void NumberSeeds() {
  const std::string target = "numeric_fuzz";
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t min64 = std::numeric_limits<int64_t>::min();
  const int64_t max64 = std::numeric_limits<int64_t>::max();
  Put(target, "half", NumberCase(10, 6, 0.5, 7, "  0.500000"));
  Put(target, "third", NumberCase(10, 6, 1.0 / 3, -1, " -0.333333"));
  Put(target, "round-2", NumberCase(10, 2, 0.565, 100, "      0.57"));
  // No double is exactly 2.675; the nearest lies slightly below it, so rounding to two decimals is
  // a near tie. The text has mixed white space in front and a stray letter behind the number.
  Put(target, "round-2675", NumberCase(10, 2, 2.675, 0, " \t\r\n+12.5x"));
  // -999999999 fills the ten columns exactly; the "overflow" case below has -1000000000, which
  // needs eleven.
  Put(target, "half-away", NumberCase(10, 0, -2.5, -999999999, "-999999999"));
  Put(target, "width-3", NumberCase(3, 0, 10, 100, "100"));
  // Rounding to six decimals carries into a new digit: 1000.000000 needs 11 columns and the width
  // is 10. In the "carry" case 100.000000 fits exactly.
  Put(target, "overflow", NumberCase(10, 6, 999.9999996, -1000000000, "**********"));
  Put(target, "carry", NumberCase(10, 6, 99.9999996, 0, "0000123.4500"));
  // Rounds to zero at six decimals from a negative number, so the sign is the point of interest;
  // the text is a negative zero as well.
  Put(target, "tiny", NumberCase(10, 6, -0.0000001, 0, "-0.0000"));
  Put(target, "int-range", NumberCase(20, 0, 1e19, min64, "-9223372036854775808"));
  // The text is one more than the largest 64-bit integer, while the integer field holds that
  // largest value itself. The double ends in an exact half, which it can still represent at this
  // size.
  Put(target, "int-past", NumberCase(20, 0, -1e15 - 0.5, max64, "9223372036854775808"));
  // 320 nines lie beyond the largest double, about 1.8e308. The text of the "small" case, 1e-331,
  // lies below the smallest one above zero.
  Put(target, "huge", NumberCase(20, 6, inf, 0, std::string(320, '9') + ".5"));
  Put(target, "small", NumberCase(12, 6, 5e-7, 0, "0." + std::string(330, '0') + "1"));
  Put(target, "nan", NumberCase(5, 1, std::nan(""), 0, ".."));
}

// ---- OpenAlex works --------------------------------------------------------------------------

// One gzip member holding `data` (isa-l's one-shot deflate at its plainest level).
std::string Gzip(const std::string& data) {
  // Half as much again plus 1024 bytes leaves room for the gzip header and trailer and for data
  // that does not shrink. The string is cut to the real length at the end.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  isal_zstream z;
  // Must come before the fields are set, because it resets the stream, gzip_flag included.
  isal_deflate_stateless_init(&z);
  z.gzip_flag = IGZIP_GZIP;
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uint32_t>(data.size());
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = static_cast<uint32_t>(out.size());
  // Marks this input as the last, so the member is complete and several can be joined, as the
  // "members" seed does.
  z.end_of_stream = 1;
  if (isal_deflate_stateless(&z) != COMP_OK) Fail("gzip");
  out.resize(z.total_out);
  return out;
}

// Byte 0 is the piece size (as for the other readers), the file follows.
void OpenAlexSeeds() {
  const std::string target = "openalex_fuzz";
  // The piece byte is added as a one-character string because it can be zero, which would end a C
  // string literal.
  auto put = [&](const std::string& name, char piece, const std::string& file) {
    Put(target, name, std::string(1, piece) + file);
  };
  // The raw literals keep the backslashes, so the JSON escapes for the accented letter and the
  // slash reach the file undecoded. The works referred to are given both as a full address and as
  // a bare id.
  const std::string w1 =
      R"({"id": "https://openalex.org/W11", "doi": "https://doi.org/10.1/a", "title": "T\u00e9 \/ x",)"
      R"( "publication_year": 1999, "authorships": [{"author": {"display_name": "Kim, S"}}],)"
      R"( "referenced_works": ["https://openalex.org/W5", "W6"], "related_works": ["W7"]})";
  const std::string w2 =
      R"({"id": "W22", "display_name": "Second", "doi": null, "referenced_works": []})";
  // Mixes line ends, LF and CRLF, with an empty line, and has the second work twice.
  const std::string lines = w1 + "\n" + w2 + "\r\n\n" + w2 + "\n";
  put("lines", '\x00', lines);
  put("lines-gzip", '\x10', Gzip(lines));
  // Two gzip members back to back, followed by four zero bytes that belong to neither.
  put("members", '\x05', Gzip(w1 + "\n") + Gzip(w2 + "\n") + std::string(4, '\0'));
  put("page", '\x00',
      "{\"meta\": {\"count\": 2},\n \"results\": [\n" + w1 + ",\n" + w2 +
          "\n], \"group_by\": []}\n");
  put("array-gzip", '\x20', Gzip("\xEF\xBB\xBF[" + w1 + ", " + w2 + "]"));
  // Two JSON documents with nothing between them. The second spells a letter of "results" as an
  // escape, so the name matches only once decoded, and its list ends in a number instead of a
  // work.
  put("pages", '\x03', "{\"results\": [" + w1 + "]}{\"re\\u0073ults\": [" + w2 + ", 3]}");
  // A good work comes first, then one kind of damage per line: no JSON, an array, a string where a
  // list or a number belongs, no id, a broken byte with half a surrogate pair, and two objects on
  // one line without a final line end.
  put("malformed", '\x00',
      w2 + "\nhello\n[1]\n" + R"({"id": "W9", "referenced_works": "W1"})" + "\n" +
          R"({"id": "W9", "publication_year": "1999"})" + "\n" + R"({"title": "no id"})" + "\n" +
          "{\"id\": \"W3\", \"title\": \"a\xff\\ud800b\"}\n" + R"({"id": "W4"} {"id": "W5"})");
  // The work sits inside 201 nested arrays, all of them closed again.
  put("deep", '\x08', "[" + std::string(200, '[') + w1 + std::string(200, ']') + "]");
  const std::string gz = Gzip(lines);
  // A gzip member ends in eight bytes, the checksum and the length. Without the last five, the
  // compressed data is whole but only three bytes of the checksum are left.
  put("gzip-cut", '\x40', gz.substr(0, gz.size() - 5));
}

// ---- kebo-prep's readers ------------------------------------------------------------------------

// UTF-8 text as UTF-16 little-endian with its byte-order mark.
std::string Utf16(const std::string& utf8) {
  // Needs well-formed UTF-8 with characters of at most three bytes: each becomes a single 16-bit
  // unit, and the bytes that follow a lead byte are read without a test for the end of the text.
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xE0) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F), n = 3;
    } else if (c >= 0xC0) {
      // For example C3 A9: 0x03 shifted left by six is 0xC0, and with 0x29 it gives 0xE9, written
      // below as E9 00.
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F), n = 2;
    }
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
    i += n;
  }
  return out;
}

// Byte 0 of a reader's input is its piece size; the file follows.
void PrepSeeds() {
  // Lines that start with three spaces continue the field above: a second author, the rest of a
  // title, a further reference. The second record has far fewer fields than the first.
  const std::string tagged =
      "FN Clarivate Analytics Web of Science\nVR 1.0\nPT J\nAU Nasalski, W\n   Smith, J\n"
      "TI Three-dimensional beam\n   scattering\nCR Han F. X., 1999, J AM CHEM SOC, V121, P3563\n"
      "   HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f\nJ9 J OPT SOC AM A\n"
      "PY 1996\nVL 13\nBP 172\nDI 10.1364/JOSAA.13.000172\nUT WOS:A1996TQ12300021\nER\n\n"
      "PT J\nAU M\xC3\xBCller, K\nCR Nasalski W, 1996, J OPT SOC AM A, V13, P172\nUT WOS:2\nER\n"
      "\nEF\n";
  Put("tagged_reader_fuzz", "export", "\x05" + tagged);
  // The same export with the byte-order mark after the piece byte and every LF turned into CRLF.
  Put(
      "tagged_reader_fuzz", "crlf-bom", "\x01\xEF\xBB\xBF" + [&] {
        std::string s;
        for (char c : tagged) s += c == '\n' ? "\r\n" : std::string(1, c);
        return s;
      }());
  // Records here start without the previous one's ER, repeat UT or lack it, and the last one
  // breaks off inside a date. The byte-order mark stands in a literal of its own because the F of
  // "FN" is a hex digit and would be read as part of the escape.
  Put("tagged_reader_fuzz", "untidy",
      "\x02note\nFN x\nPT J\nUT A\nCR a\nPT J\nUT B\nUT C\nER\ngarbage\nPT J\n  x\nER\nEF\n"
      "\xEF\xBB\xBF"
      "FN y\nPT J\nCR r\nUT D\nDA 2024-0");
  Put("tagged_reader_fuzz", "utf16-cr", "\x03" + Utf16("FN x\rPT J\rUT A\rCR \xC3\xA9\rER\rEF\r"));

  // Each line that is not empty ends in a tab before its CRLF, which leaves an empty cell after
  // the last named column.
  const std::string tab =
      "PT\tAU\tTI\tCR\tJ9\tPY\tVL\tBP\tDI\tUT\tDA\t\r\n"
      "J\tNasalski, W; Smith, J\tBeam\tHan F. X., 1999, J AM CHEM SOC, V121, P3563; [Anonymous], "
      "2001, NATURE\tJ OPT SOC AM A\t1996\t13\t172\t10.1364/JOSAA.13.000172\tWOS:A1\t2024\t\r\n"
      "\r\nB\tM\xC3\xBCller, K\tZweite\t\t\t2001\t\t\t\tWOS:2\t2024\t\r\n";
  Put("tab_reader_fuzz", "export", "\x04" + tab);
  Put("tab_reader_fuzz", "utf16", "\x02" + Utf16(tab));
  // Has a row with more cells than the header and one with fewer, then repeated headers in the
  // middle of the file, one behind a byte-order mark and the last with UT and CR swapped.
  Put("tab_reader_fuzz", "untidy",
      "\x01PT\tCR\tUT\nJ\tr\tA\tx\nJ\tr\nPT\tCR\tUT\t\n\xEF\xBB\xBFPT\tCR\tUT\nPT\tUT\tCR\n"
      "J\tr\tWOS:0");

  // Rows of one NR stand together. The quoted cells contain commas, doubled quotes and a line
  // break, so a line end does not always end a row; P3 has an empty reference.
  Put("link_list_fuzz", "grouped",
      "\x03NR,CR,note\r\nP1,\"Han F. X., 1999, J AM CHEM SOC, V121, P3563\",x\r\n"
      "P1,\"say \"\"hi\"\"\",\r\nP2,\"two\r\nlines\",y\r\n\r\nP3,,\r\n");
  // A comes back after B, one row has no NR, one has a cell too many, and the header appears again
  // as a row. The quote opened before r6 runs over the line end to the one before r7.
  Put("link_list_fuzz", "scattered",
      "\x02NR,CR\nA,r1\nB,r2\nA,r3\n,r4\nC,r5,extra\nNR,CR\nB,\"r6\nA,\"r7");
  Put("link_list_fuzz", "utf16", "\x01" + Utf16("NR,CR\r\n1,\xC3\xA9\r\n1,b\r\n2,c"));

  // The abstract has a line break inside its quotes, and the references have commas and semicolons
  // inside one cell. The second row leaves the cells from Source title to Abstract empty and
  // unquoted.
  Put("scopus_reader_fuzz", "export",
      "\x04\xEF\xBB\xBF\"Authors\",\"Title\",\"Year\",\"Source title\",\"Volume\",\"Issue\","
      "\"Page start\",\"Page end\",\"DOI\",\"Abstract\",\"References\",\"EID\"\r\n"
      "\"Lee V.R.; Wilkerson M.H.\",\"A call for \"\"data\"\"\",\"2021\",\"Educ Res\",\"50\",\"9\","
      "\"664\",\"672\",\"10.3102/x\",\"Two,\r\nlines\",\"Cohen, W.M., Absorptive (1990) ASQ, 35 "
      "(1), pp. 128-152; Kim W.-K., T, J, 12, pp.5, (2019)\",\"2-s2.0-1\"\r\n\r\n"
      "\"[No author name available]\",\"T\",\"2020\",,,,,,,,\"r\",\"2-s2.0-2\"\r\n");
  Put("scopus_reader_fuzz", "untidy",
      "\x01EID,Authors,Title,Year,References\nA,\"a, b\",t,2000,r\nB,a,t,2000,r,x\n,a\n"
      "\xEF\xBB\xBF\"EID\",\"Authors\",\"Title\",\"Year\",\"References\"\n\"C\"x,a\"b,t\n"
      "Authors,EID,Title,Year,References\nD,a,t,20");
  Put("scopus_reader_fuzz", "cr-open-quote",
      "\x02EID,Authors,Title,Year,References\rA,a,t,2000,\"r\r\nr\"\rB,\"a,t,2000,r\r");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: fuzz_seeds <corpus dir>");
  g_root = argv[1];
  // A table header carries the date of its last change, so the date is fixed before the first
  // table is written; otherwise the table seeds would differ from day to day.
  DbfTable::SetTodayForTesting(2024, 1, 31);
  // The process id keeps two runs at the same time from writing over each other's seed.dbf and
  // seed.ntx.
  const fs::path work = fs::temp_directory_path() / ("kebo-seeds-" + std::to_string(::getpid()));
  fs::create_directories(work);
  TableSeeds(work);
  IndexSeeds(work);
  KeySeeds();
  NumberSeeds();
  OpenAlexSeeds();
  PrepSeeds();
  fs::remove_all(work);
  return 0;
}
