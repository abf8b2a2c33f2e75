// kebo-corpus's CSV reader on arbitrary bytes: the header, the blocks and the rows. Checked:
// the rows (fields, lines, what is malformed) are the same wherever the blocks are cut, every
// byte after the header lies in exactly one block, and lines never go back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corpus/csv_file.h"
#include "fuzz/fuzz_util.h"

namespace {

std::string Rows(const kebo::corpus::CsvFile& f, size_t block, unsigned threads) {
  std::vector<kebo::corpus::CsvBlock> blocks;
  if (!f.Split(block, threads, &blocks).ok()) return "split failed";
  std::string all;
  uint64_t last_end = 0, last_line = 0;
  for (const kebo::corpus::CsvBlock& b : blocks) {
    FUZZ_CHECK(b.begin < b.end && b.end <= f.size(), "a block outside the file");
    FUZZ_CHECK(last_end == 0 || b.begin == last_end, "blocks with a gap or an overlap");
    last_end = b.end;
    std::string bytes;
    if (!f.Read(b, &bytes).ok()) return "read failed";
    kebo::corpus::CsvRows rows(bytes, b.line);
    std::vector<std::string_view> fields;
    uint64_t line = 0;
    const char* error = nullptr;
    while (rows.Next(&fields, &line, &error)) {
      FUZZ_CHECK(line >= last_line, "lines went back");
      last_line = line;
      all += std::to_string(line);
      if (error) all += std::string(" !") + error;
      for (std::string_view x : fields) {
        all += '|';
        all.append(x);
      }
      all += '\n';
    }
  }
  if (!blocks.empty()) FUZZ_CHECK(last_end == f.size(), "the blocks stop before the end");
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kebo::fuzz::ScratchDir dir;
  const std::string path =
      dir.Write("in.csv", std::string_view(reinterpret_cast<const char*>(data), size));
  kebo::corpus::CsvFile f;
  if (!kebo::corpus::CsvFile::Open(path, &f).ok()) return 0;
  const std::string whole = Rows(f, size_t{1} << 20, 1);
  for (size_t block : {1, 2, 7, 64})
    FUZZ_CHECK(Rows(f, block, 2) == whole, "rows depend on the cut");
  return 0;
}
