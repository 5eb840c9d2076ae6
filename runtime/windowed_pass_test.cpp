// The windowed pass on a real (software) GL context: the guest's frame is
// what the window shows, and F12 writes a timestamped screenshot of it with
// its notice.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "runtime/boot/image_loader.h"
#include "runtime/host_ports.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/windowed_pass.h"

namespace {

constexpr int kF12Scancode = 69;  // SDL_SCANCODE_F12

// A 64x32 frame: red, with a green left half of the top row.
class SolidFrames final : public DisplayFrameSource {
 public:
  bool captureDisplayFrame(CapturedDisplayFrame& out) override {
    out.width = 64;
    out.height = 32;
    out.pixels.assign(64 * 32 * 4, 0);
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
      out.pixels[i] = 0xFF;
      out.pixels[i + 3] = 0xFF;
    }
    // Reporting success on each call gives the presenter a frame on both passes.
    return true;
  }
};

// A window without a real surface: its beginFrame() draws into whatever GL context the test has
// made current, and key events come from a list the test fills.
class FakeWindow final : public platform::HostWindow {
 public:
  bool isReady() const override { return true; }
  void setTitle(const std::string&) override {}
  bool pollCloseRequested() override { return false; }
  std::vector<platform::HostKeyEvent> takeKeyEvents() override {
    std::vector<platform::HostKeyEvent> out;
    // Swapping empties the queue, so a pushed key press reaches one pass and is not repeated in
    // the next.
    out.swap(keys);
    return out;
  }
  // Constant focus keeps the pause-on-focus-loss rule out of the test.
  bool isFocused() const override { return true; }
  int width() const override { return 640; }
  int height() const override { return 480; }
  void beginFrame() override {
    // Clearing to black means red found in the screenshot must come from the presented frame, not
    // from the background.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  bool readBackBuffer(std::vector<uint8_t>&, int&, int&) override { return false; }
  void present() override {}
  void setSwapInterval(bool) override {}
  int monitorRefreshRate() const override { return 60; }
  void close() override {}
  std::vector<platform::HostKeyEvent> keys;
};

TEST(WindowedPass, F12WritesATimestampedShotOfTheGuestFrame) {
  std::string reason;
  // A machine that cannot provide a GL context skips the test instead of failing it.
  if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  // mkdtemp() replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/velquor-window-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::setenv("XDG_CONFIG_HOME", folder, 1);

  PS2Runtime rt;
  SolidFrames frames;
  rt.displaySource = &frames;
  // The first loaded image names the screenshot, so the expected file name starts with "DEMO".
  rt.loadedImages.push_back({"DEMO.ELF", 0x100000, 0x1000, 1});
  {
    // The inner scope destroys the presenter before the GL context is released.
    WindowedPresenter presenter(rt);
    FakeWindow window;
    presenter.pass(window, 1);  // first pass: the frame arrives
    ASSERT_TRUE(presenter.presenting());
    // A fresh press, with no repeat and no modifiers, handled by the next pass.
    window.keys.push_back({kF12Scancode, true, false, 0});
    presenter.pass(window, 2);
    const std::string path = presenter.lastScreenshotPath();
    ASSERT_FALSE(path.empty());
    // The stamp is eight digits, six digits and three digits, matched by shape because the time
    // differs from run to run.
    EXPECT_TRUE(std::regex_match(path, std::regex(std::string(folder) +
                                                  R"(/velquor-halvren/screenshots/DEMO_\d{8}_\d{6}_\d{3}\.png)")))
        << path;
    // The notice shows the bare file name, while lastScreenshotPath() holds the full path.
    EXPECT_EQ(presenter.notice().text, "Screenshot: " + path.substr(path.find_last_of('/') + 1));
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(loadImageRgba8(path, w, h, px));
    // The shot has the window's size, not the 64x32 of the guest frame.
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    // Four bytes per pixel: at 640x480 the index is (240 * 640 + 320) * 4 = 615680. The centre
    // lies inside the picture even if bars are added at the edges.
    const uint8_t* centre = &px[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
    EXPECT_GT(centre[0], 200) << "the window shows the guest's red frame";
    EXPECT_LT(centre[1], 40);
    // The host has to shut down while the context is still current.
    presenter.shutdown();
  }
  ps2_present::testing::releaseGlContext();
  std::system((std::string("rm -rf ") + folder).c_str());
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
