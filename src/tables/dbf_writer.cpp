/*
 * Builds a new table of character fields front to back: a placeholder head first, then records at
 * growing offsets, and last the end byte and the real header. Small pieces gather in one buffer,
 * and whatever goes down later flushes that buffer first, so file order is call order. With
 * background writing on, pieces become jobs whose file offsets are fixed on entering the queue.
 * Formatting threads may fill jobs in parallel while one thread writes them in queue order. The
 * count and the gathering buffer are touched without the lock, so appends and the finishing call
 * must not overlap. A background write failure surfaces at a later enqueue or at the finish.
 */
#include "tables/dbf_writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace kebo::tables {
namespace {

// Small appends are gathered up to this much before they go down in one write.
constexpr size_t kBufferBytes = size_t{1} << 20;
// How much the background thread may have waiting before AppendOwned waits for it: enough that
// a writer held up for a moment (a busy machine) finds work laid out when it comes back.
constexpr size_t kQueueBytes = size_t{12} << 20;
// Written buffers kept for reuse.
constexpr size_t kSpareBuffers = 4;
// Buffers the formatting threads lay records out in, kept for reuse: enough for all that may
// wait. They are on huge pages (the system copies from them into the page cache markedly
// quicker), in whole huge pages.
constexpr size_t kSpareLaidBuffers = kQueueBytes / IoBuffer::kHugePage + 8;
// The jobs laid out are often far smaller than a huge page (a few hundred KB of records): those
// of up to this size share blocks of it, one after another, so that what waits for the writing
// thread holds about as much memory as its records and not whole huge pages for each job.
constexpr size_t kLaidBlockBytes = 2 * IoBuffer::kHugePage;
// The widest character field a header describes in byte 16 alone, which every reader knows.
constexpr int kMaxCharWidth = 255;

Status Invalid(const std::string& path, const std::string& what) {
  ErrorRecord e;
  e.filename = path;
  e.gencode = kGenArgument;
  e.description = what;
  return Status(std::move(e));
}

void LocalDate(int* year, int* month, int* day) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  *year = tm.tm_year + 1900;
  *month = tm.tm_mon + 1;
  *day = tm.tm_mday;
}

// Whether a header can describe `fields` and this builder write them.
Status CheckFields(const std::string& path, const std::vector<FieldDef>& fields) {
  if (fields.empty() || fields.size() > kMaxFields)
    return Invalid(path, "a table needs 1 to 2046 fields");
  // Starts at 1 for the deletion flag that precedes the fields. With 256 fields of width 255 the
  // sum is 65281 and fits; one more such field makes 65536, which is refused.
  uint64_t record_length = 1;
  for (const FieldDef& f : fields) {
    if (f.name.empty() || f.name.size() > kFldNameMax) {
      return Invalid(path, "field name \"" + f.name + "\" is not 1 to 10 characters");
    }
    if (f.type != 'C')
      return Invalid(path, "field " + f.name + ": only character fields are written");
    if (f.length < 1 || f.length > kMaxCharWidth) {
      return Invalid(
          path, "field " + f.name + ": width " + std::to_string(f.length) + " is not 1 to 255");
    }
    record_length += static_cast<uint64_t>(f.length);
  }
  if (record_length > kMaxRecordLength) return Invalid(path, "records longer than 65535 bytes");
  return Status::OK();
}

}  // namespace

DbfRecordFormat::DbfRecordFormat(const std::vector<FieldDef>& fields) {
  for (const FieldDef& f : fields) {
    // Each offset is the length summed before the field's own width is added, so fields lie back
    // to back in list order.
    offsets_.push_back(record_length_);
    widths_.push_back(static_cast<uint32_t>(f.length));
    record_length_ += static_cast<uint32_t>(f.length);
  }
}

// Covers the deletion flag as well, and a space there marks the record as not deleted.
void DbfRecordFormat::Blank(char* rec) const { std::memset(rec, ' ', record_length_); }

// Cuts a long value and fills a short one with spaces: "abc" in a field of width 5 becomes "abc"
// and two spaces. The field index is not checked, so the caller must keep it below the field
// count.
void DbfRecordFormat::Put(char* rec, size_t field, std::string_view value) const {
  const size_t w = widths_[field];
  const size_t n = value.size() < w ? value.size() : w;
  char* at = rec + offsets_[field];
  std::memcpy(at, value.data(), n);
  std::memset(at + n, ' ', w - n);
}

