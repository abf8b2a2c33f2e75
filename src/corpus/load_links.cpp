// The link list and the papers file, read in blocks on all threads.
//
// The papers file is read first, and its IDs numbered in its order (a repeated ID keeps its
// first row). Then the blocks of the link list are parsed on the threads, each looking its IDs
// up in that table, which no thread changes meanwhile; an ID it lacks goes into a table of the
// block's own. The blocks' own IDs are then numbered block by block in order, which is the
// order in which they first appear in the list, and the blocks' numbers rewritten.
#include <algorithm>
#include <memory>
#include <utility>

#include "corpus/csv_file.h"
#include "corpus/ids.h"
#include "corpus/load.h"
#include "corpus/parallel.h"
#include "prep/rules/window.h"

namespace kebo::corpus {

namespace {

// Marks a number as belonging to a block's own table: own ID 5 is held as 0x80000005 until the
// blocks are merged. Final numbers must therefore stay below 2^31.
constexpr uint32_t kLocal = 0x80000000u;

// Aims at eight blocks per thread, held between 1 and 32 MiB. An 800 MiB file on 10 threads gives
// 10 MiB blocks; a 4 MiB file on 8 threads would give 64 KiB and is raised to 1 MiB.
size_t BlockBytes(uint64_t size, unsigned threads) {
  const uint64_t parts = uint64_t{threads} * 8;
  uint64_t b = size / (parts ? parts : 1);
  b = std::clamp<uint64_t>(b, uint64_t{1} << 20, uint64_t{32} << 20);
  return static_cast<size_t>(b);
}

std::string ColumnList(const CsvFile& f) {
  std::string s;
  for (const std::string& c : f.columns()) {
    if (!s.empty()) s += ", ";
    s += c;
  }
  return s;
}

// Only builds the message. The callers set *usage themselves, which tells a wrong option from a
// file that cannot be read.
Status MissingColumn(const CsvFile& f, const std::string& name, const char* option) {
  return Failure(f.path() + " has no column " + name + " (give its name with " + option +
                 "; its columns: " + ColumnList(f) + ")");
}

// Problems of one block, kept up to a number and counted beyond it.
struct ProblemLog {
  std::vector<Problem> list;
  uint64_t count = 0;
  void Add(const std::string& path, uint64_t line, std::string what) {
    ++count;
    if (list.size() < kListedProblems)
      list.push_back(Problem{path + ":" + std::to_string(line), std::move(what)});
  }
};

// Called block by block in file order, so the list holds the first problems of the whole file.
// With 1200 problems in the first block and 5 in the second, 1000 are listed and 1205 counted.
void MergeLog(ProblemLog& from, std::vector<Problem>* list, uint64_t* count) {
  *count += from.count;
  for (Problem& p : from.list)
    if (list->size() < kListedProblems) list->push_back(std::move(p));
}

std::string FieldCountProblem(size_t got, size_t want) {
  return std::string("row skipped: ") + std::to_string(got) + (got == 1 ? " field" : " fields") +
         " where the header has " + std::to_string(want);
}

// One parsed row. The ID lies at offset in the text of its PaperPart, and its hash is kept so that
// the single-threaded merge need not compute it again.
struct PaperRow {
  uint64_t hash;
  uint64_t line;
  uint32_t offset, size;
  int32_t year, day;
  bool empty_time;
};

// What one block yields. The ID texts are copied here because the block's bytes are released when
// its task ends.
struct PaperPart {
  std::string text;
  std::vector<PaperRow> rows;
  ProblemLog problems;
  Status status;
};

// Parses the blocks in parallel, then inserts their rows into ids one block after another. The
// serial part is what makes the numbering follow the file, whatever the thread timing.
Status ReadPapers(const LinkListOptions& o, unsigned threads, const std::atomic<bool>* stop,
                  IdTable* ids, std::vector<int32_t>* year, std::vector<int32_t>* day,
                  ReadStats* stats, bool* usage) {
  CsvFile f;
  Status s = CsvFile::Open(o.papers, &f);
  if (!s.ok()) return s;
  const int id_col = f.Column(o.id_column);
  if (id_col < 0) {
    *usage = true;
    return MissingColumn(f, o.id_column, "--id-column");
  }
  int time_col = -1;
  // A column named by the user must exist. A missing default column is an error only when times
  // are needed; otherwise time_col stays -1 and the papers have no time.
  if (!o.time_column.empty()) {
    time_col = f.Column(o.time_column);
    if (time_col < 0) {
      *usage = true;
      return MissingColumn(f, o.time_column, "--time-column");
    }
  } else if (!o.default_times.empty()) {
    time_col = f.Column(o.default_times);
    if (time_col < 0 && o.times_needed) {
      *usage = true;
      return MissingColumn(f, o.default_times, "--time-column");
    }
  } else {
    // A date gives the year too, so a graph read without a window can take either later.
    time_col = f.Column("date");
    if (time_col < 0) time_col = f.Column("year");
  }
  if (time_col >= 0) stats->time_column = f.columns()[static_cast<size_t>(time_col)];
  const size_t ncols = f.columns().size();
  std::vector<CsvBlock> blocks;
  s = f.Split(BlockBytes(f.size(), threads), threads, &blocks);
  if (!s.ok()) return s;
  std::vector<PaperPart> parts(blocks.size());
  std::atomic<uint64_t> done{0};
  ParallelFor(threads, blocks.size(), [&](size_t b, unsigned t) {
    if (stop && stop->load(std::memory_order_relaxed)) return;
    // Only the thread with index 0 reports, so the callback never runs on two threads at once.
    if (t == 0 && o.progress) o.progress(done.load(std::memory_order_relaxed), f.size());
    PaperPart& part = parts[b];
    std::string bytes;
    part.status = f.Read(blocks[b], &bytes);
    if (!part.status.ok()) return;
    // The block's first line number is passed in so that problems are reported by their line in
    // the file, not in the block.
    CsvRows rows(bytes, blocks[b].line);
    std::vector<std::string_view> fields;
    uint64_t line = 0;
    const char* error = nullptr;
    while (rows.Next(&fields, &line, &error)) {
      if (error) {
        part.problems.Add(f.path(), line, std::string("row skipped: ") + error);
        continue;
      }
      if (fields.size() != ncols) {
        part.problems.Add(f.path(), line, FieldCountProblem(fields.size(), ncols));
        continue;
      }
      const std::string_view id = fields[static_cast<size_t>(id_col)];
      if (id.empty()) {
        part.problems.Add(f.path(), line, "row skipped: its ID is empty");
        continue;
      }
      PaperRow r{};
      r.hash = HashBytes(id);
      r.line = line;
      r.offset = static_cast<uint32_t>(part.text.size());
      r.size = static_cast<uint32_t>(id.size());
      part.text.append(id);
      r.year = r.day = kNoTime;
      if (time_col >= 0) {
        const std::string_view t = fields[static_cast<size_t>(time_col)];
        r.empty_time = t.empty();
        // Year and day are both read from the same field, whichever column was chosen.
        r.year = prep::ParseLeadingYear(t);
        r.day = prep::ParseDate(t);
      } else {
        // Without a time column every paper counts as having an empty time, not an unreadable one.
        r.empty_time = true;
      }
      part.rows.push_back(r);
    }
    done.fetch_add(blocks[b].end - blocks[b].begin, std::memory_order_relaxed);
  });
  // Stopped tasks leave their parts empty or incomplete, so the parts must not be merged after a
  // stop.
  if (stop && stop->load()) return Failure("interrupted");
  size_t total = 0, bytes = 0;
  for (PaperPart& p : parts) {
    if (!p.status.ok()) return p.status;
    total += p.rows.size();
    bytes += p.text.size();
  }
  // The totals still include repeated IDs, so they are upper bounds and the table does not have to
  // grow during the merge.
  ids->Reserve(total, bytes);
  year->reserve(total);
  day->reserve(total);
  uint64_t rows_seen = 0;
  for (PaperPart& p : parts) {
    MergeLog(p.problems, &stats->problem_list, &stats->problems);
    for (const PaperRow& r : p.rows) {
      ++rows_seen;
      bool added = false;
      ids->Insert(std::string_view(p.text.data() + r.offset, r.size), r.hash, &added);
      if (!added) {
        ++stats->duplicate_papers;
        if (stats->duplicates.size() < kListedProblems)
          stats->duplicates.push_back(Problem{f.path() + ":" + std::to_string(r.line),
                                              std::string(p.text.data() + r.offset, r.size)});
        // Skipping the pushes below keeps year and day indexed by paper number. Rows A, B, A give
        // numbers 0 and 1 and two times, those of the first A and of B.
        continue;
      }
      year->push_back(r.year);
      day->push_back(r.day);
      if (r.empty_time)
        ++stats->no_time;
      else if (r.year == kNoTime)
        ++stats->unreadable_time;
    }
    // Frees the block's text and rows as soon as they are merged, so memory falls while the table
    // fills.
    p = PaperPart();
  }
  stats->papers_rows = ids->size();
  // rows_seen includes repeated IDs but not the skipped rows, while papers_rows counts each ID
  // once.
  stats->files.push_back(ReadStats::File{f.path(), f.size(), rows_seen, "papers"});
  return Status::OK();
}

// The result of one link block. Numbers in block may carry kLocal and then refer to own, so the
// two belong together until the merge has translated them.
struct LinkPart {
  LinkBlock block;
  IdTable own;  // IDs the papers file lacks, in the order this block meets them
  ProblemLog problems;
  uint64_t rows = 0, self = 0;
  Status status;
};

}  // namespace

// Both column names are checked before the papers file is read, so a wrong name fails without that
// work. On success the papers of the papers file hold the lowest numbers, followed by those met
// only in the links.
Status ReadLinkList(const LinkListOptions& o, unsigned threads, const std::atomic<bool>* stop,
                    GraphInput* out, ReadStats* stats, bool* usage) {
  *usage = false;
  IdTable ids;
  std::vector<int32_t> year, day;
  CsvFile f;
  Status s = CsvFile::Open(o.links, &f);
  if (!s.ok()) return s;
  const int ci = f.Column(o.citing_column);
  if (ci < 0) {
    *usage = true;
    return MissingColumn(f, o.citing_column, "--citing-column");
  }
  const int di = f.Column(o.cited_column);
  if (di < 0) {
    *usage = true;
    return MissingColumn(f, o.cited_column, "--cited-column");
  }
  if (ci == di) {
    *usage = true;
    return Failure("the citing and the cited column of " + f.path() + " are one column");
  }
  if (!o.papers.empty()) {
    s = ReadPapers(o, threads, stop, &ids, &year, &day, stats, usage);
    if (!s.ok()) return s;
  }
  const uint32_t papers = static_cast<uint32_t>(ids.size());
  const size_t ncols = f.columns().size();
  std::vector<CsvBlock> blocks;
  s = f.Split(BlockBytes(f.size(), threads), threads, &blocks);
  if (!s.ok()) return s;
  std::vector<LinkPart> parts(blocks.size());
  const size_t ucol = static_cast<size_t>(ci), vcol = static_cast<size_t>(di);
  std::atomic<uint64_t> done{0};
  ParallelFor(threads, blocks.size(), [&](size_t b, unsigned t) {
    if (stop && stop->load(std::memory_order_relaxed)) return;
    if (t == 0 && o.progress) o.progress(done.load(std::memory_order_relaxed), f.size());
    LinkPart& part = parts[b];
    std::string bytes;
    part.status = f.Read(blocks[b], &bytes);
    if (!part.status.ok()) return;
    LinkBlock& lb = part.block;
    // Only an estimate of the number of rows; the vector grows if there are more.
    lb.cited.reserve(bytes.size() / 24);
    CsvRows rows(bytes, blocks[b].line);
    std::vector<std::string_view> fields;
    uint64_t line = 0;
    const char* error = nullptr;
    // A copy and not a view, because the fields are refilled with each row. When successive rows
    // name the same citing paper, the comparison saves hashing it and looking it up again.
    std::string last_citing;
    uint32_t last_id = kNoId;
    // The shared table is only read while the threads run, so it needs no lock. IDs it lacks go to
    // the block's own table, and the flag records which table the number is from.
    auto resolve = [&](std::string_view id) {
      const uint64_t h = HashBytes(id);
      const uint32_t n = ids.Find(id, h);
      if (n != kNoId) return n;
      bool added = false;
      return part.own.Insert(id, h, &added) | kLocal;
    };
    while (rows.Next(&fields, &line, &error)) {
      if (error) {
        part.problems.Add(f.path(), line, std::string("row skipped: ") + error);
        continue;
      }
      if (fields.size() != ncols) {
        part.problems.Add(f.path(), line, FieldCountProblem(fields.size(), ncols));
        continue;
      }
      const std::string_view u = fields[ucol], v = fields[vcol];
      if (u.empty() || v.empty()) {
        part.problems.Add(f.path(), line,
                          u.empty() ? "row skipped: the citing paper's ID is empty"
                                    : "row skipped: the cited paper's ID is empty");
        continue;
      }
      ++part.rows;
      uint32_t cu;
      if (last_id != kNoId && u == last_citing) {
        cu = last_id;
      } else {
        cu = resolve(u);
        last_citing.assign(u);
        last_id = cu;
      }
      // Tested after the citing ID has been resolved, so a paper that appears only in a row citing
      // itself still gets a number. The row counts as read but adds no link.
      if (u == v) {
        ++part.self;
        continue;
      }
      const uint32_t cv = resolve(v);
      // Successive links of one citing paper share a run. Rows A-B, A-C, D-B give run_citing A, D,
      // run_length 2, 1 and cited B, C, B.
      if (!lb.run_citing.empty() && lb.run_citing.back() == cu) {
        ++lb.run_length.back();
      } else {
        lb.run_citing.push_back(cu);
        lb.run_length.push_back(1);
      }
      lb.cited.push_back(cv);
    }
    done.fetch_add(blocks[b].end - blocks[b].begin, std::memory_order_relaxed);
  });
  if (stop && stop->load()) return Failure("interrupted");
  uint64_t rows_total = 0;
  // For each block, the final number of each of its own IDs. It outlives the own tables, which are
  // dropped during the merge.
  std::vector<std::vector<uint32_t>> own_ids(parts.size());
  for (size_t b = 0; b < parts.size(); ++b) {
    LinkPart& p = parts[b];
    if (!p.status.ok()) return p.status;
    MergeLog(p.problems, &stats->problem_list, &stats->problems);
    rows_total += p.rows;
    stats->self_citations += p.self;
    // The block's own IDs get their numbers in the order the list first meets them.
    std::vector<uint32_t>& map = own_ids[b];
    map.resize(p.own.size());
    for (uint32_t k = 0; k < p.own.size(); ++k) {
      const std::string_view id = p.own.Get(k);
      bool added = false;
      // An ID that several blocks met gets one number. After 3 papers, a first block with own ID X
      // and a second with Y, X give the maps 3 and 4, 3.
      map[k] = ids.Insert(id, HashBytes(id), &added);
      // A number with the top bit set could not be told from a flagged one in the rewriting below.
      if (map[k] >= kLocal) return Failure(o.links + ": more than 2^31 papers");
    }
    p.own = IdTable();
  }
  stats->links_read = rows_total;
  const uint32_t n = static_cast<uint32_t>(ids.size());
  stats->link_only_papers = n - papers;
  // Each task changes only its own block, so the rewriting can run in parallel once all the maps
  // are complete.
  ParallelFor(threads, parts.size(), [&](size_t b, unsigned) {
    const std::vector<uint32_t>& map = own_ids[b];
    if (map.empty()) return;
    auto fix = [&](uint32_t& x) {
      // Numbers without the flag came from the papers file and are final already. With the map 4,
      // 3, the value 0x80000001 becomes 3.
      if (x & kLocal) x = map[x & ~kLocal];
    };
    for (uint32_t& x : parts[b].block.run_citing) fix(x);
    for (uint32_t& x : parts[b].block.cited) fix(x);
  });
  stats->files.push_back(ReadStats::File{f.path(), f.size(), rows_total, "link list"});
  // Papers met only in the link list come after the others, so extending the arrays gives exactly
  // those no time.
  year.resize(n, kNoTime);
  day.resize(n, kNoTime);
  // Every paper gets a row here, also those the papers file lacks.
  out->rows = n;
  out->openalex = false;
  // Must come after the last use of ids, because it empties the table.
  ids.Release(&out->id_bytes, &out->id_offsets);
  out->year = std::move(year);
  out->day = std::move(day);
  out->links.clear();
  out->links.reserve(parts.size());
  // Moves the blocks in file order; BuildGraph frees each one as it places its links.
  for (LinkPart& p : parts) out->links.push_back(std::move(p.block));
  return Status::OK();
}

}  // namespace kebo::corpus
