// The OpenAlex reader on arbitrary input: byte 0 is the piece size and the rest the file, as
// stored (plain JSON of any shape, or gzip members). Checked: what prep_fuzz_util.h checks of
// every reader (the same records in small pieces and large, and through the scan), and
//   - the reader ends: a failed status (gzip damage) or the end of the input, never a crash;
//   - every record's fields and references are spans inside its batch's text, its key and each
//     reference are OpenAlex work IDs, its line lies within the lines the pieces cover, and
//     records and warnings come in the order of their lines;
//   - parsing the pieces in reverse order gives the same records and warnings (pieces stand on
//     their own, as the scan's parallel parsing needs).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "fuzz/prep_fuzz_util.h"
#include "prep/read/openalex.h"
#include "prep/read/openalex_id.h"

namespace {

using kebo::prep::OpenAlexReader;
using kebo::prep::ParseWorkId;
using kebo::prep::Piece;
using kebo::prep::Reader;
using kebo::prep::RecordBatch;
using kebo::prep::Span;

kebo::fuzz::ScratchDir& Scratch() {
  static kebo::fuzz::ScratchDir dir;
  return dir;
}

void CheckSpan(const RecordBatch& b, Span s) {
  FUZZ_CHECK(uint64_t{s.offset} + s.size <= b.text.size(), "span past the text");
}

// The batches of all pieces in piece order, rendered to one string for comparison.
std::string Render(const std::vector<RecordBatch>& batches, const std::vector<uint64_t>& lines) {
  std::string out;
  uint64_t base = 0;
  uint64_t last = 0;
  for (size_t i = 0; i < batches.size(); ++i) {
    const RecordBatch& b = batches[i];
    for (const auto& r : b.records) {
      CheckSpan(b, r.key);
      CheckSpan(b, r.doi);
      CheckSpan(b, r.year);
      CheckSpan(b, r.first_author);
      CheckSpan(b, r.title);
      FUZZ_CHECK(uint64_t{r.first_ref} + r.ref_count <= b.refs.size(), "references past the list");
      uint64_t n = 0;
      FUZZ_CHECK(ParseWorkId(b.Get(r.key), &n), "key not a work ID");
      for (uint32_t k = 0; k < r.ref_count; ++k) {
        CheckSpan(b, b.refs[r.first_ref + k]);
        FUZZ_CHECK(ParseWorkId(b.Get(b.refs[r.first_ref + k]), &n), "reference not a work ID");
      }
      FUZZ_CHECK(r.where.file == 7, "file index");
      FUZZ_CHECK(r.where.line >= 1 && r.where.line <= lines[i] + 1, "line outside the piece");
      const uint64_t abs = base + r.where.line;
      FUZZ_CHECK(abs >= last, "records out of line order");
      last = abs;
      out += std::to_string(abs) + " " + std::string(b.Get(r.key)) + " " +
             std::string(b.Get(r.title)) + " " + std::to_string(r.ref_count) + "\n";
    }
    for (const auto& w : b.warnings) {
      FUZZ_CHECK(w.where.line >= 1 && w.where.line <= lines[i] + 1, "warning outside the piece");
      FUZZ_CHECK(!w.message.empty(), "empty warning");
      out += std::to_string(base + w.where.line) + " ! " + w.message + "\n";
    }
    base += lines[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kebo::fuzz::FuzzReader(kebo::prep::InputKind::kOpenAlex, data, size);
  const std::string path =
      Scratch().Write("works", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::unique_ptr<Reader> reader;
  FUZZ_CHECK(OpenAlexReader::Open(path, 7, nullptr, &reader).ok(), "open");
  std::vector<Piece> pieces;
  for (;;) {
    Piece p;
    bool got = false;
    if (!reader->NextPiece(&p, &got).ok()) return 0;  // damaged gzip: reported, nothing more
    if (!got) break;
    FUZZ_CHECK(pieces.size() < 100000, "the reader does not end");
    pieces.push_back(std::move(p));
  }
  std::vector<RecordBatch> forward(pieces.size()), backward(pieces.size());
  std::vector<uint64_t> lines(pieces.size()), lines_back(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) reader->Parse(pieces[i], 7, &forward[i], &lines[i]);
  for (size_t i = pieces.size(); i-- > 0;) {
    reader->Parse(pieces[i], 7, &backward[i], &lines_back[i]);
  }
  FUZZ_CHECK(lines == lines_back, "lines depend on the order");
  FUZZ_CHECK(Render(forward, lines) == Render(backward, lines_back),
             "records depend on the order of parsing");
  return 0;
}