// The format is built from the member list and not from the parameter, which has been moved from
// by then; the list must therefore be declared before the format in the class.
DbfWriter::DbfWriter(File file, std::vector<FieldDef> fields, const DbfWriterOptions& options)
    : file_(std::move(file)), fields_(std::move(fields)), options_(options), format_(fields_) {}

// Joins the threads, since destroying a joinable std::thread ends the process. Queued jobs are
// still written, but the gathering buffer is not flushed and the header keeps its placeholder
// count; only Finish() completes the table.
DbfWriter::~DbfWriter() {
  if (background()) (void)StopBackground();
}

Status DbfWriter::Create(const std::string& path, const std::vector<FieldDef>& fields,
                         const DbfWriterOptions& options, std::unique_ptr<DbfWriter>* out) {
  Status s = CheckFields(path, fields);
  if (!s.ok()) return s;
  File file;
  s = File::CreateNew(path, &file);
  if (!s.ok()) return s;
  return Create(std::move(file), fields, options, out);
}

Status DbfWriter::Create(File file, const std::vector<FieldDef>& fields,
                         const DbfWriterOptions& options, std::unique_ptr<DbfWriter>* out) {
  Status s = CheckFields(file.path(), fields);
  if (!s.ok()) return s;
  std::unique_ptr<DbfWriter> w(new DbfWriter(std::move(file), fields, options));
  // Some readers take the decimals byte of a character field as the high byte of its width, so a
  // leftover value could change the width they see.
  for (FieldDef& f : w->fields_) f.decimals = 0;
  // Count 0 and the date 1900-01-01 hold the place until Finish() overwrites the fixed header; the
  // descriptors behind it are final here.
  const std::string head = EncodeTableHead(w->fields_, 0, 1900, 1, 1, options.code_page);
  s = w->file_.WriteAt(0, head.data(), head.size());
  if (!s.ok()) return s;
  w->offset_ = head.size();
  w->record_.resize(w->format_.record_length());
  // The upper bound also keeps the product far from overflowing 64 bits. The extra byte is for the
  // end mark: 100 records of 21 bytes reserve the head plus 2101 bytes.
  if (options.expected_records > 0 && options.expected_records <= kMaxRecords) {
    w->preallocated_ = w->file_.Preallocate(
        head.size() + options.expected_records * w->format_.record_length() + 1);
  }
  if (options.background) {
    // The threads keep the raw address, which stays valid when the owning pointer is handed to the
    // caller because the object itself does not move.
    DbfWriter* p = w.get();
    p->threads_.emplace_back([p] { p->WriteLoop(); });
    for (unsigned i = 0; i < options.format_threads; ++i)
      p->threads_.emplace_back([p] { p->FormatLoop(); });
  }
  *out = std::move(w);
  return Status::OK();
}

// Counts a piece before it is accepted, and refuses it whole if it would pass the limit: at
// 4294967290 records a piece of 5 fits and one of 6 does not. This keeps the cast to 32 bits in
// Finish() exact.
Status DbfWriter::CountRecords(size_t bytes) {
  const uint64_t n = bytes / format_.record_length();
  if (records_ + n > kMaxRecords) {
    ErrorRecord e;
    e.filename = file_.path();
    e.gencode = kGenLimit;
    e.description = "more records than a table can count (4294967295)";
    return Status(std::move(e));
  }
  records_ += n;
  return Status::OK();
}

// Fields without a value stay blank, and values beyond the last field are ignored.
Status DbfWriter::Append(const std::vector<std::string_view>& values) {
  format_.Blank(record_.data());
  for (size_t i = 0; i < values.size() && i < format_.field_count(); ++i) {
    format_.Put(record_.data(), i, values[i]);
  }
  return AppendRecords(record_);
}

Status DbfWriter::AppendRecords(std::string_view bytes) {
  if (bytes.size() % format_.record_length() != 0) {
    return Invalid(file_.path(), "a piece of records that is not whole records");
  }
  Status s = CountRecords(bytes.size());
  if (!s.ok()) return s;
  const size_t limit = options_.buffer_bytes != 0 ? options_.buffer_bytes : kBufferBytes;
  // With the default limit of 1048576 bytes, a buffer of 1048000 and a piece of 1000 do not fit
  // together: the buffer goes down first, then the piece directly, without passing through the
  // emptied buffer.
  if (buffer_.size() + bytes.size() <= limit) {
    buffer_.append(bytes);
    return Status::OK();
  }
  s = Flush();
  if (!s.ok()) return s;
  return WriteOut(bytes.data(), bytes.size());
}

