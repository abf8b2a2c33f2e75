// Writes the seed inputs of the fuzz targets: small tables written by the table layer (with a
// few header variants a reader meets in the wild), index files from the index builder, typed
// key sequences and numeric cases. The seeds are committed under tests/fuzz/corpus/; run this
// again only to renew them:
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

fs::path g_root;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

void Put(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + (dir / name).string());
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- Tables ---------------------------------------------------------------------------------

using Row = std::vector<Value>;

std::string Table(const fs::path& work, const std::vector<FieldDef>& fields,
                  const std::vector<Row>& rows, const std::vector<size_t>& deleted = {}) {
  const std::string path = (work / "seed.dbf").string();
  std::unique_ptr<DbfTable> t;
  if (!DbfTable::Create(path, fields, &t).ok()) Fail("create " + path);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!t->Append().ok()) Fail("append");
    for (size_t i = 0; i < rows[r].size(); ++i) {
      if (!rows[r][i].is_nil()) (void)t->PutValue(static_cast<int>(i), rows[r][i]);
    }
    for (size_t d : deleted) {
      if (d == r) t->SetDeleted(true);
    }
  }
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
  Put(target, "temp-rows",
      Table(work, definition,
            {{T("NR"), T("C"), I(10), Value()},
             {T("A1"), T("N"), I(10), I(0)},
             {T("LABEL"), T("C"), I(100), Value()},
             {T("DI"), T("N"), I(10), I(6)}}));

  const std::vector<FieldDef> summary = {
      {"NB", 'N', 10, 0},     {"NF", 'N', 10, 0}, {"NR0", 'N', 10, 0}, {"NB5", 'N', 10, 0},
      {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6}, {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};
  Put(target, "kebo",
      Table(work, summary,
            {{I(1), I(2), I(0), I(1), T("abc"), Value::Double(1.0 / 3, 6),
              Value::Double(2.0 / 3, 6), Value::Double(-1.0 / 3, 6)}}));

  const std::vector<FieldDef> link = {{"NR", 'C', 10, 0}, {"CR", 'C', 24, 0}};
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
  stale[4] = 9;
  Put(target, "cr-stale-count", stale);
  Put(target, "cr-no-end-byte", cr.substr(0, cr.size() - 1));
  Put(target, "cr-half-record", cr.substr(0, cr.size() - 1) + "3         HALF");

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
  memo[32 + 32 + 11] = 'M';
  Put(target, "memo-83", memo);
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
  for (const std::string& k : keys) b.Add(k, ++recno);
  if (!b.Finish(path).ok()) Fail("index " + path);
  return Slurp(path);
}

void IndexSeeds(const fs::path& work) {
  const std::string target = "ntx_seek_fuzz";
  Put(target, "empty", Index(work, 10, "nr", {}));
  Put(target, "five", Index(work, 10, "nr", {"3", "1", "2", "10", "1"}));
  std::vector<std::string> keys;
  for (int i = 0; i < 120; ++i) keys.push_back(std::to_string((i * 37) % 101));
  Put(target, "two-levels", Index(work, 10, "nr", keys));
  keys.clear();
  for (int i = 0; i < 200; ++i) keys.push_back(std::string(1, "abc"[i % 3]));
  Put(target, "duplicates", Index(work, 1, "cr", keys));
  keys.clear();
  for (int i = 0; i < 9; ++i) keys.push_back("reference " + std::to_string(9 - i));
  Put(target, "key-256", Index(work, 256, "cr", keys));
}

// ---- Keys -----------------------------------------------------------------------------------

