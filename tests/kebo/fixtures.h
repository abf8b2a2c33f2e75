// Fixture tables for whole-run tests: input tables written through the table layer, and an
// independent encoder of the expected bytes of the output tables.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/value.h"
#include "tables/dbf_format.h"
#include "tables/dbf_table.h"

namespace kebo::testing {

struct FixtureRow {
  std::vector<Value> values;
  bool deleted = false;
};

// Writes a table with these fields and rows (values in field order).
inline void MakeTable(const std::string& path, const std::vector<tables::FieldDef>& fields,
                      const std::vector<FixtureRow>& rows) {
  std::unique_ptr<tables::DbfTable> t;
  Status s = tables::DbfTable::Create(path, fields, &t);
  if (!s.ok()) throw std::runtime_error("create " + path);
  for (const FixtureRow& row : rows) {
    if (!t->Append().ok()) throw std::runtime_error("append " + path);
    for (size_t i = 0; i < row.values.size(); ++i) {
      if (!row.values[i].is_nil()) (void)t->PutValue(static_cast<int>(i), row.values[i]);
    }
    if (row.deleted) t->SetDeleted(true);
  }
  if (!t->Close().ok()) throw std::runtime_error("close " + path);
}

// A list table (fp_core / fp_cr) with one CR field of `width` characters.
inline void MakeList(const std::string& path, const std::vector<std::string>& refs,
                     int width = 40) {
  std::vector<FixtureRow> rows;
  for (const std::string& r : refs) rows.push_back({{Value::Text(r)}});
  MakeTable(path, {{"CR", 'C', width, 0}}, rows);
}

struct Link {
  std::string nr;
  std::string cr;
  bool deleted = false;
};

// A link table (cr.dbf) with NR and CR character fields.
inline void MakeLinks(const std::string& path, const std::vector<Link>& links, int nr_width = 10,
                      int cr_width = 60) {
  std::vector<FixtureRow> rows;
  for (const Link& l : links) rows.push_back({{Value::Text(l.nr), Value::Text(l.cr)}, l.deleted});
  MakeTable(path, {{"NR", 'C', nr_width, 0}, {"CR", 'C', cr_width, 0}}, rows);
}

// The expected bytes of a table written today: header, descriptors, the records as given
// (each with its deletion flag), the end-of-file byte.
inline std::string ExpectedTable(const std::vector<tables::FieldDef>& fields,
                                 const std::vector<std::string>& records) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  int reclen = 1;
  for (const auto& f : fields) reclen += f.length;
  int hdrlen = 32 * static_cast<int>(fields.size()) + 34;
  std::string h(32, '\0');
  h[0] = 0x03;
  h[1] = static_cast<char>(tm.tm_year % 256);
  h[2] = static_cast<char>(tm.tm_mon + 1);
  h[3] = static_cast<char>(tm.tm_mday);
  uint32_t n = static_cast<uint32_t>(records.size());
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  h[8] = static_cast<char>(hdrlen & 0xFF);
  h[9] = static_cast<char>(hdrlen >> 8);
  h[10] = static_cast<char>(reclen & 0xFF);
  h[11] = static_cast<char>(reclen >> 8);
  for (const auto& f : fields) {
    std::string d(32, '\0');
    for (size_t i = 0; i < f.name.size() && i < 10; ++i) d[i] = f.name[i];
    d[11] = f.type;
    d[16] = static_cast<char>(f.length & 0xFF);
    d[17] = static_cast<char>(f.type == 'C' ? (f.length >> 8) : f.decimals);
    h += d;
  }
  h += '\x0D';
  h += '\0';
  for (const std::string& r : records) h += r;
  h += '\x1A';
  return h;
}

inline std::vector<tables::FieldDef> ResultsLayout() {
  return {{"NR", 'C', 10, 0},     {"A1", 'N', 10, 0},  {"A2", 'N', 10, 0},  {"A3", 'N', 10, 0},
          {"NB", 'N', 10, 0},     {"NB5", 'N', 10, 0}, {"NF", 'N', 10, 0},  {"NR0", 'N', 10, 0},
          {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6},  {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};
}

inline std::vector<tables::FieldDef> SummaryLayout() {
  return {{"NB", 'N', 10, 0},     {"NF", 'N', 10, 0}, {"NR0", 'N', 10, 0}, {"NB5", 'N', 10, 0},
          {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6}, {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};
}

inline std::string Pad(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}
inline std::string Right(const std::string& s, size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

// One results13 record: NR, A1, A2 and LABEL stored, everything else blank.
inline std::string ResultsRecord(const std::string& nr, int a1, int a2, const std::string& label) {
  return " " + Pad(nr.substr(0, 10), 10) + Right(std::to_string(a1), 10) +
         Right(std::to_string(a2), 10) + std::string(50, ' ') + Pad(label.substr(0, 100), 100) +
         std::string(30, ' ');
}

// The kebo record: counts, label and the three indices as their 10-character texts.
inline std::string SummaryRecord(int nb, int nf, int nr0, int nb5, const std::string& label,
                                 const std::string& di, const std::string& di_,
                                 const std::string& di5) {
  return " " + Right(std::to_string(nb), 10) + Right(std::to_string(nf), 10) +
         Right(std::to_string(nr0), 10) + Right(std::to_string(nb5), 10) + Pad(label, 100) +
         Right(di, 10) + Right(di_, 10) + Right(di5, 10);
}

// Another process's hold on a file: an exclusive lock for as long as the object lives (the
// run under test is a separate process, so the lock conflicts with its own).
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot hold " + path);
  }
  ~HeldFile() { close(fd_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_;
};

// The report written after Quit: the message, then each active routine innermost first.
inline std::string Report(const std::string& message, std::initializer_list<const char*> routines) {
  std::string r = "\r\n" + message;
  for (const char* routine : routines) r += std::string("\r\nCalled from ") + routine + "  ";
  return r;
}

}  // namespace kebo::testing