Status DbfWriter::AppendOwned(std::string&& bytes) {
  if (!background()) return AppendRecords(bytes);
  if (bytes.size() % format_.record_length() != 0) {
    return Invalid(file_.path(), "a piece of records that is not whole records");
  }
  Status s = CountRecords(bytes.size());
  if (!s.ok()) return s;
  // Records gathered earlier must take their offsets before this job takes its own.
  s = Flush();
  if (!s.ok()) return s;
  auto job = std::make_unique<Job>();
  job->size = bytes.size();
  job->bytes = std::move(bytes);
  job->ready = true;
  return Enqueue(std::move(job));
}

// `lay` must fill all the bytes of its records, because the memory it gets may be reused and still
// hold old ones. With formatting threads it runs later and possibly beside other calls, so
// whatever it refers to must live until then, at the latest until the threads are joined.
Status DbfWriter::AppendLaidOut(uint64_t count, std::function<void(char*)> lay) {
  const uint64_t size = count * format_.record_length();
  // Without formatting threads nobody would make an unfilled job ready and the writing thread
  // would wait on it forever, so the caller's thread fills it here.
  if (!background() || options_.format_threads == 0) {
    std::string bytes = TakeBuffer();
    bytes.resize(size);
    lay(bytes.data());
    return AppendOwned(std::move(bytes));
  }
  Status s = CountRecords(size);
  if (!s.ok()) return s;
  s = Flush();
  if (!s.ok()) return s;
  auto job = std::make_unique<Job>();
  job->size = size;
  job->lay = std::move(lay);
  return Enqueue(std::move(job));
}

Status DbfWriter::Enqueue(std::unique_ptr<Job> job) {
  std::unique_lock<std::mutex> lock(mu_);
  // The test looks at what already waits, not at the new job, so the queue can pass the limit by
  // one job, and a job larger than the limit still gets in. A failed write also ends the wait.
  room_cv_.wait(lock, [&] { return queued_bytes_ <= kQueueBytes || !background_status_.ok(); });
  if (!background_status_.ok()) return background_status_;
  // Fixing the offset under the lock, together with the place in the queue, lets jobs be filled in
  // any order without moving in the file.
  job->offset = offset_;
  offset_ += job->size;
  queued_bytes_ += job->size;
  const bool ready = job->ready;
  if (!ready && job->size > 0 && job->size <= kLaidBlockBytes) PlaceInBlock(job.get());
  queue_.push_back(std::move(job));
  if (!ready) {
    // A ready job behind others needs no wake-up: the writing thread looks at the front again
    // after each write, and a front still being filled is announced by FormatLoop().
    format_cv_.notify_one();
  } else if (queue_.size() == 1) {
    write_cv_.notify_one();
  }
  return Status::OK();
}

// Runs under the lock. A block that is replaced while jobs in it are pending stays alive through
// their shared pointers, and WriteLoop() recovers its buffer after the last of them.
void DbfWriter::PlaceInBlock(Job* job) {
  if (open_block_ == nullptr || open_block_->buffer.size() - open_block_->used < job->size) {
    if (open_block_ != nullptr && open_block_->pending == 0) {
      KeepLaid(std::move(open_block_->buffer));
    }
    open_block_ = std::make_shared<LaidBlock>();
    open_block_->buffer = TakeLaid(kLaidBlockBytes);
  }
  job->block = open_block_;
  job->at = open_block_->used;
  open_block_->used += job->size;
  ++open_block_->pending;
}

IoBuffer DbfWriter::TakeLaid(size_t n) {
  for (size_t i = 0; i < spare_laid_.size(); ++i) {
    if (spare_laid_[i].size() >= n) {
      IoBuffer buffer = std::move(spare_laid_[i]);
      spare_laid_.erase(spare_laid_.begin() + static_cast<std::ptrdiff_t>(i));
      return buffer;
    }
  }
  // Rounds up to whole huge pages: one byte more than a page takes two.
  const size_t pages = (n + IoBuffer::kHugePage - 1) / IoBuffer::kHugePage;
  return IoBuffer(pages * IoBuffer::kHugePage, IoBuffer::kHuge);
}

void DbfWriter::KeepLaid(IoBuffer buffer) {
  if (spare_laid_.size() < kSpareLaidBuffers) spare_laid_.push_back(std::move(buffer));
}

std::string DbfWriter::TakeBuffer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (spare_.empty()) return std::string();
  std::string b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

Status DbfWriter::Flush() {
  if (buffer_.empty()) return Status::OK();
  Status s = WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
  return s;
}

