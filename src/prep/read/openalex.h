// The reader of OpenAlex works.
//
// An input is a sequence of JSON values, plain or gzip-compressed: JSON Lines (one work object
// a line, as the snapshot holds them), an API page (an object whose `results` array holds the
// works; the rest of it is ignored), or an array of works; pages and arrays may follow one
// another in one file. From each work it takes `id`, `doi`, `publication_year`, `title` (else
// `display_name`), `authorships[0].author.display_name` and `referenced_works`; everything
// else is skipped over unread. References come in the stored form of work IDs and the key as
// WorkKey() writes the ID (openalex_id.h), whatever form the work used; the other fields as the
// work holds them. A work that is not a JSON object, lacks its `id`, holds
// a used field of the wrong type, or names a work that is not an OpenAlex work ID is skipped with a
// warning naming its line. A snapshot's manifest (an object whose first key is `entries`, which
// lists the files of works) is passed over with a note.
//
// JSON Lines, recognised by a first line that holds one whole work, is cut into pieces at line
// ends without looking inside the lines, so the works of one file are parsed on several
// threads. Any other shape is taken apart by a small scanner that follows strings and brackets
// to find where each work starts and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "prep/read/gzip_stream.h"
#include "prep/read/reader.h"
#include "prep/read/record.h"
#include "prep/read/work_sieve.h"

namespace kebo::prep {

// The largest work taken; a larger one is skipped with a warning without being held whole.
constexpr size_t kMaxWorkBytes = size_t{16} << 20;
// Bytes after the end of a piece's text that the parser may read (it reads ahead in blocks).
constexpr size_t kJsonPadding = 64;

// True when `head`, the first decoded bytes of an input (a UTF-8 byte-order mark allowed),
// starts like OpenAlex works: blanks, then `{` or `[`.
bool LooksLikeOpenAlex(std::string_view head);

class OpenAlexReader final : public Reader {
 public:
  ~OpenAlexReader() override;
  // Opens `path` (plain or gzip) as the scan's input number `file`. With a filter, only the
  // works that matter to it become records; the others are logged with it (see WorkSieve).
  static Status Open(const std::string& path, uint32_t file, WorkSieve* filter,
                     std::unique_ptr<Reader>* out);

  Status NextPiece(Piece* piece, bool* got) override;
  void Parse(const Piece& piece, uint32_t file, RecordBatch* batch, uint64_t* lines) const override;

 private:
  class Splitter;
  OpenAlexReader() = default;
  Status Start();  // reads the head and chooses how to cut
  Status ReadMore(std::string* into, size_t* got);
  Status NextLinePiece(Piece* piece, bool* got);
  Status NextDocumentPiece(Piece* piece, bool* got);
  Status NextManifestPiece(Piece* piece, bool* got);
  Status SkipLongLine(Piece* piece);
  void StartPiece(Piece* piece, char shape);
  void FinishPiece(Piece* piece);

  std::unique_ptr<ByteStream> stream_;
  uint32_t file_ = 0;
  WorkSieve* filter_ = nullptr;
  uint32_t pieces_made_ = 0;
  bool started_ = false;
  bool line_mode_ = false;
  bool manifest_ = false;
  bool manifest_done_ = false;
  bool eof_ = false;
  bool skipping_line_ = false;  // inside a line longer than kMaxWorkBytes
  uint64_t skipped_bytes_ = 0;
  std::string carry_;  // decoded bytes read but not yet in a piece
  uint64_t stored_reported_ = 0;
  bool document_done_ = false;
  uint64_t piece_start_newlines_ = 0;  // newlines before the next entry piece
  std::unique_ptr<Splitter> splitter_;
};

}  // namespace kebo::prep
