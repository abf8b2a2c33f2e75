// The interface each input kind implements, and what the scan asks of it.
//
// A reader owns one input file. The scan calls NextPiece() one call at a time, in order (under a
// lock, so not always from the same thread), to take the next stretch of the decoded input that
// holds only whole records (a piece never splits a record); it then calls Load() and Parse() for
// pieces on several threads at once, in any order, and joins the batches in piece order. So a
// kind is parallel within a file when its records can be found without parsing them (a line per
// work, an `ER` line), and parallel over files always. A reader whose pieces can be cut by
// looking only near the cut leaves the reading of their bytes to Load(), so that the reads run
// on the workers too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "prep/read/record.h"

namespace kebo::prep {

struct Piece {
  std::string bytes;         // decoded UTF-8: byte-order mark gone, UTF-16 transcoded, inflated
  uint64_t input_bytes = 0;  // bytes of the file (as stored: compressed for gzip) it covers
  uint64_t offset = 0;       // where those bytes start in the file (for a reader's own Load)
  bool last = false;         // the input's last piece: a record still open at its end is cut short
  // What decoding met (a UTF-16 character cut off at the end, say), lines relative to the
  // piece as in Parse; the scan adds them to the piece's batch.
  std::vector<Warning> warnings;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Takes the next piece in order; *got is false at the end of the input. A read that fails
  // is a failed status naming the file.
  virtual Status NextPiece(Piece* piece, bool* got) = 0;
  // Fills piece->bytes when NextPiece() left that to the worker (it then set only the offset
  // and the input bytes). Called on a worker thread before Parse(), several at once; a read
  // that fails is a failed status naming the file. The default has nothing to do.
  virtual Status Load(Piece* piece) const {
    (void)piece;
    return Status::OK();
  }
  // Parses one piece into records, skipping malformed ones with a warning. Safe to call from
  // several threads at once (the reader's state after NextPiece, such as the column map of a
  // tab-delimited header, is read only). Lines in the batch are relative to the piece (line 1
  // is the piece's first line); the scan makes them absolute by adding the lines of the pieces
  // before it, so `lines` receives the number of lines the piece holds.
  virtual void Parse(const Piece& piece, uint32_t file, RecordBatch* batch,
                     uint64_t* lines) const = 0;
};

// Opens the reader of `kind` for `path` (the input's index in the scan: `file`).
Status OpenReader(const std::string& path, InputKind kind, uint32_t file,
                  const ScanOptions& options, std::unique_ptr<Reader>* out);

// The size of the pieces the readers cut (about; a piece always ends at a record's end). Tests
// make it small to put cuts everywhere; 0 restores the default.
void SetPieceBytesForTesting(size_t bytes);
size_t PieceBytes();

}  // namespace kebo::prep
