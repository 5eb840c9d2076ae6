#include "config/boot_path.h"

#include "config/test_env.h"
#include "platform/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using app::testing::TempFolder;

TEST(DiscSerialKey, FirstUnderscoreAndDotThenUpperCase) {
  const struct { const char* name; const char* key; } cases[] = {
      {"ABCD_123.45", "ABCD-12345"}, {"QIRN.03E", "QIRN03E"}, {"abcd_123.45", "ABCD-12345"},
      {"a_b_c.d.e", "A-B_CD.E"},     {"noext", "NOEXT"},      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(discSerialKey(c.name), c.key) << c.name;
}

class BootPath : public app::testing::EnvTest {
 protected:
  TempFolder root;
  fs::path dir(const std::string& rel) {
    fs::path p = fs::path(root.path) / rel;
    fs::create_directories(p);
    return p;
  }
  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(platform::atomicWriteFile(file.string(), "elf", 3));
  }
};

TEST_F(BootPath, GivenPathIsUsedUnchanged) {
  EXPECT_EQ(resolveBootPathIn("rel/../x.elf", "/exe", "/cwd"), fs::path("rel/../x.elf"));
  EXPECT_EQ(resolveBootPath("missing.elf", nullptr), fs::path("missing.elf"));
}

TEST_F(BootPath, DefaultFileSearchOrder) {
  const fs::path exe = dir("a/b/c/bin");
  const fs::path cwd = dir("work");
  const fs::path expectedFallback = cwd / kDefaultBootPath;

  // Nothing anywhere: the current folder's candidate, which the load then reports.
  EXPECT_EQ(resolveBootPathIn("", exe, cwd), expectedFallback);

  // A game tree three levels above the executable.
  touch(fs::path(root.path) / "a" / kDefaultBootPath);
  EXPECT_EQ(resolveBootPathIn("", exe, cwd), fs::path(root.path) / "a" / kDefaultBootPath);

  // The bare file beside the executable beats the ancestors.
  touch(exe / "QIRN.03E");
  EXPECT_EQ(resolveBootPathIn("", exe, cwd), exe / "QIRN.03E");

  // The game tree beside the executable beats the bare file.
  touch(exe / kDefaultBootPath);
  EXPECT_EQ(resolveBootPathIn("", exe, cwd), exe / kDefaultBootPath);

  // The current folder's copy wins over everything.
  touch(cwd / kDefaultBootPath);
  EXPECT_EQ(resolveBootPathIn("", exe, cwd), expectedFallback);
}

TEST_F(BootPath, CandidatesAreNormalisedAndFoldersDoNotCount) {
  const fs::path exe = dir("x/bin");
  fs::create_directories(exe / "QIRN.03E");  // a folder with the file's name
  EXPECT_EQ(resolveBootPathIn("", exe / "." / ".." / "bin", fs::path(root.path) / "y" / ".."),
            (fs::path(root.path) / kDefaultBootPath).lexically_normal());
}

TEST_F(BootPath, DiagnosticsNameTheChoice) {
  ::setenv("VELQUOR_VERBOSE_LOGS", "1", 1);
  ::testing::internal::CaptureStdout();
  resolveBootPathIn("a.elf", "/exe", "/cwd");
  resolveBootPathIn("", dir("e"), dir("c"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Using argv boot path\nUsing default boot file\n");
}

TEST(ExecutableDirectory, IsTheRunningProgramsFolder) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(executableDirectory(nullptr), self.parent_path());
}

}  // namespace
}  // namespace app
