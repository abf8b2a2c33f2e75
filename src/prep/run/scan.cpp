// The scan: the readers of the inputs run over their pieces on several threads, the batches
// handed to the caller in input order.
//
// Workers take pieces one after another from the readers (NextPiece, one call at a time per
// file, the first files first), load and parse them and run the caller's Work, each on its own
// piece. The calling thread delivers the finished batches in order, file by file and piece by
// piece, makes their lines absolute and reports progress. Pieces are taken from many inputs at
// once (so that compressed inputs, which inflate one piece after another, inflate side by
// side), the input being delivered first. What bounds memory: only a few pieces wait to be
// started, a piece's buffer goes back to a pool once it is parsed, every batch taken and not yet
// delivered counts against one budget for the whole scan whatever the number of threads
// (kFlightBudget), and of it the batches of later inputs may hold only so much (kAheadBudget).
// A batch of works that matter to nobody is all but empty, so over inputs of that kind the
// look-ahead runs far.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "prep/read/input.h"
#include "prep/read/link_reader.h"
#include "prep/read/openalex.h"
#include "prep/read/reader.h"
#include "prep/read/record.h"
#include "prep/read/scopus_reader.h"
#include "prep/read/tab_reader.h"
#include "prep/read/tagged_reader.h"
#include "tables/cpus.h"

namespace kebo::prep {

Status OpenReader(const std::string& path, InputKind kind, uint32_t file,
                  const ScanOptions& options, std::unique_ptr<Reader>* out) {
  switch (kind) {
    case InputKind::kTagged:
      return TaggedReader::Open(path, out);
    case InputKind::kTabDelimited:
      return TabReader::Open(path, out);
    case InputKind::kLinkList:
      return OpenLinkListReader(path, options, out);
    case InputKind::kScopus:
      return OpenScopusReader(path, out);
    case InputKind::kOpenAlex:
      return OpenAlexReader::Open(path, file, options.works_filter, out);
  }
  return InputError(path, "unknown input kind", kGenArgument);
}

namespace {

// Slots kept with their buffers for reuse, per thread, and at most in all; more are made while
// the batches in flight stay within kFlightBudget.
constexpr size_t kWarmSlotsPerThread = 3;
constexpr size_t kMostWarmSlots = 16;
// What the pieces taken from the readers and not yet delivered may hold in all, whatever the
// number of threads: a piece counts as its bytes until it is parsed, then as what its batch
// and the caller's result hold. The calling thread delivers one batch at a time, so more would
// only wait, holding memory.
constexpr size_t kFlightBudget = size_t{64} << 20;
// Of that, what the pieces of inputs after the one being delivered may hold: the rest stays
// for the input being delivered, so that batches waiting for a later turn never hold it up.
constexpr size_t kAheadBudget = size_t{48} << 20;
// Inputs after the one being delivered that pieces may be taken from, per thread.
constexpr size_t kWindowPerThread = 2;

Status Interrupted() {
  ErrorRecord e;
  e.subsystem = "PREP";
  e.gencode = kGenUnknown;
  e.description = "the reading of the inputs was interrupted";
  return Status(std::move(e));
}

struct Slot {
  uint32_t file = 0;
  std::shared_ptr<Reader> reader;
  Piece piece;
  RecordBatch batch;
  std::unique_ptr<BatchResult> result;
  uint64_t lines = 0;
  Status status;
  bool ready = false;
  // What it counts in the scan's flight_bytes_ from its taking to its delivery (and in its
  // ahead_bytes_ too when it was taken from an input after the one being delivered).
  size_t charge = 0;
  bool ahead = false;
};

// The memory a waiting slot holds: itself and its batch.
size_t BatchMemory(const RecordBatch& b) {
  size_t n = sizeof(Slot) + b.text.capacity() + b.records.capacity() * sizeof(RecordBatch::Rec) +
             b.refs.capacity() * sizeof(Span) + b.warnings.capacity() * sizeof(Warning);
  for (const Warning& w : b.warnings) n += w.message.capacity();
  return n;
}

struct Input {
  std::string path;
  InputKind kind = InputKind::kTagged;
  uint64_t size = 0;
  std::shared_ptr<Reader> reader;
  bool busy = false;       // a worker is in its NextPiece (or opening it)
  bool exhausted = false;  // no further piece will come
  uint64_t lines = 0;      // lines of the pieces delivered so far
  std::deque<Slot*> pending;
};

class Scan {
 public:
  Scan(std::vector<Input> inputs, const ScanOptions& options, BatchConsumer& consumer)
      : inputs_(std::move(inputs)), options_(options), consumer_(consumer) {
    threads_ = options.threads != 0 ? options.threads : tables::UsableCpus();
    warm_slots_ = std::min<size_t>(kWarmSlotsPerThread * threads_ + 4, kMostWarmSlots);
    waiting_pieces_ = threads_ / 2 + 1;
    for (size_t i = 0; i < warm_slots_; ++i) {
      slots_.push_back(std::make_unique<Slot>());
      free_.push_back(slots_.back().get());
    }
  }

