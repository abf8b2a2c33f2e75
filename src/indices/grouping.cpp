#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indices/passes.h"
#include "run/functions.h"
#include "run/parallel.h"
#include "run/runtime.h"
#include "tables/dbf_table.h"
#include "tables/ntx_format.h"
#include "tables/ntx_key_set.h"
#include "tables/ntx_reader.h"

namespace kebo {

namespace {

constexpr uint32_t kCheckEvery = 4096;

bool HasField(const WorkArea& a, const char* name) {
  return a.table && a.table->FieldIndex(name) >= 0;
}

bool CharField(const WorkArea& a, const char* name) {
  int i = a.table ? a.table->FieldIndex(name) : -1;
  return i >= 0 && a.table->fields()[static_cast<size_t>(i)].type == 'C';
}

// The statements of the pass run directly on the tables when every bare name means what it
// means on the usual inputs: NR and CR are character fields of the link table, the lists have
// their indexes, results13 has its layout, and no input has a field named like one of the
// pass's variables (which the bare-name rule would read in the variable's place).
bool PlainInputs(Runtime& rt) {
  const WorkArea& links = rt.area(2);
  const WorkArea& core = rt.area(3);
  const WorkArea& list = rt.area(4);
  const WorkArea& out = rt.area(5);
  if (!CharField(links, "NR") || !CharField(links, "CR") || HasField(links, "VNR")) return false;
  if (!core.table || !core.order || HasField(core, "VDOI") || HasField(core, "LIST1")) return false;
  if (!list.table || !list.order || HasField(list, "VDOI") || HasField(list, "LIST2")) return false;
  if (!out.table) return false;
  for (const char* v : {"VNR", "VDOI", "LIST1", "LIST2"}) {
    if (HasField(out, v)) return false;
  }
  return true;
}

// Whether two keys of `len` bytes are the same; keys of 8 to 16 bytes (NR is mostly 10 to 12)
// are compared as two words.
inline bool SameKeys(const char* a, const char* b, size_t len) {
  if (len < 8 || len > 16) return std::memcmp(a, b, len) == 0;
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&a1, a + len - 8, 8);
  std::memcpy(&b1, b + len - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// VDOI of a reference (statement 100): without trailing blanks, in lower case.
void Vdoi(std::string_view ref, std::string* vdoi) {
  vdoi->assign(ref.substr(0, TrimmedLength(ref)));
  LowerInPlace(*vdoi);
}

// The look-up of statements 102 and 107 on an indexed list. A failing read of the index file
// goes the operation's own way (it raises and answers), so the result is the same.
bool Seek(int area, std::string_view key) {
  WorkArea& a = RT().area(area);
  bool found = false;
  uint32_t recno = 0;
  if (a.order->Seek(key, &found, &recno).ok()) {
    a.found = found;
    return found;
  }
  DBSELECTAREA(area);
  bool f = DBSEEK(Value::Text(std::string(key)));
  DBSELECTAREA(2);
  return f;
}

// Statements 89 to 120 on plain inputs. Each keeps its number for reports and cancels; the
// variables end with the values the statements leave in them.
void DirectPass(RoutineFrame& kebo) {
  auto S = [&kebo](int n) { kebo.SetLine(n); };
  Runtime& rt = RT();
  tables::DbfTable& links = *rt.area(2).table;
  const int nr = links.FieldIndex("NR");
  const int cr = links.FieldIndex("CR");
  std::string vnr, vdoi;
  int64_t list1 = 0, list2 = 0;
  bool assigned = false;
  uint32_t visited = 0;

  // clang-format off
  S(89);  DBSELECTAREA(2);
  S(90);  DBGOTOP();
  for (;;) {
    S(91);  if (links.eof()) break;
    S(92);  vnr.assign(links.FieldBytes(nr));
    S(93);  list1 = 0;
    S(94);  list2 = 0;
    assigned = true;
    for (bool first = true;; first = false) {
      S(99);  bool more = links.FieldBytes(nr) == vnr && !links.eof();
      if (!more && !first) break;
      S(100); Vdoi(links.FieldBytes(cr), &vdoi);
      S(102); if (Seek(3, vdoi)) {
        S(104); ++list1;
      }
      S(107); if (Seek(4, vdoi)) {
        S(109); ++list2;
      }
      S(112); DBSKIP(1);
      if (++visited % kCheckEvery == 0) CheckInterrupts();
    }
    S(115); DBSELECTAREA(5);
    S(116); if (list2 > 0 || list1 > 0) {
      S(117); DBAPPEND();
      S(118); REPLACE("NR", Value::Text(vnr)); REPLACE("LABEL", Value::Text(vdoi));
              REPLACE("A1", Value::Integer(list1)); REPLACE("A2", Value::Integer(list2));
    }
    S(120); DBSELECTAREA(2);
  }
  // clang-format on
  if (assigned) {
    ASSIGN("VNR", Value::Text(vnr));
    ASSIGN("VDOI", Value::Text(vdoi));
    ASSIGN("LIST1", Value::Integer(list1));
    ASSIGN("LIST2", Value::Integer(list2));
  }
}

// The pass over plain inputs in record order. The visiting order (the NR index, walked once up
// front, or read off the entries it was built from while its file is as they wrote it) decides
// the groups, but every look-up depends on its own record alone, so the look-ups are made in
// one sequential sweep over the link table and only their outcomes are kept, two bits a
// record. The groups are then counted in visiting order from those bits. A group's NR is its
// first key in the visiting order and its label the reference of its last record, which the
// sweep keeps when it passes that record; where these would take more memory than kKeptBytes,
// the records are read again instead. Over records that are not stored in NR order this
// replaces one scattered read per record with none (or two per group). The look-ups go to the
// lists' keys held in memory (NtxKeySet) where the lists are small enough, else to seeks.
//
// Nothing in the first two steps writes or raises: the walk and the sweep give up at the
// first read that fails, and the pass then runs as DirectPass, where that failure is met at
// its own statement.
class SweepPass {
  struct KeptRef {
    uint32_t recno;
    size_t offset;
    size_t len;
  };

 public:
  // `keep`: keys and labels kept in memory within kKeptBytes; `split`: small tables cut into
  // shares as large ones are; `built`: the visiting order read off the entries the index was
  // built from, where the index file is as they wrote it.
  SweepPass(RoutineFrame& kebo, bool keep, bool split, bool built)
      : kebo_(kebo),
        rt_(RT()),
        split_(split),
        use_built_(built),
        keep_keys_(keep),
        keep_refs_(keep) {}

  bool Run() {
    WorkArea& links = rt_.area(2);
    tables::DbfTable& t = *links.table;
    nr_ = t.FieldIndex("NR");
    cr_ = t.FieldIndex("CR");
    count_ = t.record_count();
    // The groups are read off the index keys, which hold the whole NR only up to 256 bytes.
    if (!links.order || links.order->key_len() != t.fields()[static_cast<size_t>(nr_)].length) {
      return false;
    }
    key_len_ = static_cast<size_t>(links.order->key_len());
    // The walk and the sweep stand for the loop's moves from record to record: a cancel or a
    // signal noticed meanwhile is reported at the skip, where the loop makes its checks.
    S(112);
    // The walk first: it settles the groups, and so the records whose reference becomes a
    // label, which the sweep then keeps as it passes them. A large index is walked by several
    // threads.
    const unsigned walkers = split_ ? 4 : ThreadsFor(count_, kRecordsPerWalker);
    if (use_built_) built_ = links.order->BuiltOrder();
    TakeMeasuredLengths(t);
    if (built_ != nullptr) {
      visits_ = built_->size();
    } else if (walkers > 1 ? !WalkOrderShared(*links.order, walkers) : !WalkOrder(*links.order)) {
      return false;
    } else {
      visits_ = visit_.size();
    }
    if (!MarkLastRecords()) return false;
    if (!Sweep(t)) return false;
    if (keep_refs_ && !refs_kept_ && !KeepLastReferences(t)) return false;
    Count(t);
    return true;
  }

 private:
  void S(int n) { kebo_.SetLine(n); }

  // A piece of the walk made by one thread: the keys of consecutive parts of the index.
  struct Piece {
    std::vector<uint32_t> visit;
    std::vector<uint8_t> starts;  // the first entry is settled when the pieces are joined
    std::string group_keys;
    std::string first_key, last_key;
    std::vector<uint32_t> entered;  // pages entered
    bool ok = true;
    bool beyond = false;
    bool keep_keys = true;
  };

  // Takes each key of the walk into a piece: its record, and whether it starts a group. On
  // the calling thread it makes the interrupt checks (`checks`); on a worker it looks at `stop`.
  class PieceWalker : public NtxReader::KeyVisitor {
   public:
    PieceWalker(Piece& piece, size_t key_len, uint32_t count, size_t budget,
                const std::atomic<bool>& stop, bool checks)
        : piece_(piece),
          key_len_(key_len),
          count_(count),
          budget_(budget),
          stop_(stop),
          checks_(checks) {}
    bool Visit(const uint8_t* key, uint32_t recno) override {
      // A record number past the table would end the walk early at that point: leave such
      // an index to the statements themselves.
      if (recno > count_) {
        piece_.beyond = true;
        return false;
      }
      const char* k = reinterpret_cast<const char*>(key);
      const bool starts = piece_.visit.empty() || !SameKey(k, piece_.last_key.data());
      if (piece_.visit.empty()) piece_.first_key.assign(k, key_len_);
      piece_.starts.push_back(starts);
      if (starts) {
        piece_.last_key.assign(k, key_len_);
        if (piece_.keep_keys) {
          piece_.group_keys.append(k, key_len_);
          if (piece_.group_keys.size() > budget_) {
            piece_.keep_keys = false;
            std::string().swap(piece_.group_keys);
          }
        }
      }
      piece_.visit.push_back(recno);
      if (piece_.visit.size() % kCheckEvery != 0) return true;
      if (checks_) CheckInterrupts();
      return !stop_;
    }

   private:
    bool SameKey(const char* a, const char* b) const { return SameKeys(a, b, key_len_); }

    Piece& piece_;
    size_t key_len_;
    uint32_t count_;
    size_t budget_;
    const std::atomic<bool>& stop_;
    bool checks_;
  };

  // The walk in NR order on this thread.
  bool WalkOrder(NtxReader& order) {
    std::vector<Piece> pieces(1);
    Piece& piece = pieces[0];
    piece.keep_keys = keep_keys_;
    piece.visit.reserve(count_);
    piece.starts.reserve(count_);
    const std::atomic<bool> never{false};
    PieceWalker walker(piece, key_len_, count_, keep_keys_ ? kKeptBytes : 0, never, true);
    if (!order.Scan(walker).ok() || piece.beyond) return false;
    Join(pieces);
    return true;
  }

  // Joins the pieces of a walk in order into visit_, starts_ and group_keys_; a piece that
  // goes on with the key its predecessor ended with goes on with that group.
  void Join(std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) keep_keys_ = keep_keys_ && piece.keep_keys;
    const unsigned n = static_cast<unsigned>(pieces.size());
    std::vector<size_t> at(n + 1, 0);
    for (unsigned i = 0; i < n; ++i) at[i + 1] = at[i] + pieces[i].visit.size();
    const std::string* last = nullptr;
    for (Piece& piece : pieces) {
      if (piece.visit.empty()) continue;
      if (last != nullptr && piece.first_key == *last) {
        piece.starts[0] = 0;
        if (keep_keys_) piece.group_keys.erase(0, key_len_);
      }
      if (keep_keys_) group_keys_.append(piece.group_keys);
      last = &piece.last_key;
    }
    if (n == 1) {
      visit_.swap(pieces[0].visit);
      starts_.swap(pieces[0].starts);
    } else {
      visit_.resize(at[n]);
      starts_.resize(at[n]);
    }
    if (n > 1)
      RunParallel(n, [&](unsigned i, const std::atomic<bool>&) {
        std::copy(pieces[i].visit.begin(), pieces[i].visit.end(), visit_.begin() + at[i]);
        std::copy(pieces[i].starts.begin(), pieces[i].starts.end(), starts_.begin() + at[i]);
        std::vector<uint32_t>().swap(pieces[i].visit);
      });
    if (keep_keys_ && group_keys_.size() > kKeptBytes) {
      keep_keys_ = false;
      std::string().swap(group_keys_);
    }
    if (!keep_keys_) std::string().swap(group_keys_);
  }

  // The walk by several threads, each over consecutive parts of the index with a reader of
  // its own, joined in order. It is the walk of WalkOrder when every page was entered once in
  // all (a page met twice, in one piece or in two, is a damaged file: the statements then meet
  // it themselves). False for any failure or a split too small to share.
  bool WalkOrderShared(NtxReader& order, unsigned threads) {
    std::vector<NtxReader::ScanRange> parts;
    std::vector<uint32_t> entered;
    if (!order.SplitForScan(size_t{4} * threads, &parts, &entered).ok()) return false;
    const unsigned n = static_cast<unsigned>(std::min<size_t>(threads, parts.size()));
    if (n < 2) return WalkOrder(order);
    std::vector<Piece> pieces(n);
    const size_t budget = keep_keys_ ? kKeptBytes / n : 0;
    RunParallel(n, [&](unsigned i, const std::atomic<bool>& stop) {
      Piece& piece = pieces[i];
      piece.keep_keys = budget > 0;
      std::unique_ptr<NtxReader> reader;
      if (!order.Clone(&reader).ok()) {
        piece.ok = false;
        return;
      }
      // About this thread's share of the keys, so that the piece seldom grows.
      piece.visit.reserve(count_ / n + count_ / (4 * n));
      piece.starts.reserve(count_ / n + count_ / (4 * n));
      PieceWalker walker(piece, key_len_, count_, budget, stop, false);
      const size_t from = parts.size() * i / n, to = parts.size() * (i + 1) / n;
      for (size_t k = from; k < to && piece.ok && !piece.beyond; ++k) {
        piece.ok = reader->ScanPart(parts[k], walker, &piece.entered).ok();
        if (stop) piece.ok = false;
      }
    });
    std::vector<const std::vector<uint32_t>*> logs = {&entered};
    for (const Piece& piece : pieces) {
      if (!piece.ok || piece.beyond) return false;
      logs.push_back(&piece.entered);
    }
    if (!order.EnteredOnce(logs)) return false;
    Join(pieces);
    return true;
  }

  // The lengths of CR without trailing blanks that the copy measured as it lowered it, while
  // the link table is still that copy as written: its references are then VDOI as they lie.
  void TakeMeasuredLengths(const tables::DbfTable& t) {
    Runtime::LoweredCopy& copy = rt_.lowered_copy();
    tables::FileStamp now;
    if (!copy.lengths.empty() && copy.lengths.size() == count_ && t.Stamp(&now) && now.inode != 0 &&
        now == copy.stamp && t.fields()[static_cast<size_t>(cr_)].name == copy.measured_field) {
      lengths_ = std::move(copy.lengths);
    }
    std::vector<uint8_t>().swap(copy.lengths);
    copy.measured_field.clear();
  }

  // The visiting order: the record at each place, and whether it starts a group (a record
  // whose NR differs from the one before).
  uint32_t RecnoAt(size_t p) const { return built_ ? built_->SortedRecno(p) : visit_[p]; }
  bool StartsAt(size_t p) const {
    if (!built_) return starts_[p] != 0;
    return p == 0 ||
           !SameKeys(built_->SortedKey(p).data(), built_->SortedKey(p - 1).data(), key_len_);
  }

  // Marks the record that each group ends with, by a few threads over parts of the visiting
  // order. False when the order names a record past the table (a walk stops there: the
  // statements meet it themselves).
  bool MarkLastRecords() {
    last_ = std::make_unique<std::atomic<uint8_t>[]>(size_t{count_} + 1);
    const unsigned threads = ThreadsFor(visits_, kRecordsPerThread);
    std::atomic<bool> beyond{false};
    RunParallel(threads, [&](unsigned i, const std::atomic<bool>& stop) {
      const size_t to = visits_ * (i + 1) / threads;
      for (size_t p = visits_ * i / threads; p < to && !stop; ++p) {
        const uint32_t recno = RecnoAt(p);
        if (recno == 0 || recno > count_) {
          beyond = true;
          return;
        }
        if (p + 1 == visits_ || StartsAt(p + 1)) last_[recno].store(1, std::memory_order_relaxed);
      }
    });
    return !beyond;
  }
  bool IsLast(uint32_t recno) const { return last_[recno].load(std::memory_order_relaxed) != 0; }

  // One share of the sweep: records [first, last] with readers of its own.
  struct Share {
    uint32_t first = 0;
    uint32_t last = 0;
    bool ok = true;
    // The VDOI of every record a group ends with, while all shares together keep no more
    // than kKeptBytes; `keep` false past it.
    bool keep = true;
    std::string refs;
    std::vector<KeptRef> kept;
  };

  // Shares of consecutive records for n threads, starting at record numbers that are multiples
  // of four (so that no two shares write the same byte of hits_).
  std::vector<Share> Shares(unsigned n) const {
    std::vector<Share> shares(n);
    if (n == 0) return shares;
    const uint64_t step = std::max<uint64_t>(4, (count_ / n + 3) & ~uint64_t{3});
    for (unsigned i = 0; i < n; ++i) {
      Share& sh = shares[i];
      const uint64_t lo = std::max<uint64_t>(1, step * i);
      sh.first = static_cast<uint32_t>(std::min<uint64_t>(lo, uint64_t{count_} + 1));
      sh.last = i + 1 == n ? count_
                           : static_cast<uint32_t>(std::min<uint64_t>(count_, step * (i + 1) - 1));
    }
    return shares;
  }

  unsigned ThreadCount() const {
    return split_ ? std::clamp<unsigned>(count_ / 40, 1, 8) : ThreadsFor(count_, kRecordsPerThread);
  }

  // The lists' keys in memory where they are few enough: the look-ups then cost a binary search
  // each instead of a descent through index pages. A list whose keys are not held (too many,
  // out of order, or a read failed) is looked up with seeks on each thread's own reader.
  void LoadKeySets() {
    for (int i = 0; i < 2; ++i) {
      NtxReader& order = *rt_.area(3 + i).order;
      sets_[i].reset();
      std::unique_ptr<NtxReader> reader;
      if (uint64_t{order.page_count()} * ntx::kPageSize > 2 * kKeySetBytes ||
          !order.Clone(&reader).ok()) {
        continue;
      }
      sets_[i] = NtxKeySet::Load(*reader, kKeySetBytes);
    }
  }

  // Looks up every record's reference in both lists. The records are split into shares of
  // consecutive records, a few for each thread, which the threads take in turn as they are
  // free (a thread held up by other work on its processor then holds up only its share); the
  // outcome does not depend on the split.
  bool Sweep(const tables::DbfTable& t) {
    hits_.assign(count_ / 4 + 1, 0);
    LoadKeySets();
    const unsigned threads = count_ == 0 ? 0 : ThreadCount();
    const unsigned n =
        threads <= 1
            ? threads
            : static_cast<unsigned>(std::clamp<uint64_t>(count_ / kRecordsPerShare, threads,
                                                         uint64_t{threads} * kSharesPerThread));
    std::vector<Share> shares = Shares(n);
    // What all shares keep together, at most; split for tests, the sweep keeps almost nothing,
    // so the labels are read after the walk.
    const size_t budget = !keep_refs_ ? 0 : split_ ? 200 : kKeptBytes;
    kept_bytes_ = 0;
    std::atomic<unsigned> next{0};
    std::atomic<bool> failed{false};
    RunParallel(threads, [&](unsigned, const std::atomic<bool>& stop) {
      SweepReaders readers;
      if (!readers.Make(rt_, sets_)) {
        failed = true;
        return;
      }
      for (unsigned k; !stop && (k = next.fetch_add(1)) < n;) {
        SweepShare(t, shares[k], budget, stop, threads == 1, readers);
      }
    });
    if (failed) return false;
    bool kept = true;
    for (const Share& sh : shares) {
      if (!sh.ok) return false;
      kept = kept && sh.keep;
    }
    if (kept && keep_refs_) {
      for (Share& sh : shares) Adopt(&sh.refs, &sh.kept);
      refs_kept_ = true;
    }
    return true;
  }

  // Appends kept references (in record order, after those kept so far).
  void Adopt(std::string* refs, std::vector<KeptRef>* kept) {
    const size_t base = refs_.size();
    refs_.append(*refs);
    for (KeptRef k : *kept) {
      k.offset += base;
      kept_.push_back(k);
    }
    std::string().swap(*refs);
    std::vector<KeptRef>().swap(*kept);
  }

  // What a thread of the sweep looks up with: readers for the lists whose keys are not held.
  // Each thread makes its own, so that what they write as they go (page marks, their stacks)
  // lies in memory of that thread's own.
  struct SweepReaders {
    const std::unique_ptr<NtxKeySet>* sets = nullptr;
    std::unique_ptr<NtxReader> readers[2];
    bool Make(Runtime& rt, const std::unique_ptr<NtxKeySet> (&held)[2]) {
      sets = held;
      for (int i = 0; i < 2; ++i) {
        if (!held[i] && !rt.area(3 + i).order->Clone(&readers[i]).ok()) return false;
      }
      return true;
    }
    // Whether `vdoi` is found in list i (0: fp_core, 1: fp_cr); false when a read fails.
    bool Found(int i, std::string_view vdoi, bool* hit) {
      if (sets[i]) {
        *hit = sets[i]->Found(vdoi);
        return true;
      }
      uint32_t at = 0;
      return readers[i]->Seek(vdoi, hit, &at).ok();
    }
  };

  // Sweeps one share. On the calling thread (`checks`) it makes the interrupt checks itself.
  void SweepShare(const tables::DbfTable& t, Share& sh, size_t budget,
                  const std::atomic<bool>& stop, bool checks, SweepReaders& lists) {
    sh.keep = budget > 0;
    if (sh.first > sh.last) return;
    const uint32_t rec_len = t.record_length();
    const uint32_t block = std::max<uint32_t>(1, static_cast<uint32_t>(kBlockBytes / rec_len));
    tables::IoBuffer buf(static_cast<size_t>(block) * rec_len);
    const size_t cr_offset = static_cast<size_t>(t.FieldOffset(cr_));
    const size_t cr_len = t.fields()[static_cast<size_t>(cr_)].length;
    std::string lowered;
    for (uint32_t recno = sh.first; recno <= sh.last;) {
      if (stop) return;
      if (checks) CheckInterrupts();
      const uint32_t m = std::min(block, sh.last - recno + 1);
      if (!t.ReadRecords(recno - 1, m, buf.data()).ok()) {
        sh.ok = false;
        return;
      }
      for (uint32_t j = 0; j < m; ++j, ++recno) {
        // VDOI: the reference without its trailing blanks, lower-cased (as the copy left it,
        // when it measured it; else a reference without capitals is looked up where it lies).
        std::string_view vdoi(buf.data() + size_t{j} * rec_len + cr_offset, cr_len);
        if (!lengths_.empty()) {
          vdoi = vdoi.substr(0, lengths_[recno - 1]);
        } else {
          vdoi = vdoi.substr(0, TrimmedLength(vdoi));
          if (HasCapitals(vdoi)) {
            lowered.assign(vdoi);
            LowerInPlace(lowered);
            vdoi = lowered;
          }
        }
        bool core = false, list = false;
        if (!lists.Found(0, vdoi, &core) || !lists.Found(1, vdoi, &list)) {
          sh.ok = false;
          return;
        }
        const uint8_t bits = static_cast<uint8_t>((core ? 1 : 0) | (list ? 2 : 0));
        hits_[recno / 4] |= static_cast<uint8_t>(bits << (2 * (recno % 4)));
        if (sh.keep && IsLast(recno)) {
          const size_t bytes = vdoi.size() + sizeof(KeptRef);
          if (kept_bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes > budget) {
            sh.keep = false;
            std::string().swap(sh.refs);
            std::vector<KeptRef>().swap(sh.kept);
          } else {
            sh.kept.push_back({recno, sh.refs.size(), vdoi.size()});
            sh.refs.append(vdoi);
          }
        }
      }
    }
  }

  // Reads the VDOI of each group's last record, by a few threads, within kKeptBytes in all;
  // past that nothing is kept and the count reads those records again. False when a read
  // fails.
  bool KeepLastReferences(const tables::DbfTable& t) {
    std::vector<uint32_t> lasts;
    for (uint32_t recno = 1; recno <= count_; ++recno) {
      if (IsLast(recno)) lasts.push_back(recno);
    }
    const unsigned n = std::max(1u, ThreadsFor(lasts.size(), 4096));
    struct Part {
      std::string refs;
      std::vector<KeptRef> kept;
      bool ok = true;
      bool keep = true;
    };
    std::vector<Part> parts(n);
    const size_t per = (lasts.size() + n - 1) / n;
    const size_t budget = kKeptBytes / n;
    const size_t cr_offset = static_cast<size_t>(t.FieldOffset(cr_));
    const size_t cr_len = t.fields()[static_cast<size_t>(cr_)].length;
    const uint32_t rec_len = t.record_length();
    const uint32_t block = std::max<uint32_t>(1, static_cast<uint32_t>(kBlockBytes / rec_len));
    RunParallel(n, [&](unsigned i, const std::atomic<bool>& stop) {
      Part& part = parts[i];
      const size_t end = std::min(lasts.size(), (i + 1) * per);
      tables::IoBuffer buf(static_cast<size_t>(block) * rec_len);
      uint32_t first = 0, held = 0;  // records [first, first + held) are in buf
      std::string vdoi;
      size_t bytes = 0;
      for (size_t k = i * per; k < end && !stop; ++k) {
        const uint32_t recno = lasts[k];
        if (recno - 1 < first || recno - 1 >= first + held) {
          // A block from this record on, up to this part's last record.
          first = recno - 1;
          held = std::min<uint32_t>(block, lasts[end - 1] - recno + 1);
          if (!t.ReadRecords(first, held, buf.data()).ok()) {
            part.ok = false;
            return;
          }
        }
        Vdoi(std::string_view(buf.data() + size_t{recno - 1 - first} * rec_len + cr_offset, cr_len),
             &vdoi);
        bytes += vdoi.size() + sizeof(KeptRef);
        if (bytes > budget) {
          part.keep = false;
          return;
        }
        part.kept.push_back({lasts[k], part.refs.size(), vdoi.size()});
        part.refs.append(vdoi);
      }
    });
    for (const Part& part : parts) {
      if (!part.ok) return false;
      if (!part.keep) keep_refs_ = false;
    }
    if (!keep_refs_) return true;
    for (Part& part : parts) Adopt(&part.refs, &part.kept);
    return true;
  }

  // The VDOI kept for record `recno`, the last of its group.
  // Groups stored one after the other ask for records in rising order: a few steps on from
  // the last one found, before a search of the whole list.
  std::string_view KeptReference(uint32_t recno) {
    size_t k = kept_hint_;
    for (int step = 0; step < 8 && k < kept_.size() && kept_[k].recno < recno; ++step) ++k;
    if (k >= kept_.size() || kept_[k].recno != recno) {
      k = static_cast<size_t>(
          std::lower_bound(kept_.begin(), kept_.end(), recno,
                           [](const KeptRef& e, uint32_t r) { return e.recno < r; }) -
          kept_.begin());
    }
    kept_hint_ = k + 1;
    return std::string_view(refs_).substr(kept_[k].offset, kept_[k].len);
  }

  int Hits(uint32_t recno) const { return (hits_[recno / 4] >> (2 * (recno % 4))) & 3; }

  // VDOI of the current record.
  void Reference(tables::DbfTable& t, std::string* vdoi) const { Vdoi(t.FieldBytes(cr_), vdoi); }

  void Read(tables::DbfTable& t, uint32_t recno) {
    Status s = t.GoTo(recno);
    if (!s.ok()) Raise(s.error());
  }

  // One group's tally: its hits in each list, and the place after its last record.
  struct Tally {
    uint32_t list1 = 0;
    uint32_t list2 = 0;
    size_t end = 0;
  };

  // Adds up the hits of the groups that start in places [from, to) (`from` a group start, `to`
  // one or the end), in order.
  void TallyGroups(size_t from, size_t to, std::vector<Tally>* out) const {
    out->clear();
    for (size_t pos = from; pos < to;) {
      Tally g;
      do {
        // Records stored in another order than NR's are met all over hits_: ask for the bits
        // of a record a little ahead.
        if (pos + kAhead < to) __builtin_prefetch(&hits_[RecnoAt(pos + kAhead) / 4]);
        const int h = Hits(RecnoAt(pos));
        g.list1 += h & 1;
        g.list2 += h >> 1;
        ++pos;
      } while (pos < to && !StartsAt(pos));
      g.end = pos;
      out->push_back(g);
    }
  }

  // The first group start at or after place `pos` (or the end).
  size_t NextStart(size_t pos) const {
    while (pos < visits_ && !StartsAt(pos)) ++pos;
    return pos;
  }

  // Statements 89 to 120 over the visiting order: the groups' hits are added up by several
  // threads a window of places at a time, then each group's row appended in order here.
  void Count(tables::DbfTable& t) {
    std::string vnr, vdoi;
    int64_t list1 = 0, list2 = 0;
    const size_t n = visits_;
    size_t group = 0;
    size_t checked = 0;
    Replacer nr("NR"), label("LABEL"), a1("A1"), a2("A2");
    const unsigned threads = ThreadsFor(n, kRecordsPerThread);
    // A few parts of each window for each thread, taken in turn by whichever is free.
    const unsigned pieces = threads == 1 ? 1 : threads * kSharesPerThread;
    std::vector<std::vector<Tally>> parts(pieces);
    // clang-format off
    S(89);  DBSELECTAREA(2);
    S(90);
    for (size_t window = 0; window < n;) {
      const size_t window_end = NextStart(std::min(n, window + kTallyWindow));
      std::vector<size_t> cuts(pieces + 1, window_end);
      cuts[0] = window;
      for (unsigned i = 1; i < pieces; ++i) {
        cuts[i] = std::max(cuts[i - 1], NextStart(window + (window_end - window) * i / pieces));
      }
      std::atomic<unsigned> next{0};
      S(112); RunParallel(threads, [&](unsigned, const std::atomic<bool>& stop) {
                for (unsigned i; !stop && (i = next.fetch_add(1)) < pieces;) {
                  TallyGroups(cuts[i], cuts[i + 1], &parts[i]);
                }
              });
      size_t pos = window;
      for (const std::vector<Tally>& part : parts) {
        for (const Tally& g : part) {
          S(91);
          S(92);  if (built_) {
                    vnr.assign(built_->SortedKey(pos));
                  } else if (keep_keys_) {
                    vnr.assign(group_keys_, group * key_len_, key_len_);
                  } else {
                    Read(t, visit_[pos]);
                    vnr.assign(t.FieldBytes(nr_));
                  }
                  ++group;
          S(93);  list1 = g.list1;
          S(94);  list2 = g.list2;
          pos = g.end;
          // A check each time the walk has passed another kCheckEvery records.
          S(112); if (pos / kCheckEvery != checked) {
                    checked = pos / kCheckEvery;
                    CheckInterrupts();
                  }
          const bool row = list2 > 0 || list1 > 0;
          if (row || pos == n) {
            S(100); if (keep_refs_) {
                      vdoi.assign(KeptReference(RecnoAt(pos - 1)));
                    } else {
                      Read(t, RecnoAt(pos - 1));
                      Reference(t, &vdoi);
                    }
          }
          S(115); DBSELECTAREA(5);
          S(116); if (row) {
            S(117); DBAPPEND();
            S(118); nr(Value::Text(vnr)); label(Value::Text(vdoi));
                    a1(Value::Integer(list1)); a2(Value::Integer(list2));
          }
          S(120); DBSELECTAREA(2);
        }
      }
      window = window_end;
    }
    // The walk ends with area 2 at end of file.
    (void)t.GoTo(count_ + 1);
    if (n > 0) {
      ASSIGN("VNR", Value::Text(vnr));
      ASSIGN("VDOI", Value::Text(vdoi));
      ASSIGN("LIST1", Value::Integer(list1));
      ASSIGN("LIST2", Value::Integer(list2));
    }
  }
  // clang-format on

  RoutineFrame& kebo_;
  Runtime& rt_;
  const bool split_;
  int nr_ = -1;
  int cr_ = -1;
  uint32_t count_ = 0;
  std::vector<uint8_t> lengths_;  // by record number from 1 (index 0), or empty

  // The visiting order, from the walk (visit_, starts_) or from the index's entries (built_).
  const bool use_built_;
  const NtxBuilder* built_ = nullptr;
  size_t visits_ = 0;
  std::vector<uint32_t> visit_;  // record numbers in NR order
  std::vector<uint8_t> starts_;  // whether the record at that place starts a group (0 or 1)
  std::vector<uint8_t> hits_;    // two bits a record: found in fp_core, found in fp_cr
  // By record number: 1 for the record a group ends with.
  std::unique_ptr<std::atomic<uint8_t>[]> last_;

  // What the pass keeps so as not to read records again, within kKeptBytes each.
  static constexpr size_t kKeptBytes = size_t{32} << 20;
  // Records worth a thread of their own in the sweep, and the bytes each reads at a time.
  static constexpr uint64_t kRecordsPerThread = 65536;
  // Shares of the sweep: at least this many records each, at most this many for each thread.
  static constexpr uint64_t kRecordsPerShare = 16384;
  static constexpr unsigned kSharesPerThread = 4;
  // Keys of the NR index worth a walking thread of their own.
  static constexpr uint64_t kRecordsPerWalker = 262144;
  static constexpr size_t kBlockBytes = tables::IoBuffer::kSmall;
  // Places in the visiting order between a prefetch of a record's hits and their use.
  static constexpr size_t kAhead = 16;
  // Places whose groups are added up before their rows are appended (at least: a window ends
  // where a group does).
  static constexpr size_t kTallyWindow = size_t{1} << 20;
  // The most bytes of a list's keys held in memory.
  static constexpr size_t kKeySetBytes = size_t{16} << 20;
  std::unique_ptr<NtxKeySet> sets_[2];  // fp_core's and fp_cr's keys, or null
  size_t key_len_ = 0;
  bool keep_keys_;
  std::string group_keys_;  // each group's NR, key_len_ bytes each, in visiting order
  bool keep_refs_;
  bool refs_kept_ = false;             // the sweep kept them
  std::atomic<size_t> kept_bytes_{0};  // what the shares of the sweep keep, together
  std::string refs_;                   // the kept VDOIs one after another
  std::vector<KeptRef> kept_;          // VDOI of each group's last record, in record order
  size_t kept_hint_ = 0;
};

// Statements 89 to 120 as written, every name read by the bare-name rule.
void GeneralPass(RoutineFrame& kebo) {
  auto S = [&kebo](int n) { kebo.SetLine(n); };
  const Value zero = Value::Integer(0);
  const Value one = Value::Integer(1);
  uint32_t visited = 0;

  // clang-format off
  S(89);  DBSELECTAREA(2);
  S(90);  DBGOTOP();
  for (;;) {
    S(91);  if (EOF_()) break;
    S(92);  ASSIGN("VNR", NAME("NR"));
    S(93);  ASSIGN("LIST1", zero);
    S(94);  ASSIGN("LIST2", zero);
    // The inner test is NR == VNR first, then not at end of file. The first turn over the
    // group's first record is always made: a same-named field VNR of the input, read in place
    // of the variable, could otherwise fail the test on that record and the pass would never
    // move on.
    for (bool first = true;; first = false) {
      S(99);  bool more = ExactEqual(NAME("NR"), NAME("VNR")) && !EOF_();
      if (!more && !first) break;
      S(100); ASSIGN("VDOI", Lower(Trim(NAME("CR"))));
      S(101); DBSELECTAREA(3);
      S(102); DBSEEK(NAME("VDOI"));
      S(103); if (FOUND()) {
        S(104); ASSIGN("LIST1", Add(NAME("LIST1"), one));
      }
      S(106); DBSELECTAREA(4);
      S(107); DBSEEK(NAME("VDOI"));
      S(108); if (FOUND()) {
        S(109); ASSIGN("LIST2", Add(NAME("LIST2"), one));
      }
      S(111); DBSELECTAREA(2);
      S(112); DBSKIP(1);
      if (++visited % kCheckEvery == 0) CheckInterrupts();
    }
    S(115); DBSELECTAREA(5);
    S(116); if (Greater(NAME("LIST2"), zero) || Greater(NAME("LIST1"), zero)) {
      S(117); DBAPPEND();
      S(118); REPLACE("NR", NAME("VNR")); REPLACE("LABEL", NAME("VDOI"));
              REPLACE("A1", NAME("LIST1")); REPLACE("A2", NAME("LIST2"));
    }
    S(120); DBSELECTAREA(2);
  }
  // clang-format on
}

}  // namespace

void GroupingPass(RoutineFrame& kebo, GroupingWay way) {
  const bool plain = PlainInputs(RT());
  if (way == GroupingWay::kGeneral || !plain) {
    GeneralPass(kebo);
    return;
  }
  if (way != GroupingWay::kDirect) {
    // The plain sweep reads the visiting order off the index's entries where it can; the
    // others walk the index file.
    const bool plain_sweep = way == GroupingWay::kAuto || way == GroupingWay::kSweep;
    SweepPass sweep(kebo, way != GroupingWay::kSweepRereading, way == GroupingWay::kSweepSplit,
                    plain_sweep);
    if (sweep.Run()) return;
  }
  DirectPass(kebo);
}

}  // namespace kebo