void KeySeeds() {
  const std::string target = "key_decoder_fuzz";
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
  Put(target, "round-2675", NumberCase(10, 2, 2.675, 0, " \t\r\n+12.5x"));
  Put(target, "half-away", NumberCase(10, 0, -2.5, -999999999, "-999999999"));
  Put(target, "width-3", NumberCase(3, 0, 10, 100, "100"));
  Put(target, "overflow", NumberCase(10, 6, 999.9999996, -1000000000, "**********"));
  Put(target, "carry", NumberCase(10, 6, 99.9999996, 0, "0000123.4500"));
  Put(target, "tiny", NumberCase(10, 6, -0.0000001, 0, "-0.0000"));
  Put(target, "int-range", NumberCase(20, 0, 1e19, min64, "-9223372036854775808"));
  Put(target, "int-past", NumberCase(20, 0, -1e15 - 0.5, max64, "9223372036854775808"));
  Put(target, "huge", NumberCase(20, 6, inf, 0, std::string(320, '9') + ".5"));
  Put(target, "small", NumberCase(12, 6, 5e-7, 0, "0." + std::string(330, '0') + "1"));
  Put(target, "nan", NumberCase(5, 1, std::nan(""), 0, ".."));
}

// ---- OpenAlex works --------------------------------------------------------------------------

// One gzip member holding `data` (isa-l's one-shot deflate at its plainest level).
std::string Gzip(const std::string& data) {
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  isal_zstream z;
  isal_deflate_stateless_init(&z);
  z.gzip_flag = IGZIP_GZIP;
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uint32_t>(data.size());
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = static_cast<uint32_t>(out.size());
  z.end_of_stream = 1;
  if (isal_deflate_stateless(&z) != COMP_OK) Fail("gzip");
  out.resize(z.total_out);
  return out;
}

void OpenAlexSeeds() {
  const std::string target = "openalex_fuzz";
  const std::string w1 =
      R"({"id": "https://openalex.org/W11", "doi": "https://doi.org/10.1/a", "title": "T\u00e9 \/ x",)"
      R"( "publication_year": 1999, "authorships": [{"author": {"display_name": "Kim, S"}}],)"
      R"( "referenced_works": ["https://openalex.org/W5", "W6"], "related_works": ["W7"]})";
  const std::string w2 =
      R"({"id": "W22", "display_name": "Second", "doi": null, "referenced_works": []})";
  const std::string lines = w1 + "\n" + w2 + "\r\n\n" + w2 + "\n";
  Put(target, "lines", lines);
  Put(target, "lines-gzip", Gzip(lines));
  Put(target, "members", Gzip(w1 + "\n") + Gzip(w2 + "\n") + std::string(4, '\0'));
  Put(target, "page",
      "{\"meta\": {\"count\": 2},\n \"results\": [\n" + w1 + ",\n" + w2 +
          "\n], \"group_by\": []}\n");
  Put(target, "array-gzip", Gzip("\xEF\xBB\xBF[" + w1 + ", " + w2 + "]"));
  Put(target, "pages", "{\"results\": [" + w1 + "]}{\"re\\u0073ults\": [" + w2 + ", 3]}");
  Put(target, "malformed",
      w2 + "\nhello\n[1]\n" + R"({"id": "W9", "referenced_works": "W1"})" + "\n" +
          R"({"id": "W9", "publication_year": "1999"})" + "\n" + R"({"title": "no id"})" + "\n" +
          "{\"id\": \"W3\", \"title\": \"a\xff\\ud800b\"}\n" + R"({"id": "W4"} {"id": "W5"})");
  Put(target, "deep", "[" + std::string(200, '[') + w1 + std::string(200, ']') + "]");
  const std::string gz = Gzip(lines);
  Put(target, "gzip-cut", gz.substr(0, gz.size() - 5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: fuzz_seeds <corpus dir>");
  g_root = argv[1];
  DbfTable::SetTodayForTesting(2024, 1, 31);
  const fs::path work = fs::temp_directory_path() / ("kebo-seeds-" + std::to_string(::getpid()));
  fs::create_directories(work);
  TableSeeds(work);
  IndexSeeds(work);
  KeySeeds();
  NumberSeeds();
  OpenAlexSeeds();
  fs::remove_all(work);
  return 0;
}
