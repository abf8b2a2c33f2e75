// A new table written from start to end in one stream: the builder side of the table file,
// apart from the reader (dbf_table.h). Records are laid out by DbfRecordFormat, which worker
// threads may use on buffers of their own, and appended in order; Finish writes the end-of-file
// byte and then the header with the record count, so a table that was not finished is never
// mistaken for a complete one by its count.
//
//   header (count 0 until Finish) | descriptors | 0x0D 0x00 | records ... | 0x1A
//
// Only character fields are written by this builder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/io_buffer.h"

namespace kebo::tables {

// Lays out records of one table: the deletion flag, then every field at its width.
class DbfRecordFormat {
 public:
  explicit DbfRecordFormat(const std::vector<FieldDef>& fields);

  uint32_t record_length() const { return record_length_; }
  size_t field_count() const { return offsets_.size(); }
  uint32_t offset(size_t field) const { return offsets_[field]; }
  uint32_t width(size_t field) const { return widths_[field]; }

  // A live record with every field blank, at `rec` (record_length() bytes).
  void Blank(char* rec) const;
  // Stores a character value into field `field` of the record at `rec`: cut to the width,
  // blank-filled.
  void Put(char* rec, size_t field, std::string_view value) const;

 private:
  uint32_t record_length_ = 1;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> widths_;
};

struct DbfWriterOptions {
  uint8_t code_page = kCodePageNone;  // the language-driver byte of the header
  int year = 0, month = 0, day = 0;   // the header date; 0: today, local time
  // Records handed over with AppendOwned are written by a thread of the writer's own, so that
  // the caller goes on making the next ones meanwhile.
  bool background = false;
  // With a background thread: threads that lay out the records handed over with AppendLaidOut,
  // several at once, while that thread writes them in order.
  unsigned format_threads = 0;
  // The most records the table may get, when known: disk space for them is set aside first
  // (writing into it is markedly quicker than growing a file), and what is left is given back
  // at the end. 0: nothing set aside.
  uint64_t expected_records = 0;
  // What is gathered before it goes down (without a background thread); 0: 1 MiB. Many tables
  // written at once each take a small one.
  size_t buffer_bytes = 0;
};

class DbfWriter {
 public:
  // Most records a header can count.
  static constexpr uint64_t kMaxRecords = 0xFFFFFFFFu;

  // Creates the table file `path`, which must not exist yet, and writes its head. Fails when
  // the fields cannot be described by a header (none, a name too long, a width out of range, a
  // type other than C) or the file cannot be created.
  static Status Create(const std::string& path, const std::vector<FieldDef>& fields,
                       const DbfWriterOptions& options, std::unique_ptr<DbfWriter>* out);
  // The same on a file already created and open (empty; written from its start).
  static Status Create(File file, const std::vector<FieldDef>& fields,
                       const DbfWriterOptions& options, std::unique_ptr<DbfWriter>* out);
  ~DbfWriter();
  DbfWriter(const DbfWriter&) = delete;
  DbfWriter& operator=(const DbfWriter&) = delete;

  const DbfRecordFormat& format() const { return format_; }
  uint64_t record_count() const { return records_; }
  const std::string& path() const { return file_.path(); }

  // Appends one record from the values of its fields, in field order (missing ones blank).
  Status Append(const std::vector<std::string_view>& values);
  // Appends whole records laid out by format(): `bytes` holds a multiple of the record length.
  Status AppendRecords(std::string_view bytes);
  // As AppendRecords, taking the buffer over (written by the background thread when there is
  // one).
  Status AppendOwned(std::string&& bytes);
  // Appends `count` records that `lay` lays out later, into count * record_length() bytes, on
  // one of the formatting threads (several at a time); they are written in the order appended.
  // Without formatting threads `lay` runs at once.
  Status AppendLaidOut(uint64_t count, std::function<void(char*)> lay);
  // A buffer for AppendOwned: one the writer has written from before when there is one (its
  // bytes are those written; the caller overwrites them), so that its memory is reused instead
  // of being given back and asked for again, which makes the system clear every page anew.
  std::string TakeBuffer();
  // Writes what is left, the end-of-file byte and the header with the record count and the
  // date, and closes the file. The table is complete only when this succeeds.
  Status Finish();

 private:
  DbfWriter(File file, std::vector<FieldDef> fields, const DbfWriterOptions& options);
  Status Flush();
  Status WriteOut(const char* data, size_t n);
  Status CountRecords(size_t bytes);
  // A buffer on huge pages that the records of several small jobs are laid out in, one after
  // another, so that each job does not hold whole huge pages of its own.
  struct LaidBlock {
    IoBuffer buffer;
    size_t used = 0;     // bytes given to jobs
    size_t pending = 0;  // jobs given room in it and not yet written
  };
  struct Job {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string bytes;  // handed over, or copied
    // Where a formatting thread lays it out: `size` bytes at `at` of a shared block, or else
    // the first `size` of a buffer of its own.
    std::shared_ptr<LaidBlock> block;
    size_t at = 0;
    IoBuffer laid;
    std::function<void(char*)> lay;  // until it is laid out
    bool taken = false, ready = false;
  };
  bool background() const { return !threads_.empty(); }
  Status Enqueue(std::unique_ptr<Job> job);
  // Gives a job to be laid out its room in the open block, opening another when it has too
  // little left. Called with the lock held.
  void PlaceInBlock(Job* job);
  // A buffer of at least `n` bytes on huge pages, a kept one when one is large enough. Called
  // with the lock held.
  IoBuffer TakeLaid(size_t n);
  void KeepLaid(IoBuffer buffer);
  void WriteLoop();
  void FormatLoop();
  Status StopBackground();

  File file_;
  std::vector<FieldDef> fields_;
  DbfWriterOptions options_;
  DbfRecordFormat format_;
  uint64_t records_ = 0;
  uint64_t offset_ = 0;  // where the next bytes go
  bool preallocated_ = false;
  std::string buffer_;  // small appends gathered before they go down
  std::string record_;  // one record being laid out

  // The background threads: the writer first, then the formatters. Jobs in order, written at
  // their offsets once laid out.
  std::vector<std::thread> threads_;
  // Each waits on a condition of its own, woken only by a change that concerns it: the
  // formatting threads for a job to lay out, the writing thread for the first job to be laid
  // out, the appending caller for room in the queue.
  std::mutex mu_;
  std::condition_variable format_cv_, write_cv_, room_cv_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<std::string> spare_;         // written buffers kept for TakeBuffer
  std::vector<IoBuffer> spare_laid_;       // written buffers kept for the formatting threads
  std::shared_ptr<LaidBlock> open_block_;  // where the next small job is laid out
  size_t queued_bytes_ = 0;
  bool stopping_ = false;
  Status background_status_;
};

}  // namespace kebo::tables
