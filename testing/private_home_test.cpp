// The shared test main gives every run its own user folders.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "testing/built_files.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool under(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.rfind(folder + "/", 0) == 0;
}

TEST(PrivateHome, TheProgramsUserFoldersLieInTheRunsOwnTree) {
  const std::string home = env("HOME");
  ASSERT_NE(home.find("velquor-test-home-"), std::string::npos) << home;
  const passwd* user = ::getpwuid(::getuid());
  const std::string realHome = user && user->pw_dir ? user->pw_dir : "";
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    EXPECT_TRUE(under(env(var), home)) << var << "=" << env(var);
  for (const std::string& dir : {platform::userConfigDir(), platform::userCacheDir()}) {
    EXPECT_TRUE(under(dir, home)) << dir;
    if (realHome != "/" && !under(home, realHome)) {
      EXPECT_FALSE(under(dir, realHome)) << dir;
    }
  }
}

// The card and host roots default to the working folder until a title
// configures them; a test run from a player's game folder must not use it.
TEST(PrivateHome, TheWorkingFolderLiesInTheRunsOwnTree) {
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(std::string(buf), env("HOME") + "/work");
}

TEST(BuiltFiles, TheBuildFolderIsFoundFromTheExecutableWhateverTheWorkingFolder) {
  const std::string before = velquor_testing::buildDir();
  char work[4096];
  ASSERT_NE(::getcwd(work, sizeof work), nullptr);
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(velquor_testing::buildDir(), before);
  EXPECT_FALSE(velquor_testing::builtFile("tests/testing_tests").empty());
  EXPECT_TRUE(velquor_testing::builtFile("tests/no-such-file").empty());
  EXPECT_NE(velquor_testing::missingBuiltFile("bin/x.elf").find(before + "/bin/x.elf"), std::string::npos);
  ASSERT_EQ(::chdir(work), 0);
}

}  // namespace