  ~Scan() { Join(); }

  Status Run() {
    for (uint64_t i = 0; i < inputs_.size(); ++i) total_ += inputs_[i].size;
    Progress();
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
    Status s = Deliver();
    Join();
    return s;
  }

 private:
  bool Stopped() const {
    return options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed);
  }

  void Progress() {
    if (options_.progress) options_.progress(done_, total_);
  }

  void Join() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      abort_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // Sets what `slot` counts in flight (and ahead). Called with the lock held.
  void Charge(Slot* slot, size_t bytes) {
    flight_bytes_ = flight_bytes_ - slot->charge + bytes;
    if (slot->ahead) ahead_bytes_ = ahead_bytes_ - slot->charge + bytes;
    slot->charge = bytes;
  }

  Slot* TakeSlot() {
    if (free_.empty()) {
      slots_.push_back(std::make_unique<Slot>());
      return slots_.back().get();
    }
    Slot* slot = free_.back();
    free_.pop_back();
    return slot;
  }

  // Whether a piece of input `f` may be taken now: the batches in flight hold less than the
  // budget, or the input is the one being delivered and none of its pieces is in flight (the
  // batch delivered next is always on its way).
  bool MayTake(size_t f) const {
    return flight_bytes_ < kFlightBudget || (f == deliver_ && inputs_[f].pending.empty());
  }

  // Whether pieces of inputs after the one being delivered may be taken now: not too many
  // pieces wait to be started (half as many as workers), and the batches waiting for their
  // turn hold little.
  bool MayReadAhead() const {
    return unstarted_.size() < waiting_pieces_ && ahead_bytes_ < kAheadBudget &&
           flight_bytes_ < kFlightBudget;
  }

  // The next input a worker may take a piece from, or -1. The input being delivered comes
  // first, then the next ones in order, within a window of inputs and while MayReadAhead().
  int64_t Choose() const {
    if (deliver_ >= inputs_.size()) return -1;
    const Input& current = inputs_[deliver_];
    if (!current.exhausted && !current.busy) {
      return MayTake(deliver_) ? static_cast<int64_t>(deliver_) : -1;
    }
    if (!MayReadAhead()) return -1;
    const size_t window =
        std::min<size_t>(inputs_.size(), deliver_ + 1 + kWindowPerThread * threads_);
    for (size_t i = deliver_ + 1; i < window; ++i) {
      if (!inputs_[i].exhausted && !inputs_[i].busy) return static_cast<int64_t>(i);
    }
    return -1;
  }

  bool NothingLeftToTake() const {
    for (size_t i = deliver_; i < inputs_.size(); ++i) {
      if (!inputs_[i].exhausted) return false;
    }
    return true;
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (abort_ || Stopped()) return;
      if (!unstarted_.empty()) {
        Slot* slot = unstarted_.front();
        unstarted_.pop_front();
        lock.unlock();
        Process(slot);
        lock.lock();
        slot->ready = true;
        Charge(slot, BatchMemory(slot->batch) + (slot->result ? slot->result->memory() : 0));
        // Wake the calling thread only when it waits for this very batch.
        if (delivery_waits_ && deliver_ < inputs_.size() && !inputs_[deliver_].pending.empty() &&
            inputs_[deliver_].pending.front() == slot) {
          done_cv_.notify_one();
        }
        continue;
      }
      const int64_t chosen = Choose();
      if (chosen < 0) {
        if (NothingLeftToTake()) return;
        ++idle_;
        work_cv_.wait(lock);
        --idle_;
        continue;
      }
      Take(static_cast<uint32_t>(chosen), lock);
    }
  }

