// The automated opening of the menu in the test title on a 500 x 560
// screen, grabbed from the window: the panel is 472 wide on a tab page and
// 540 (wider than the window) on the remapper page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/image_file.h"
#include "testing/built_files.h"

namespace {

struct Shot {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  std::string log;  // the run's output, shown when a check fails
  const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
  // The title bar blended over the panel: (16, 45, 60) whatever lies below.
  bool titleBar(uint32_t x, uint32_t y) const {
    const uint8_t* p = at(x, y);
    return std::abs(p[0] - 16) <= 3 && std::abs(p[1] - 45) <= 3 && std::abs(p[2] - 60) <= 3;
  }
  // The outline is the only cyan: the dimmed picture stays below green 125.
  bool outline(uint32_t x, uint32_t y) const {
    const uint8_t* p = at(x, y);
    return p[0] < 100 && p[1] > 150 && p[2] > 160;
  }
};

Shot runTitle(const char* tab, const char* remap) {
  Shot shot;
  const std::string dir = velquor_testing::buildDir() + "/bin";
  char folder[] = "/tmp/velquor-menu-title-XXXXXX";
  if (!::mkdtemp(folder)) return shot;
  const std::string png = std::string(folder) + "/menu.png";
  const std::string cmd = "cd '" + dir + "' && '" + VELQUOR_TEST_SOURCE_DIR + "/scripts/with-xvfb' 500x560x24 env -u VELQUOR_HEADLESS " +
                          "SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME='" + folder + "' VELQUOR_WINDOW_SIZE=500x560 " +
                          "VELQUOR_MAX_VSYNCS=70 VELQUOR_AUTOTEST_OPEN_F2_TAB=" + tab +
                          " VELQUOR_AUTOTEST_OPEN_F2_REMAP=" + remap + " VELQUOR_AUTOTEST_GL_SHOT_PATH='" + png +
                          "' VELQUOR_AUTOTEST_GL_SHOT_VSYNC=60 ./velquor-quendaro-halvren ./velquor_test_title.elf > '" +
                          folder + "/log.txt' 2>&1";
  if (std::system(cmd.c_str()) == 0) platform::loadImageRgba8(png, shot.w, shot.h, shot.px);
  if (auto text = platform::readFile(std::string(folder) + "/log.txt")) shot.log.assign(text->begin(), text->end());
  std::system((std::string("rm -rf ") + folder).c_str());
  return shot;
}

TEST(MenuInTheTitle, PanelWidthOnANarrowScreen) {
  if (!platform::isRegularFile("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb not installed";
  const Shot tabPage = runTitle("0", "0");
  SCOPED_TRACE(tabPage.log);
  ASSERT_EQ(tabPage.w, 500u);
  ASSERT_EQ(tabPage.h, 560u);
  // Panel 472 wide at x 14, top 60: its 2-wide outline at 14 and 485, the bar between.
  EXPECT_TRUE(tabPage.outline(14, 300));
  EXPECT_TRUE(tabPage.outline(485, 300));
  EXPECT_FALSE(tabPage.outline(13, 300));
  EXPECT_FALSE(tabPage.outline(486, 300));
  EXPECT_TRUE(tabPage.titleBar(20, 80));
  EXPECT_TRUE(tabPage.titleBar(479, 80));
  EXPECT_FALSE(tabPage.titleBar(5, 80));

  const Shot remapper = runTitle("2", "1");
  SCOPED_TRACE(remapper.log);
  ASSERT_EQ(remapper.w, 500u);
  // Panel 540 wide at x -20, top 50: the bar runs across the whole window
  // (below the close button at 486..511 x 56..81).
  EXPECT_TRUE(remapper.titleBar(0, 85));
  EXPECT_TRUE(remapper.titleBar(499, 85));
}

}  // namespace
