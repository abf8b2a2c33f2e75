// tools/install-deps against stand-ins for dpkg-query, apt-get, sudo and id: what it installs,
// through what, and where it stops and says what to run instead.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "testutil.h"

namespace {

using kebo::testing::FileExists;
using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

struct Machine {
  bool debian = true;          // dpkg-query and apt-get on PATH
  bool root = true;            // what id -u says
  const char* sudo = nullptr;  // nullptr: no sudo; "free": sudo -n works; "password": it does not
  const char* installed = "";  // packages dpkg reports installed, one a line
  bool apt_fails = false;
};

struct Outcome {
  int code = -1;
  std::string output;  // standard output and error
  std::string calls;   // one line per apt-get or sudo call, with its arguments
};

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/bash\n" + body);
  chmod(path.c_str(), 0755);
}

// Runs the script with only the stand-ins on PATH and standard input off any terminal.
Outcome RunScript(const Machine& m, const std::string& args) {
  ScratchDir dir;
  const std::string bin = dir / "bin", log = dir / "calls";
  mkdir(bin.c_str(), 0755);
  WriteFile(dir / "installed", m.installed);
  WriteScript(bin + "/id", m.root ? "echo 0\n" : "echo 1000\n");
  // The stand-ins find the installed list and the call log through the environment.
  if (m.debian) {
    // Known packages print "name state"; "config-files" is what a removed one leaves.
    WriteScript(bin + "/dpkg-query", R"(shift 2
for p; do
  if /bin/grep -qx "$p" "$INSTALLED"; then echo "$p installed"
  elif [ "$p" = libisal-dev ]; then echo "$p config-files"
  else echo "dpkg-query: no packages found matching $p" >&2; fi
done
)");
    WriteScript(bin + "/apt-get", std::string("echo \"apt-get $*\" >> \"$CALLS\"\nexit ") +
                                      (m.apt_fails ? "100\n" : "0\n"));
  }
  if (m.sudo) {
    WriteScript(bin + "/sudo", std::string("if [ \"$*\" = '-n true' ]; then exit ") +
                                   (std::string(m.sudo) == "free" ? "0" : "1") + R"(; fi
echo "sudo $*" >> "$CALLS"
[ "$1" = -n ] && shift
exec "$@"
)");
  }
  const std::string command = "INSTALLED=" + dir / "installed" + " CALLS=" + log + " PATH=" + bin +
                              " /bin/bash " KEBO_SOURCE_DIR "/tools/install-deps " + args +
                              " </dev/null 2>&1";
  Outcome o;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) o.output.append(buf, n);
  int status = pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (FileExists(log)) o.calls = ReadFile(log);
  return o;
}

const char* const kBuildSet =
    "cmake\nninja-build\ng++\npkg-config\nlibncurses-dev\nlibicu-dev\nlibcli11-dev\n"
    "libisal-dev\nlibsimdjson-dev\nzlib1g-dev\n";

// Everything of the build set but the two that are missing (ISA-L is removed, config left).
const char* const kBuildLacksTwo =
    "cmake\nninja-build\ng++\npkg-config\nlibncurses-dev\nlibicu-dev\nlibcli11-dev\n"
    "zlib1g-dev\n";

TEST(InstallDeps, ListsAreTheBuildSetAndEverything) {
  Outcome build = RunScript({}, "--list build");
  EXPECT_EQ(build.code, 0);
  EXPECT_EQ(build.output, kBuildSet);
  Outcome test = RunScript({}, "--list");
  EXPECT_EQ(test.output.rfind(kBuildSet, 0), 0u);
  for (const char* pkg : {"libgtest-dev\n", "libgmock-dev\n", "tmux\n", "libtsan2\n", "clang\n"})
    EXPECT_NE(test.output.find(pkg), std::string::npos) << pkg;
}

TEST(InstallDeps, NothingIsDoneWhenAllIsThere) {
  Machine m;
  m.installed = kBuildSet;
  Outcome o = RunScript(m, "build");  // the test packages are not the build's business
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.calls, "");
  m.root = false;  // nor is root needed to find that out
  EXPECT_EQ(RunScript(m, "build").code, 0);
}

TEST(InstallDeps, InstallsWhatIsMissingAsRootOrThroughSudo) {
  struct Case {
    bool root;
    const char* sudo;
    const char* calls;
  } cases[] = {
      {true, "free", "apt-get update -qq\napt-get install -y -qq libisal-dev libsimdjson-dev\n"},
      {false, "free",
       "sudo -n apt-get update -qq\napt-get update -qq\n"
       "sudo -n apt-get install -y -qq libisal-dev libsimdjson-dev\n"
       "apt-get install -y -qq libisal-dev libsimdjson-dev\n"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.root = c.root;
    m.sudo = c.sudo;
    m.installed = kBuildLacksTwo;
    Outcome o = RunScript(m, "build");
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_EQ(o.calls, c.calls);
    EXPECT_NE(o.output.find("needs libisal-dev libsimdjson-dev"), std::string::npos) << o.output;
  }
}

TEST(InstallDeps, WithoutRootOrAFreeSudoItPrintsTheCommandAndStops) {
  struct Case {
    const char* sudo;
    const char* command;
  } cases[] = {
      {nullptr, "\n    apt-get install libisal-dev libsimdjson-dev\n"},
      {"password", "\n    sudo apt-get install libisal-dev libsimdjson-dev\n"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.root = false;
    m.sudo = c.sudo;
    m.installed = kBuildLacksTwo;
    Outcome o = RunScript(m, "build");
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.output.find(c.command), std::string::npos) << o.output;
    EXPECT_EQ(o.calls, "");
  }
}

TEST(InstallDeps, AFailedInstallFailsTheRun) {
  Machine m;
  m.installed = kBuildLacksTwo;
  m.apt_fails = true;
  EXPECT_NE(RunScript(m, "build").code, 0);
}

TEST(InstallDeps, OtherSystemsGetTheLibrariesByName) {
  Machine m;
  m.debian = false;
  Outcome o = RunScript(m, "test");
  EXPECT_EQ(o.code, 1);
  for (const char* name : {"ncursesw", "ICU", "CLI11", "ISA-L", "simdjson", "zlib", "GoogleTest"})
    EXPECT_NE(o.output.find(name), std::string::npos) << name;
  EXPECT_EQ(o.output.find("libisal-dev"), std::string::npos);
  // From make, the build goes on and CMake names what it cannot find.
  EXPECT_EQ(RunScript(m, "--lenient build").code, 0);
}

}  // namespace
