/*
 * Exercises path configuration against a temporary folder tree. The settings record is shared by
 * the whole process and outlives each test, so the fixture tests configure or set it before
 * reading it. Expected values are built from the temporary root, because the stored paths are
 * absolute.
 */
#include "runtime/boot/io_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/boot/boot_test_support.h"

namespace {

using boot_test::ScopedEnv;
using boot_test::TempDir;
using boot_test::writeBytes;
namespace fs = std::filesystem;

class IoPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing runs against an
    // empty root.
    ASSERT_FALSE(root.path().empty());
    game = root.file("game");
    // This folder name also decides the image name the search looks for, "quendaro-pal.iso".
    title = game + "/quendaro-pal";
    elf = title + "/QIRN.03E";
    // The content does not matter, since configuration looks at the path alone. This write also
    // has to bring the game and title folders into being.
    writeBytes(elf, {1, 2, 3});
  }
  TempDir root;
  std::string game, title, elf;
  // Overrides the four variables configureIoPaths reads, so the caller's environment cannot change
  // the expected results.
  ScopedEnv mc0{"VELQUOR_MC0_DIR", nullptr};
  ScopedEnv iso{"VELQUOR_ISO_PATH", nullptr};
  ScopedEnv verbose{"VELQUOR_VERBOSE_LOGS", nullptr};
  ScopedEnv profile{"VELQUOR_PROFILE", nullptr};
};

TEST_F(IoPathsTest, RootsFollowTheExecutable) {
  configureIoPaths(elf);
  const IoPathSettings& s = ioPathSettings();
  EXPECT_EQ(s.elfPath, elf);
  EXPECT_EQ(s.elfDirectory, title);
  EXPECT_EQ(s.hostRoot, title);
  EXPECT_EQ(s.cdRoot, title);
  // No "mc0" folder exists yet, so the last choice applies; the path is recorded without being
  // created.
  EXPECT_EQ(s.mc0Root, title + "/mc0");
  EXPECT_EQ(s.cdImage, "");
}

TEST_F(IoPathsTest, MemoryCardAndDiscImageSearchOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> dirs, files;
    const char* mc0Env;
    // Both are relative to the temporary root; an empty image means none should be found.
    std::string mc0, image;
  };
  // "/cards/zero" is not created by any case, which shows the variable wins without an existence
  // check.
  const std::vector<Case> cases = {
      {"card next to the title folder", {"/game/mc0"}, {}, nullptr, "/game/mc0", ""},
      {"card variable wins", {"/game/mc0"}, {}, "/cards/zero", "/cards/zero", ""},
      {"image inside the title folder first",
       {},
       {"/game/quendaro-pal/quendaro-pal.iso", "/game/quendaro-pal.iso"},
       nullptr,
       "/game/quendaro-pal/mc0",
       "/game/quendaro-pal/quendaro-pal.iso"},
      {"image beside the title folder", {}, {"/game/quendaro-pal.iso"}, nullptr, "/game/quendaro-pal/mc0",
       "/game/quendaro-pal.iso"},
      {"a folder named like the image is not an image", {"/game/quendaro-pal.iso"}, {}, nullptr,
       "/game/quendaro-pal/mc0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one tree, so leftovers must go first: the fourth case leaves a file exactly
    // where the fifth needs a folder of the same name.
    fs::remove_all(game + "/mc0");
    fs::remove_all(game + "/quendaro-pal.iso");
    fs::remove_all(title + "/quendaro-pal.iso");
    for (const std::string& d : c.dirs) fs::create_directories(root.path() + d);
    for (const std::string& f : c.files) writeBytes(root.path() + f, {0});
    ScopedEnv env("VELQUOR_MC0_DIR", c.mc0Env ? (root.path() + c.mc0Env).c_str() : nullptr);
    configureIoPaths(elf);
    EXPECT_EQ(ioPathSettings().mc0Root, root.path() + c.mc0);
    EXPECT_EQ(ioPathSettings().cdImage, c.image.empty() ? "" : root.path() + c.image);
  }
}

TEST_F(IoPathsTest, IsoVariableUsedWhenItIsAFile) {
  const std::string image = root.file("discs/main.iso");
  writeBytes(image, {0});
  ScopedEnv env("VELQUOR_ISO_PATH", image.c_str());
  testing::internal::CaptureStderr();
  configureIoPaths(elf);
  // No output proves both that the variable was accepted and that verbose logging is off.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ioPathSettings().cdImage, image);
}

TEST_F(IoPathsTest, BadIsoVariableWarnsOnceAndKeepsTheSearch) {
  writeBytes(game + "/quendaro-pal.iso", {0});
  // One path does not exist and the other is a folder; both must fall through to the image beside
  // the title folder.
  for (const std::string& bad : {root.file("missing.iso"), root.path()}) {
    ScopedEnv env("VELQUOR_ISO_PATH", bad.c_str());
    testing::internal::CaptureStderr();
    configureIoPaths(elf);
    const std::string err = testing::internal::GetCapturedStderr();
    // Comparing the whole capture also proves that the warning appears once.
    EXPECT_EQ(err, "[io] Ignoring disc image '" + bad + "': not an existing file; searching next to the executable\n");
    EXPECT_EQ(ioPathSettings().cdImage, game + "/quendaro-pal.iso");
  }
}

TEST_F(IoPathsTest, VerboseLogsNameTheConfiguredPaths) {
  writeBytes(title + "/quendaro-pal.iso", {0});
  ScopedEnv env("VELQUOR_VERBOSE_LOGS", "1");
  testing::internal::CaptureStderr();
  configureIoPaths(elf);
  // The comparison fixes the order as well: card first, then image.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[io] Configured MC0 root: " + title + "/mc0\n[io] Configured CD image: " + title + "/quendaro-pal.iso\n");
}

TEST_F(IoPathsTest, SetCompletesMissingRoots) {
  IoPathSettings p;
  // Only the executable is given, so its folder and then the three roots must be derived from it.
  p.elfPath = elf;
  setIoPathSettings(p);
  const IoPathSettings& s = ioPathSettings();
  EXPECT_EQ(s.elfDirectory, title);
  EXPECT_EQ(s.hostRoot, title);
  EXPECT_EQ(s.cdRoot, title);
  EXPECT_EQ(s.mc0Root, title + "/mc0");
}

TEST(IoPaths, AbsolutePathOrSelf) {
  EXPECT_EQ(absolutePathOrSelf(""), "");
  // The folders need not exist, as ".." is folded textually.
  EXPECT_EQ(absolutePathOrSelf("/a/b/../c"), "/a/c");
  EXPECT_EQ(absolutePathOrSelf("x.elf"), (fs::current_path() / "x.elf").string());
}

TEST(IoPaths, SettingsDirectoryIsThePerUserFolder) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/velquor-cfg");
  EXPECT_EQ(settingsDirectory(), "/tmp/velquor-cfg/velquor-halvren");
}

}  // namespace
