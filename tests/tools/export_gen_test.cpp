// The export generator: the committed examples are what it writes (so they cannot drift), it
// writes the same bytes on any number of threads, and an independent reading of each kind of
// export (tools/check_export_oracle.py, which applies kebo-prep's rules to the files alone)
// agrees with the oracle it wrote beside them.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testutil.h"

namespace {

using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;

// Runs the export generator as a child process and checks what it leaves on disk. RunProgram
// starts every program here and hands back its exit code and merged output; Generate builds on it,
// and ExpectSameFiles compares two directory trees through FilesBelow and Content. The generator's
// own oracle.txt closes the loop: it holds the options needed to write an example again, and the
// figures that the Python check compares with its own reading. Tests write only into scratch
// directories.
struct Ran {
  // Stays -1 when no pipe could be made, and is -1 too when a signal ended the child.
  int code = -1;
  std::string output;  // standard output and error
};

Ran RunProgram(const std::vector<std::string>& argv) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd[1], 1);
    dup2(fd[1], 2);
    close(fd[0]);
    close(fd[1]);
    std::vector<char*> args;
    // The pointers lead into argv's strings, which outlive the call to execvp; execvp also needs
    // the null pointer at the end.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp failed. _exit ends the child at once, so it neither flushes stdio
    // buffers copied from the parent nor goes on to run tests.
    _exit(127);
  }
  // The parent must give up its write end first: read reports the end of output only when no
  // writer is left.
  close(fd[1]);
  Ran r;
  char buf[4096];
  // Output is drained before waitpid, because a child that fills the pipe blocks until somebody
  // reads.
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;)
    r.output.append(buf, static_cast<size_t>(n));
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// Splits each line at its first space: "generator kebo_export_gen --kind links" gives key
// "generator" and the rest as value. A line without a space gets an empty value, and a repeated
// key keeps its last one.
std::map<std::string, std::string> Oracle(const std::string& dir) {
  std::map<std::string, std::string> o;
  std::istringstream in(ReadFile(dir + "/oracle.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    o[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return o;
}

// Every regular file below `dir`, relative to it, sorted.
void FilesBelow(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
  DIR* d = opendir((dir + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // An empty rel marks the top level, where a leading slash would spoil the relative name.
    std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (stat((dir + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      FilesBelow(dir, r, out);
    else
      out->push_back(r);
  }
  closedir(d);
  // readdir promises no order, so the lists of two directories can be compared only once sorted.
  // The outermost call sorts last and settles the order.
  std::sort(out->begin(), out->end());
}

// A file's text: gzip files inflated (their compressed bytes may differ between zlib versions).
std::string Content(const std::string& path) {
  std::string raw = ReadFile(path);
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0x1f ||
      static_cast<unsigned char>(raw[1]) != 0x8b)
    return raw;
  z_stream z{};
  // 15 asks for the largest window, and the added 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "(cannot inflate)";
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  std::string out;
  char buf[1 << 16];
  int rc;
  // Input that stops early makes inflate return Z_BUF_ERROR, which ends the loop without
  // Z_STREAM_END.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is the room left over: with 60000 of 65536 bytes still free, 5536 are appended.
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "(truncated gzip)";
}

Ran Generate(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {KEBO_EXPORT_GEN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir);
  return RunProgram(argv);
}

// Expects the two directories to hold the same files with the same text.
void ExpectSameFiles(const std::string& want, const std::string& got) {
  std::vector<std::string> a, b;
  FilesBelow(want, "", &a);
  FilesBelow(got, "", &b);
  // The names must agree first, since the loop below walks only one list. ASSERT_EQ leaves this
  // function, not the test that called it.
  ASSERT_EQ(a, b) << want << " and " << got << " hold different files";
  for (const std::string& f : a)
    EXPECT_TRUE(Content(want + "/" + f) == Content(got + "/" + f)) << f << " differs";
}

// A missing python3 shows up as exit code 127, a missing module as another nonzero code; both
// count as no Python.
bool HavePython() { return RunProgram({"python3", "-c", "import unicodedata"}).code == 0; }

const char* const kExamples[] = {"tagged",   "tab-utf16",    "links",
                                 "openalex", "openalex-api", "scopus"};

TEST(ExportGen, CommittedExamplesAreWhatTheGeneratorWrites) {
  for (const char* name : kExamples) {
    SCOPED_TRACE(name);
    std::string dir = std::string(KEBO_SOURCE_DIR) + "/examples/" + name;
    // The generator leaves the directory out of this line, so the options can be run again into
    // another place and oracle.txt still comes out the same.
    std::vector<std::string> args = Words(Oracle(dir)["generator"]);
    ASSERT_GE(args.size(), 3u);
    ASSERT_EQ(args[0], "kebo_export_gen");
    // Generate puts the path of the built binary in this word's place.
    args.erase(args.begin());
    ScratchDir scratch;
    Ran r = Generate(args, scratch / name);
    ASSERT_EQ(r.code, 0) << r.output;
    ExpectSameFiles(dir, scratch / name);
  }
}

TEST(ExportGen, SameBytesOnAnyNumberOfThreads) {
  const std::vector<std::vector<std::string>> sets = {
      {"--kind", "tagged", "--papers", "700", "--refs", "12", "--lean", "--per-file", "100"},
      {"--kind", "scopus", "--papers", "700", "--refs", "12", "--lean", "--per-file", "100"},
      {"--kind", "openalex", "--papers", "300", "--refs", "12", "--lean", "--irrelevant", "3",
       "--files", "5"},
  };
  for (const auto& set : sets) {
    SCOPED_TRACE(set[1]);
    ScratchDir scratch;
    std::vector<std::string> one = set, many = set;
    one.insert(one.end(), {"--threads", "1"});
    many.insert(many.end(), {"--threads", "7"});
    ASSERT_EQ(Generate(one, scratch / "one").code, 0);
    ASSERT_EQ(Generate(many, scratch / "many").code, 0);
    // The oracle names the options it was written with; everything else must match.
    std::string a = ReadFile(scratch / "one/oracle.txt"), b = ReadFile(scratch / "many/oracle.txt");
    // Cuts from the line break before "generator" up to the next one: "#...\ngenerator X\nkind
    // tagged" becomes "#...\nkind tagged". The leading line break keeps the search to the start of
    // a line.
    auto drop_generator = [](std::string s) {
      size_t at = s.find("\ngenerator ");
      return s.erase(at, s.find('\n', at + 1) - at);
    };
    EXPECT_EQ(drop_generator(a), drop_generator(b));
    // Both copies go, or ExpectSameFiles would compare the differing generator lines again.
    std::remove((scratch / "one/oracle.txt").c_str());
    std::remove((scratch / "many/oracle.txt").c_str());
    ExpectSameFiles(scratch / "one", scratch / "many");
  }
}

TEST(ExportGen, IndependentReadingAgreesWithTheOracle) {
  if (!HavePython()) GTEST_SKIP() << "python3 is needed for the independent reading";
  // Every kind, each encoding and line end, and more than one seed; the committed examples too.
  const std::vector<std::vector<std::string>> sets = {
      {"--kind", "tagged", "--papers", "500", "--refs", "20", "--lean", "--crlf", "--seed", "5"},
      {"--kind", "tab", "--papers", "600", "--refs", "20", "--lean", "--bom", "--seed", "6"},
      {"--kind", "tab-utf16", "--papers", "600", "--refs", "20", "--lean"},
      {"--kind", "links", "--papers", "600", "--refs", "20", "--lean", "--seed", "8"},
      {"--kind", "scopus", "--papers", "700", "--refs", "20", "--lean", "--seed", "9", "--per-file",
       "150"},
      {"--kind", "openalex", "--papers", "400", "--refs", "20", "--lean", "--plain", "--files",
       "3"},
      {"--kind", "tagged", "--papers", "400", "--refs", "20", "--lean", "--fp-refs", "7", "--tidy",
       "--per-file", "0"},
  };
  // One scratch directory serves all sets, because the check runs once at the end and must still
  // find every one.
  ScratchDir scratch;
  std::vector<std::string> check = {"python3",
                                    std::string(KEBO_SOURCE_DIR) + "/tools/check_export_oracle.py"};
  for (size_t k = 0; k < sets.size(); ++k) {
    std::string dir = scratch / ("set" + std::to_string(k));
    Ran r = Generate(sets[k], dir);
    ASSERT_EQ(r.code, 0) << r.output;
    check.push_back(dir);
  }
  for (const char* name : kExamples)
    check.push_back(std::string(KEBO_SOURCE_DIR) + "/examples/" + name);
  Ran r = RunProgram(check);
  EXPECT_EQ(r.code, 0) << r.output;
}

TEST(ExportGen, UsageErrors) {
  ScratchDir scratch;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--kind", "nosuch"},
                                             {"--kind", "tagged"},
                                             {"--kind", "tagged", "--papers", "-3"},
                                             {"--kind", "tagged", "--refs", "0"}}) {
    std::vector<std::string> argv = {KEBO_EXPORT_GEN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only the bare "--kind tagged" goes without a directory, as that is the error it tests. The
    // others get one, so that their own options are what is refused.
    if (args.size() != 2 || args[1] != "tagged") argv.push_back(scratch / "out");
    // Code 2 is the generator's usage exit; 1 would mean it failed to create a directory, and 127
    // that it never ran.
    EXPECT_EQ(RunProgram(argv).code, 2) << testing::PrintToString(args);
  }
}

}  // namespace