  // Takes pieces of input `f` one after another while fewer pieces than half the workers wait
  // to be started, so that the other workers find work without waiting for a reader. Called
  // and returns with the lock held.
  void Take(uint32_t f, std::unique_lock<std::mutex>& lock) {
    Input& in = inputs_[f];
    in.busy = true;
    for (;;) {
      Slot* slot = TakeSlot();
      lock.unlock();
      Status s;
      bool got = false;
      try {
        if (!in.reader) {
          std::unique_ptr<Reader> reader;
          s = OpenReader(in.path, in.kind, f, options_, &reader);
          if (s.ok()) in.reader = std::move(reader);
        }
        if (s.ok()) {
          if (slot->piece.bytes.capacity() == 0) Borrow(&slot->piece.bytes);
          s = in.reader->NextPiece(&slot->piece, &got);
        }
      } catch (const std::exception& e) {
        s = Thrown(f, e);
      }
      lock.lock();
      slot->file = f;
      if (!s.ok() || !got) {
        in.exhausted = true;
        if (!s.ok()) {
          slot->status = std::move(s);
          slot->ready = true;
          in.pending.push_back(slot);
        } else {
          free_.push_back(slot);
        }
        done_cv_.notify_one();
        work_cv_.notify_all();
        break;
      }
      slot->reader = in.reader;
      slot->ready = false;
      slot->ahead = f != deliver_;
      Charge(slot, std::max<size_t>(slot->piece.bytes.size(), slot->piece.input_bytes));
      in.pending.push_back(slot);
      unstarted_.push_back(slot);
      if (idle_ > 0) work_cv_.notify_one();
      if (unstarted_.size() >= waiting_pieces_ || abort_ || Stopped()) break;
      if (!MayTake(f) || (f != deliver_ && !MayReadAhead())) break;
    }
    in.busy = false;
  }

  // A failure thrown where a status was expected (memory running out, say), as a status.
  Status Thrown(uint32_t file, const std::exception& e) const {
    ErrorRecord rec;
    rec.subsystem = "PREP";
    rec.gencode = kGenMemLow;
    rec.filename = inputs_[file].path;
    rec.description = inputs_[file].path + ": " + e.what();
    return Status(std::move(rec));
  }

  // Buffers for the pieces that readers fill themselves, passed on from parsed pieces to the
  // next ones, so that piece after piece is not allocated anew.
  void Borrow(std::string* bytes) {
    std::lock_guard<std::mutex> lock(pool_mu_);
    if (pool_.empty()) return;
    bytes->swap(pool_.back());
    pool_.pop_back();
    bytes->clear();
  }
  void GiveBack(std::string* bytes) {
    if (bytes->capacity() == 0) return;
    if (bytes->capacity() <= 4 * PieceBytes() + (size_t{1} << 20)) {
      std::lock_guard<std::mutex> lock(pool_mu_);
      if (pool_.size() < threads_) {
        pool_.push_back(std::move(*bytes));
        *bytes = std::string();
        return;
      }
    }
    std::string().swap(*bytes);
  }

  // Loads and parses one piece and runs the caller's Work on its batch.
  void Process(Slot* slot) {
    try {
      ProcessOrThrow(slot);
    } catch (const std::exception& e) {
      slot->status = Thrown(slot->file, e);
    }
  }

  void ProcessOrThrow(Slot* slot) {
    slot->batch.Clear();
    slot->result.reset();
    slot->lines = 0;
    slot->status = Status::OK();
    // A piece whose bytes the reader leaves to Load() reads them into this worker's buffer,
    // which keeps its length from piece to piece (so it is not cleared again before every
    // read) and goes back to the worker after Parse(): slots waiting for their turn hold only
    // their batches. The bytes a reader gave with the piece go back to the pool after Parse().
    thread_local std::string buffer;
    const bool lent = slot->piece.bytes.empty();
    if (lent) slot->piece.bytes.swap(buffer);
    Status s = slot->reader->Load(&slot->piece);
    if (s.ok()) slot->reader->Parse(slot->piece, slot->file, &slot->batch, &slot->lines);
    if (lent) {
      buffer.swap(slot->piece.bytes);
      slot->piece.bytes.clear();
      if (buffer.capacity() > 4 * PieceBytes() + (size_t{1} << 20)) std::string().swap(buffer);
    }
    GiveBack(&slot->piece.bytes);
    if (!s.ok()) {
      slot->status = std::move(s);
      return;
    }
    RecordBatch& batch = slot->batch;
    batch.bytes = slot->piece.input_bytes;
    // A batch may wait long for its turn: it holds no more than it needs.
    if (batch.text.capacity() > 2 * batch.text.size() + 4096) batch.text.shrink_to_fit();
    if (batch.refs.capacity() > 2 * batch.refs.size() + 512) batch.refs.shrink_to_fit();
    if (batch.records.capacity() > 2 * batch.records.size() + 64) batch.records.shrink_to_fit();
    if (!slot->piece.warnings.empty()) {
      for (Warning& w : slot->piece.warnings) {
        w.where.file = slot->file;
        batch.warnings.push_back(std::move(w));
      }
      std::stable_sort(
          batch.warnings.begin(), batch.warnings.end(),
          [](const Warning& a, const Warning& b) { return a.where.line < b.where.line; });
    }
    if (!batch.fatal.message.empty()) return;
    slot->result = consumer_.Work(batch);
  }

