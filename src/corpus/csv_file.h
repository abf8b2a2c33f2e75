// CSV files (RFC 4180, a header row) read in large blocks on several threads.
//
// A row ends at a line feed outside double quotes (a carriage return before it is dropped), so
// whether a byte lies inside quotes is the parity of the quotes before it. The file is cut into
// blocks of whole rows by counting the quotes and line feeds of equal stretches on all threads
// at once and then moving each cut to the next row end: the blocks are the same rows a reading
// from front to back finds, wherever the stretches fall, and each block knows the line it
// starts on, so a row is named by file and line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kebo::corpus {

// Whole rows: bytes [begin, end) of the file, the first starting on line `line` (from 1).
struct CsvBlock {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t line = 0;
};

class CsvFile {
 public:
  CsvFile() = default;
  ~CsvFile();
  CsvFile(CsvFile&& o) noexcept;
  CsvFile& operator=(CsvFile&& o) noexcept;
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // Opens `path` and reads its header row (a UTF-8 byte-order mark before it is passed over).
  // A file that cannot be opened or read, or has no header row, is a failed status naming it.
  static Status Open(const std::string& path, CsvFile* out);

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }
  const std::vector<std::string>& columns() const { return columns_; }
  // The column named `name`: the one of exactly that name, else the first whose name equals it
  // without regard to the case of A to Z; -1 when there is none.
  int Column(std::string_view name) const;

  // Cuts the rows after the header into blocks of about `block_bytes`, counting on `threads`
  // threads. The blocks cover the rows in order, none empty.
  Status Split(size_t block_bytes, unsigned threads, std::vector<CsvBlock>* blocks) const;
  // Reads a block's bytes into `out`.
  Status Read(const CsvBlock& block, std::string* out) const;

 private:
  Status ReadAt(uint64_t offset, size_t size, char* into, size_t* got) const;
  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
  uint64_t body_ = 0;       // where the rows after the header start
  uint64_t body_line_ = 0;  // the line they start on
  std::vector<std::string> columns_;
};

// The rows of a block's bytes, one after another.
class CsvRows {
 public:
  CsvRows(std::string_view bytes, uint64_t first_line) : bytes_(bytes), line_(first_line) {}
  // The next row that is not blank: its fields (views into the bytes, or into storage of this
  // object for quoted fields with doubled quotes, valid until the next call) and the line it
  // starts on. `*error` is set to what is wrong when the row is malformed (a quote inside a
  // field that is not quoted, text after a closing quote, a quote left open), otherwise to
  // nullptr. False after the last row.
  bool Next(std::vector<std::string_view>* fields, uint64_t* line, const char** error);

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  uint64_t line_;
  std::string scratch_;
};

}  // namespace kebo::corpus
