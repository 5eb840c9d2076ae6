// The test title in a real window under a virtual display: what the window
// shows (grabbed from its back buffer) is the title's picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/image_file.h"
#include "testing/built_files.h"

namespace {

// Runs the built title under a virtual X display, lets it write a picture of its window at vsync
// 60, and judges that file by its size, two sample points and its number of colours.
TEST(TitleWindow, WindowShowsTheTitlesPicture) {
  if (!platform::isRegularFile("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb not installed";
  const std::string dir = velquor_testing::buildDir() + "/bin";
  char folder[] = "/tmp/velquor-title-window-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string shot = std::string(folder) + "/window.png";
  // env -u drops an inherited VELQUOR_HEADLESS, which would defeat the window. The vsync limit of
  // 70 must stay above the shot's 60.
  const std::string cmd = "cd '" + dir + "' && '" + VELQUOR_TEST_SOURCE_DIR + "/scripts/with-xvfb' 1280x800x24 env -u VELQUOR_HEADLESS " +
                          "SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME='" + folder + "' VELQUOR_MAX_VSYNCS=70 " +
                          "VELQUOR_AUTOTEST_GL_SHOT_PATH='" + shot + "' VELQUOR_AUTOTEST_GL_SHOT_VSYNC=60 " +
                          "./velquor-test-title ./velquor_test_title.elf > '" + folder + "/log.txt' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_TRUE(platform::loadImageRgba8(shot, w, h, px));
  ASSERT_EQ(w, 960u);
  ASSERT_EQ(h, 720u);
  auto at = [&](uint32_t x, uint32_t y) {
    // Alpha is left out, so pixels that differ only in alpha count as one colour.
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  };
  const uint32_t background = at(5, 360);
  EXPECT_NE(background, 0u) << "the title clears to its own colour, not the window's black";
  EXPECT_NE(at(480, 360), background) << "the object sits in the middle";
  std::set<uint32_t> colours;
  // Every fourth pixel both ways gives 240 x 180 = 43200 samples.
  for (uint32_t y = 0; y < h; y += 4)
    for (uint32_t x = 0; x < w; x += 4) colours.insert(at(x, y));
  EXPECT_GT(colours.size(), 200u) << "Gouraud shading, textures and text give many colours";
  // A failed ASSERT returns before this, so the log and the shot stay in the folder.
  std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
