/*
 * Checks the order in which FindKebo looks for an executable: beside the given program, then
 * through the PATH string, with relative entries taken from the directory passed last. One scratch
 * tree serves all the lookups, so what is created between them decides the later answers.
 */
#include "batch/locate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testutil.h"

namespace kebo::batch {
namespace {

void MakeProgram(const std::string& path, mode_t mode = 0755) {
  testing::WriteFile(path, "#!/bin/sh\n");
  // chmod sets the mode exactly, whereas a mode given at creation would be narrowed by the umask.
  chmod(path.c_str(), mode);
}

TEST(FindKebo, BesideTheProgramFirstThenOnPath) {
  testing::ScratchDir root;
  for (const char* d : {"install", "bin1", "bin2", "rel", "empty"}) {
    std::filesystem::create_directory(root / d);
  }
  const std::string self = root / "install/kebo-batch";
  MakeProgram(self);
  MakeProgram(root / "bin2/kebo");
  MakeProgram(root / "rel/kebo");
  MakeProgram(root / "bin1/kebo", 0644);  // not executable: passed over
  const std::string path = root / "bin1" + ":" + root / "bin2";

  EXPECT_EQ(FindKebo(self, path.c_str(), "/"), root / "bin2/kebo");
  EXPECT_EQ(FindKebo(self, ("rel:" + path).c_str(), root.path()), root / "rel/kebo");
  // An empty entry is the current directory.
  EXPECT_EQ(FindKebo(self, (":" + path).c_str(), root / "rel"), root / "rel/kebo");
  EXPECT_EQ(FindKebo(self, (root / "empty").c_str(), "/"), "");
  // A directory named kebo is no program.
  std::filesystem::create_directory(root / "empty/kebo");
  EXPECT_EQ(FindKebo(self, (root / "empty").c_str(), "/"), "");

  // Created last because the copy beside self wins over PATH and would hide the results of the
  // lookups above.
  MakeProgram(root / "install/kebo");
  EXPECT_EQ(FindKebo(self, path.c_str(), "/"), root / "install/kebo");
}

}  // namespace
}  // namespace kebo::batch
