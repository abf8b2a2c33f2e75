/*
 * Creates the run's output files under temporary names and moves them to their final names as one
 * step that can be undone. Prepare checks the directory and the names, then opens the temporary
 * files; TakeFile hands their handles to the code that fills them; Commit and Abandon work
 * afterwards by the stored paths. Writing through a handle has to be finished before Commit, which
 * only renames. Failures carry wording for the user, built from the codes of tables::File or from
 * a description.
 */
#include "prep/write/output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace kebo::prep {
namespace {

constexpr size_t kTextBuffer = size_t{1} << 20;

// With the default oscode of 0, ProblemReason gives back this text; a code other than 0 takes
// precedence there and the text is passed over.
Status Problem(std::string text, int oscode = 0) {
  ErrorRecord e;
  e.description = std::move(text);
  e.oscode = oscode;
  return Status(std::move(e));
}

// The codes are those of tables::OsCodeFromErrno, not errno values: 5 is permission denied here,
// while errno 5 on Linux is an input/output error.
std::string Reason(int oscode) {
  switch (oscode) {
    case 2:
      return "it does not exist";
    case 3:
      return "a directory on its path does not exist";
    case 4:
      return "too many files are open";
    case 5:
      return "permission denied (or a read-only file system)";
    case 8:
      return "not enough memory";
    case 29:
    case 30:
    case 31:
      return "an input/output error of the device";
    case 32:
      return "another program holds it";
    case 39:
      return "the disk is full";
    case 80:
      return "a file of that name is there already";
    case 206:
      return "the name is too long";
    case 223:
      return "the file grew past the size this process may write (a file size limit)";
    default:
      return "operating-system code " + std::to_string(oscode);
  }
}

// Eight base-36 digits from a generator seeded once per process, with the process id mixed into
// the upper half of the seed. The generator is shared without a lock, so calls must not overlap.
std::string RandomTag() {
  static std::mt19937_64 gen(std::random_device{}() ^ static_cast<uint64_t>(::getpid()) << 32);
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag;
  uint64_t v = gen();
  for (int i = 0; i < 8; ++i, v /= 36) tag.push_back(digits[v % 36]);
  return tag;
}

// Renames without replacing anything: fails with EEXIST when `to` is there.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL means the file system lacks the flag and ENOSYS that the kernel lacks the call; other
  // errors, EEXIST among them, are the real answer and go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name in the same way.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// lstat looks at the name itself, so a dangling symbolic link counts as present and a link to a
// directory is not a directory here. When the result is false, *is_dir is left as it was.
bool Exists(const std::string& path, bool* is_dir) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  *is_dir = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

std::string ProblemReason(const Status& s) {
  const ErrorRecord& e = s.error();
  if (e.oscode != 0) return Reason(e.oscode);
  if (!e.description.empty()) return e.description;
  return "failed";
}

OutputSet::~OutputSet() {
  if (!committed_) Abandon();
}

std::string OutputSet::final_path(Index i) const { return dir_ + "/" + kNames[i]; }

Status OutputSet::Prepare(const std::string& dir, bool replace) {
  // An empty name means the current directory. Trailing slashes go, so "out//" yields
  // "out/cr.dbf"; the size test keeps "/" from becoming empty.
  dir_ = dir.empty() ? "." : dir;
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  replace_ = replace;
  struct stat st;
  if (::stat(dir_.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return Problem("the output directory " + dir_ + " does not exist (create it first)");
    }
    return Problem("cannot use the output directory " + dir_ + ": " +
                   Reason(tables::OsCodeFromErrno(err, tables::FileOp::kOpen)));
  }
  if (!S_ISDIR(st.st_mode)) return Problem(dir_ + " is not a directory (--out names a directory)");

  // All names are checked before any temporary file is made, so a refusal leaves the directory
  // untouched. Names already there are collected, so that one message lists them all.
  std::string present;
  for (int i = 0; i < kCount; ++i) {
    bool is_dir = false;
    const std::string path = final_path(static_cast<Index>(i));
    if (!Exists(path, &is_dir)) continue;
    if (is_dir) return Problem(path + " is a directory: it cannot be replaced by a table");
    if (!replace) {
      present += present.empty() ? "" : ", ";
      present += kNames[i];
      continue;
    }
    // A table that a running kebo holds must not be pulled from under it.
    tables::File probe;
    Status s = tables::File::OpenExclusive(path, &probe);
    // Only code 32, a file held by another program, stops the run; other failures to open are
    // passed over, as the old file is later moved by name and not through this handle.
    if (!s.ok() && s.error().oscode == 32) {
      return Problem(path + " is in use by another program; nothing was written");
    }
  }
  if (!present.empty()) {
    return Problem(dir_ + " already holds " + present + ": give --force to replace " +
                   (present.find(',') == std::string::npos ? "it" : "them") +
                   "; nothing was written");
  }

  for (int i = 0; i < kCount; ++i) {
    // A taken name (code 80) is tried again with a fresh tag, up to eleven names in all. Other
    // errors end the loop at once, and Abandon then removes the temporary files made for earlier
    // indexes.
    for (int attempt = 0;; ++attempt) {
      std::string temp =
          dir_ + "/." + kNames[i] + ".kebo-prep-" + std::to_string(::getpid()) + "-" + RandomTag();
      Status s = tables::File::CreateNew(temp, &files_[i]);
      if (s.ok()) {
        temp_[i] = std::move(temp);
        break;
      }
      if (s.error().oscode == 80 && attempt < 10) continue;
      Abandon();
      return Problem("cannot write in " + dir_ + ": " + Reason(s.error().oscode), s.error().oscode);
    }
  }
  return Status::OK();
}

// The path stays in temp_, so Commit and Abandon can still rename or remove the file after its
// handle has gone.
tables::File OutputSet::TakeFile(Index i) { return std::move(files_[i]); }

// Clearing each path makes a second call do nothing, and keeps a later one from unlinking by an
// old name.
void OutputSet::Abandon() {
  for (int i = 0; i < kCount; ++i) {
    (void)files_[i].Close();
    if (!temp_[i].empty()) ::unlink(temp_[i].c_str());
    temp_[i].clear();
  }
}

Status OutputSet::Commit() {
  struct Done {
    int index;
    std::string backup;  // where the file it replaced went, if any
  };
  std::vector<Done> done;
  // Goes back from the newest rename to the oldest. Each new file returns to its temporary name
  // first, which frees the final name for the backup and lets Abandon find the file and remove it.
  const auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const std::string final = final_path(static_cast<Index>(it->index));
      ::rename(final.c_str(), temp_[it->index].c_str());
      if (!it->backup.empty()) ::rename(it->backup.c_str(), final.c_str());
    }
  };
  for (int i = 0; i < kCount; ++i) {
    (void)files_[i].Close();
    const std::string final = final_path(static_cast<Index>(i));
    Done d{i, ""};
    bool is_dir = false;
    // The old file is moved aside, not deleted, so that undo can bring it back. Without replace_
    // it stays, and the rename below then fails with EEXIST.
    if (replace_ && Exists(final, &is_dir)) {
      d.backup = dir_ + "/." + kNames[i] + ".kebo-prep-old-" + std::to_string(::getpid()) + "-" +
                 RandomTag();
      const int err = RenameNoReplace(final, d.backup);
      if (err != 0) {
        undo();
        return Problem("cannot replace " + final + ": " +
                       Reason(tables::OsCodeFromErrno(err, tables::FileOp::kOther)) +
                       "; nothing was written");
      }
    }
    const int err = RenameNoReplace(temp_[i], final);
    if (err != 0) {
      // This file is not in `done` yet, so undo does not know of its backup: it is put back here,
      // before the earlier files are undone.
      if (!d.backup.empty()) ::rename(d.backup.c_str(), final.c_str());
      undo();
      return Problem("cannot put " + final +
                     " in place: " + Reason(tables::OsCodeFromErrno(err, tables::FileOp::kOther)) +
                     "; nothing was written");
    }
    done.push_back(std::move(d));
  }
  // Backups are deleted only once every file is in place; until then they are the sole copies of
  // the old tables.
  for (const Done& d : done) {
    if (!d.backup.empty()) ::unlink(d.backup.c_str());
  }
  for (std::string& t : temp_) t.clear();
  committed_ = true;
  return Status::OK();
}

Status TextWriter::Append(std::string_view text) {
  // The size is tested after the text is added, so a piece is never split and the buffer can pass
  // the limit by up to one piece.
  buffer_.append(text);
  if (buffer_.size() >= (limit_ != 0 ? limit_ : kTextBuffer)) return Flush();
  return Status::OK();
}

Status TextWriter::Flush() {
  if (buffer_.empty()) return Status::OK();
  // The offset advances and the buffer empties whatever the write returned, so a failed piece is
  // not tried again; the caller has to act on the status.
  Status s = file_.WriteAt(offset_, buffer_.data(), buffer_.size());
  offset_ += buffer_.size();
  buffer_.clear();
  return s;
}

// Writes what Append left below the limit. The class has no destructor that does this, so without
// Finish that tail is lost.
Status TextWriter::Finish() {
  Status s = Flush();
  if (!s.ok()) return s;
  return file_.Close();
}

}  // namespace kebo::prep