  Status Deliver() {
    std::unique_lock<std::mutex> lock(mu_);
    while (deliver_ < inputs_.size()) {
      if (Stopped()) return Interrupted();
      Input& in = inputs_[deliver_];
      if (!in.pending.empty() && in.pending.front()->ready) {
        Slot* slot = in.pending.front();
        in.pending.pop_front();
        lock.unlock();
        if (!slot->status.ok()) return slot->status;
        RecordBatch& batch = slot->batch;
        const uint64_t base = in.lines;
        for (RecordBatch::Rec& r : batch.records) r.where.line += base;
        for (Warning& w : batch.warnings) w.where.line += base;
        if (!batch.fatal.message.empty()) {
          const Where& w = batch.fatal.where;
          return InputError(in.path,
                            "line " + std::to_string(w.line + base) + ": " + batch.fatal.message,
                            kGenCorruption);
        }
        in.lines += slot->lines;
        const bool go = consumer_.Deliver(batch, std::move(slot->result));
        done_ += slot->piece.input_bytes;
        Progress();
        if (slot->batch.text.capacity() > 8 * PieceBytes() + (size_t{1} << 20)) {
          slot->batch = RecordBatch();  // a batch far larger than usual gives its memory back
        }
        lock.lock();
        Charge(slot, 0);
        slot->reader.reset();
        // Slots past the warm ones keep nothing: they were made for a burst of small batches.
        if (free_.size() >= warm_slots_) slot->batch = RecordBatch();
        free_.push_back(slot);
        // Room ahead may be what an idle worker waits for (when there is something to take).
        if (idle_ > 0 && (!unstarted_.empty() || Choose() >= 0)) work_cv_.notify_one();
        if (!go) return Status::OK();
        continue;
      }
      if (in.exhausted && in.pending.empty() && !in.busy) {
        in.reader.reset();
        done_base_ += in.size;
        if (done_ != done_base_) {
          done_ = done_base_;
          lock.unlock();
          Progress();
          lock.lock();
        }
        ++deliver_;
        work_cv_.notify_all();
        continue;
      }
      delivery_waits_ = true;
      done_cv_.wait_for(lock, std::chrono::milliseconds(20));
      delivery_waits_ = false;
    }
    return Status::OK();
  }

  std::vector<Input> inputs_;
  const ScanOptions& options_;
  BatchConsumer& consumer_;
  unsigned threads_ = 1;

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
  size_t warm_slots_ = 0;
  size_t waiting_pieces_ = 1;  // pieces taken that may wait to be started
  size_t flight_bytes_ = 0;    // memory of the pieces and batches taken, not yet delivered
  size_t ahead_bytes_ = 0;     // of it, of those taken from inputs after the one delivered
  std::mutex pool_mu_;
  std::vector<std::string> pool_;
  std::deque<Slot*> unstarted_;  // taken from their readers, not yet started
  unsigned idle_ = 0;            // workers waiting for work
  bool delivery_waits_ = false;  // the calling thread waits for the next batch
  size_t deliver_ = 0;
  bool abort_ = false;
  std::vector<std::thread> workers_;

  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t done_base_ = 0;
};

}  // namespace

Status ScanInputs(const std::vector<std::string>& files, const ScanOptions& options,
                  BatchConsumer& consumer) {
  // Every input is told apart first, so that one of no known kind stops the scan before any
  // batch is delivered.
  std::vector<Input> inputs(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (options.stop != nullptr && options.stop->load()) return Interrupted();
    inputs[i].path = files[i];
    if (options.kinds.size() == files.size()) {
      inputs[i].kind = options.kinds[i];
    } else {
      Status s = DetectKind(files[i], &inputs[i].kind);
      if (!s.ok()) return s;
    }
    struct stat st;
    if (::stat(files[i].c_str(), &st) == 0) inputs[i].size = static_cast<uint64_t>(st.st_size);
  }
  Scan scan(std::move(inputs), options, consumer);
  return scan.Run();
}

}  // namespace kebo::prep
