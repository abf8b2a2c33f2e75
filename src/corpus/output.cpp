/*
 * Turns the counts of a paper into CSV text and puts a finished file under its final name. The
 * Append functions only add to the end of the caller's string, and AppendRow has to give its
 * fields in the order of AppendHeader, with the same thresholds. An OutputFile goes through
 * Create, any number of Writes and then Commit; until Commit the bytes are in a temporary file in
 * the same directory. Without a successful Commit, the destructor removes that file through
 * Abandon.
 */
#include "corpus/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "corpus/compute.h"
#include "corpus/parallel.h"
#include "prep/rules/window.h"

namespace kebo::corpus {

namespace {

// Digits are written from the end of the buffer backwards; 24 bytes hold the 20 digits of the
// largest value. The loop runs at least once, so 0 gives "0".
void AppendUnsigned(uint64_t v, std::string* out) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  out->append(p, static_cast<size_t>(buf + sizeof buf - p));
}

}  // namespace

// Works in integers throughout, so no floating-point error reaches the last digit. For -2 / 3,
// 2000000 / 3 gives 666666 with remainder 2, which rounds up to 666667 and prints -0.666667.
void AppendRatio(__int128 num, __int128 den, std::string* out) {
  if (den == 0 || num == 0) {
    out->append("0.000000");
    return;
  }
  const bool negative = (num < 0) != (den < 0);
  if (num < 0) num = -num;
  if (den < 0) den = -den;
  const __int128 scaled = num * 1000000;
  __int128 q = scaled / den;
  const __int128 r = scaled % den;
  // A half counts as up, and since the signs are already gone this is away from zero: 1 / 2000000
  // leaves exactly half and gives 0.000001.
  if (2 * r >= den) ++q;
  // Checked before the sign is written, so that a tiny negative such as -1 / 3000000 does not
  // print as -0.000000.
  if (q == 0) {
    out->append("0.000000");
    return;
  }
  if (negative) out->push_back('-');
  AppendUnsigned(static_cast<uint64_t>(q / 1000000), out);
  out->push_back('.');
  char frac[6];
  // Filled from the right to keep leading zeros: 50000 becomes "050000".
  uint64_t f = static_cast<uint64_t>(q % 1000000);
  for (int i = 5; i >= 0; --i) {
    frac[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  out->append(frac, 6);
}

void AppendField(std::string_view field, std::string* out) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendHeader(const std::vector<uint32_t>& thresholds, std::string* out) {
  out->append("id,time,NB,NF,NR0,NB5,DI,DI_,DI5,N,REFS,DI1NOK,DI5NOK,MCD");
  for (uint32_t l : thresholds) {
    out->append(",NB_");
    AppendUnsigned(l, out);
    out->append(",DI_");
    AppendUnsigned(l, out);
  }
  out->push_back('\n');
}

// The counts start with the fixed ones, and from kFixedCounts on there is one per threshold, in
// the order of `thresholds`. With NB 1, NF 3 and NR0 4, N is 8, DI 2/8, DI_ 3/8, DI1NOK 2/4 and
// MCD 2 × 4 / 8 = 1.
void AppendRow(const Graph& g, uint32_t paper, const uint32_t* c,
               const std::vector<uint32_t>& thresholds, std::string* out) {
  AppendField(g.Id(paper), out);
  out->push_back(',');
  // The day wins over the year; a paper with neither gets an empty field.
  if (g.day[paper] != kNoTime)
    out->append(prep::FormatDay(g.day[paper]));
  else if (g.year[paper] != kNoTime)
    AppendUnsigned(static_cast<uint64_t>(g.year[paper]), out);
  // Widened to signed 64 bits, because nf - nb may be negative and would wrap in uint32_t.
  const int64_t nb = c[kNB], nf = c[kNF], nr0 = c[kNR0], nb5 = c[kNB5];
  const int64_t n = nb + nf + nr0;
  for (int64_t v : {nb, nf, nr0, nb5}) {
    out->push_back(',');
    AppendUnsigned(static_cast<uint64_t>(v), out);
  }
  out->push_back(',');
  AppendRatio(nf - nb, n, out);
  out->push_back(',');
  AppendRatio(nf, n, out);
  out->push_back(',');
  // NB5 takes the place of NB in the denominator too, so this is not a division by N.
  AppendRatio(nf - nb5, nb5 + nf + nr0, out);
  out->push_back(',');
  AppendUnsigned(static_cast<uint64_t>(n), out);
  out->push_back(',');
  AppendUnsigned(c[kRefs], out);
  out->push_back(',');
  AppendRatio(nf - nb, nf + nb, out);
  out->push_back(',');
  AppendRatio(nf - nb5, nf + nb5, out);
  out->push_back(',');
  // DI × (NB + NF), exactly.
  AppendRatio(static_cast<__int128>(nf - nb) * (nb + nf), n, out);
  for (size_t k = 0; k < thresholds.size(); ++k) {
    const int64_t nbl = c[kFixedCounts + k];
    out->push_back(',');
    AppendUnsigned(static_cast<uint64_t>(nbl), out);
    out->push_back(',');
    AppendRatio(nf - nbl, nbl + nf + nr0, out);
  }
  out->push_back('\n');
}

OutputFile::~OutputFile() { Abandon(); }

// Refusing an existing file here fails early, before anything is written; Commit guards the name
// again at the end.
Status OutputFile::Create(const std::string& path, bool replace) {
  path_ = path;
  replace_ = replace;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Failure(path + " is a directory");
    if (!replace) return Failure(path + " exists already: give --force to replace it");
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The same directory keeps the later rename within one file system: out/a.csv is written as
  // out/.a.csv.kebo-corpus-PID.tmp.
  temp_ = dir + "." + base + ".kebo-corpus-" + std::to_string(::getpid()) + ".tmp";
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const std::string why = std::strerror(errno);
    // Forgotten so that Abandon does not delete a file this object did not create, which O_EXCL
    // may just have found there.
    temp_.clear();
    return Failure(path + ": cannot be written (" + why + ")");
  }
  return Status::OK();
}

Status OutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Failure(path_ + ": cannot be written (" + std::strerror(errno) + ")");
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return Status::OK();
}

Status OutputFile::Commit() {
  // close can still report a failed write, so it is checked before the rename. The descriptor is
  // given up even then, as closing it again could hit another file.
  if (::close(fd_) != 0) {
    fd_ = -1;
    return Failure(path_ + ": cannot be written (" + std::strerror(errno) + ")");
  }
  fd_ = -1;
  if (!replace_) {
    // Never over a file that appeared while the run went on.
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      // Other errors, an existing name among them, are final. On these returns temp_ stays set, so
      // the temporary file is still removed.
      if (errno != EINVAL && errno != ENOSYS)
        return Failure(path_ + ": cannot be put in place (" + std::strerror(errno) + ")");
      // A file system without the flag: a hard link fails on an existing name in the same way.
      if (::link(temp_.c_str(), path_.c_str()) != 0)
        return Failure(path_ + ": cannot be put in place (" + std::strerror(errno) + ")");
      ::unlink(temp_.c_str());
    }
  } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    return Failure(path_ + ": cannot be put in place (" + std::strerror(errno) + ")");
  }
  // The temporary name is gone now, and the destructor has nothing left to remove.
  temp_.clear();
  return Status::OK();
}

// May be called repeatedly and at any stage, since both members are reset.
void OutputFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace kebo::corpus
