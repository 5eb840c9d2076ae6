// The shared test main gives every run its own user folders.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "testing/built_files.h"
#include "testing/private_home.h"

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

// A process a test starts (a death test's child runs the binary again)
// works in the starting process's tree and leaves it in place; a variable
// naming any other folder is ignored.
TEST(PrivateHome, ANestedRunSharesOnlyATreeOfItsOwnKind) {
  const std::string parent = env("HOME");
  char stray[] = "/tmp/velquor-other-XXXXXX";
  ASSERT_NE(::mkdtemp(stray), nullptr);
  struct Case {
    const char* name;
    std::string variable;
    bool shared;
  } cases[] = {
      {"the starting process's tree", parent, true},
      {"a folder of another name", stray, false},
      {"a tree that is gone", "/tmp/velquor-test-home-gone", false},
      {"a folder inside the tree", parent + "/work", false},
  };
  const char* const variables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                   "LOCALAPPDATA", "VELQUOR_PRIVATE_TEST_HOME"};
  std::vector<std::string> saved;
  for (const char* v : variables) saved.push_back(env(v));
  for (const Case& c : cases) {
    ::setenv("VELQUOR_PRIVATE_TEST_HOME", c.variable.c_str(), 1);
    std::string root;
    {
      velquor_testing::PrivateHome nested;
      root = nested.root();
      EXPECT_EQ(root == parent, c.shared) << c.name;
      EXPECT_EQ(env("HOME"), root) << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(root), c.shared) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(stray)) << c.name;
    for (size_t i = 0; i < saved.size(); ++i) ::setenv(variables[i], saved[i].c_str(), 1);
  }
  std::filesystem::remove(stray);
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