Status DbfWriter::WriteOut(const char* data, size_t n) {
  if (background()) {
    auto job = std::make_unique<Job>();
    job->size = n;
    job->bytes.assign(data, n);
    job->ready = true;
    return Enqueue(std::move(job));
  }
  Status s = file_.WriteAt(offset_, data, n);
  if (!s.ok()) return s;
  offset_ += n;
  return Status::OK();
}

void DbfWriter::FormatLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The first job in order that nobody lays out yet.
    Job* job = nullptr;
    // Looks for work before looking at the stop flag, so jobs still unfilled at shutdown are laid
    // out before the thread leaves.
    format_cv_.wait(lock, [&] {
      for (const std::unique_ptr<Job>& j : queue_) {
        if (!j->ready && !j->taken) {
          job = j.get();
          return true;
        }
      }
      return stopping_;
    });
    if (job == nullptr) return;
    job->taken = true;
    char none = 0;  // where no records at all are laid out
    char* out = &none;
    IoBuffer buffer;
    if (job->block != nullptr) {
      out = job->block->buffer.data() + job->at;
    } else if (job->size > 0) {
      buffer = TakeLaid(job->size);
      out = buffer.data();
    }
    // Filling runs unlocked so that several jobs can be laid out at once. The pointer stays good
    // because the writing thread removes a job only once it is ready.
    lock.unlock();
    job->lay(out);
    std::function<void(char*)>().swap(job->lay);  // what it held goes now
    lock.lock();
    job->laid = std::move(buffer);
    job->ready = true;
    if (queue_.front().get() == job) write_cv_.notify_one();
  }
}

void DbfWriter::WriteLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    write_cv_.wait(lock, [&] {
      return (!queue_.empty() && queue_.front()->ready) || (stopping_ && queue_.empty());
    });
    if (queue_.empty()) return;
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const char* data = job->block != nullptr         ? job->block->buffer.data() + job->at
                       : job->laid.data() != nullptr ? job->laid.data()
                                                     : job->bytes.data();
    // After a failure the remaining jobs are taken off unwritten, so that waiting callers wake and
    // the join can finish. Reading the status unlocked works because this thread alone assigns it.
    Status s = background_status_.ok() ? file_.WriteAt(job->offset, data, job->size) : Status::OK();
    lock.lock();
    if (job->block != nullptr) {
      // A block all of whose jobs are written is free again: from its start while it is the
      // open one, else for the next block.
      LaidBlock& block = *job->block;
      if (--block.pending == 0) {
        if (job->block == open_block_) {
          block.used = 0;
        } else {
          KeepLaid(std::move(block.buffer));
        }
      }
      job->block.reset();
    } else if (job->laid.data() != nullptr) {
      KeepLaid(std::move(job->laid));
    } else if (spare_.size() < kSpareBuffers) {
      spare_.push_back(std::move(job->bytes));
    }
    // Bytes count as queued until their write is over, so the limit covers the job being written
    // too.
    queued_bytes_ -= job->size;
    if (!s.ok() && background_status_.ok()) background_status_ = std::move(s);
    room_cv_.notify_all();
  }
}

Status DbfWriter::StopBackground() {
  {
    // Setting the flag under the lock keeps a thread from missing the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  format_cv_.notify_all();
  write_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  open_block_.reset();
  spare_laid_.clear();
  return background_status_;
}

Status DbfWriter::Finish() {
  Status s = Flush();
  // The threads must be done before the end byte and header go down, so that the header counts
  // only records whose writes succeeded. Any earlier failure returns with the placeholder still in
  // place.
  if (background()) {
    Status b = StopBackground();
    if (s.ok()) s = std::move(b);
  }
  if (!s.ok()) return s;
  const char eof = kEofByte;
  s = file_.WriteAt(offset_, &eof, 1);
  if (!s.ok()) return s;
  int y = options_.year, m = options_.month, d = options_.day;
  if (y == 0) LocalDate(&y, &m, &d);
  char header[kHeaderSize];
  EncodeHeader(static_cast<uint32_t>(records_), HeaderLength(fields_.size()),
               format_.record_length(), y, m, d, header, options_.code_page);
  s = file_.WriteAt(0, header, kHeaderSize);
  if (!s.ok()) return s;
  if (preallocated_) {
    // Reserved space may reach past the last record, so the file is cut just after the end byte.
    s = file_.Truncate(offset_ + 1);
    if (!s.ok()) return s;
  }
  return file_.Close();
}

}  // namespace kebo::tables
