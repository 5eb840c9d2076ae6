// The windowed pass on a real (software) GL context: the guest's frame is
// what the window shows, and F12 writes a timestamped screenshot of it with
// its notice.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/gl_png.h"
#include "platform/image_file.h"
#include "runtime/host_ports.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/testing/solid_frames.h"
#include "ui/windowed_pass.h"

namespace {

constexpr int kF12Scancode = 69;  // SDL_SCANCODE_F12
constexpr int kF10Scancode = 67;  // SDL_SCANCODE_F10

using runtime_test::SolidFrames;

class FakeWindow final : public platform::HostWindow {
 public:
  bool isReady() const override { return true; }
  void setTitle(const std::string&) override {}
  bool pollCloseRequested() override { return false; }
  // The swap empties the queue, so a key pushed once by a test is handed out once and not seen
  // again by later passes.
  std::vector<platform::HostKeyEvent> takeKeyEvents() override {
    std::vector<platform::HostKeyEvent> out;
    out.swap(keys);
    return out;
  }
  bool isFocused() const override { return focused; }
  int width() const override { return 640; }
  int height() const override { return 480; }
  // Clearing to opaque black means a pass that draws nothing leaves black, which the colour checks
  // can tell from the guest's picture.
  void beginFrame() override {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  bool readBackBuffer(std::vector<uint8_t>&, int&, int&) override { return false; }
  void present() override {}
  void setSwapInterval(bool) override {}
  int monitorRefreshRate() const override { return 60; }
  void close() override {}
  std::vector<platform::HostKeyEvent> keys;
  bool focused = true;
};

// Window pixels after `passes` windowed passes with the given settings in the environment.
struct SettingsRun {
  std::vector<uint8_t> pixels;
  std::string err;
  HostDisplaySettings settings;
};
// Needs a current GL context. The variables are set before the runtime and the presenter exist, so
// settings read at construction see them, and they are unset at the end to keep one run from
// leaking into the next.
SettingsRun runWithSettings(const std::vector<std::pair<const char*, const char*>>& env, int passes = 3,
                            int passGapMs = 0) {
  for (const auto& [k, v] : env) ::setenv(k, v, 1);
  SettingsRun out;
  PS2Runtime rt;
  SolidFrames frames(0x80, 0x80, 0x80);  // mid-grey: gamma and scanlines move it, black and white would not
  rt.setDisplaySource(&frames);
  // The capture spans the presenter's whole life, from constructor to destructor, so err also
  // holds what is printed during setup and shutdown.
  testing::internal::CaptureStderr();
  {
    WindowedPresenter presenter(rt);
    FakeWindow window;
    for (int k = 1; k <= passes; ++k) {
      // The VBlank count rises with each pass, so each one fetches a frame; a repeated count would
      // show the cached one again.
      presenter.pass(window, static_cast<uint64_t>(k));
      // usleep counts microseconds, so a gap of 45 ms becomes 45000.
      if (passGapMs) ::usleep(static_cast<useconds_t>(passGapMs) * 1000);
    }
    // The pixels and settings are copied out before shutdown, while the last pass's picture and
    // the presenter are still there.
    out.pixels = platform::readFramebufferRgbaTopDown(window.width(), window.height());
    out.settings = presenter.settings();
    presenter.shutdown();
  }
  out.err = testing::internal::GetCapturedStderr();
  for (const auto& [k, v] : env) ::unsetenv(k);
  return out;
}

TEST(WindowedPass, DisplaySettingsReachThePicture) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  const std::vector<std::pair<const char*, const char*>> plain = {{"VELQUOR_DITHER", "0"}, {"VELQUOR_SHARPNESS", "0"}};
  // The plain pairs go last and setenv overwrites, so a name given in both lists ends with its
  // plain value. Dither and sharpness therefore stay at 0 in these runs, and a pixel difference
  // comes from the extra setting.
  auto with = [&](std::vector<std::pair<const char*, const char*>> extra) {
    extra.insert(extra.end(), plain.begin(), plain.end());
    return extra;
  };
  const SettingsRun base = runWithSettings(plain);
  ASSERT_FALSE(base.pixels.empty());
  // Byte offset of the red channel at row 240, column 320, four bytes to a pixel: (153600 + 320) *
  // 4 = 615680.
  const size_t centre = (240 * 640 + 320) * 4;
  const SettingsRun gamma = runWithSettings(with({{"VELQUOR_GAMMA", "1.3"}}));
  EXPECT_FLOAT_EQ(gamma.settings.present.gamma, 1.3f);
  EXPECT_NE(gamma.pixels[centre], base.pixels[centre]) << "gamma 1.3 moves mid-grey";
  const SettingsRun crt = runWithSettings(with({{"VELQUOR_POST_FX", "crt"}}));
  // The whole picture is compared, since a single pixel could fall where the effect leaves the
  // grey alone.
  EXPECT_NE(crt.pixels, base.pixels) << "CRT scanlines change the picture";
  // Interpolation with profiling reports its window once a second has passed.
  const SettingsRun interp =
      runWithSettings(with({{"VELQUOR_FRAME_INTERP", "auto"}, {"VELQUOR_PROFILE", "1"}}), 30, 45);
  // Thirty passes with 45 ms sleeps take at least 1350 ms, enough to cross the one-second
  // reporting window.
  EXPECT_NE(interp.err.find("[prof-interp] mode=auto "), std::string::npos) << interp.err;
  EXPECT_EQ(base.err.find("[prof-interp]"), std::string::npos);
  ps2_present::testing::releaseGlContext();
}

// Each state change is made between passes, because the presenter looks at the window's focus and
// keys only when a pass runs.
TEST(WindowedPass, FocusLossPausesAndHotkeysStepTheRecord) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  ::setenv("VELQUOR_PAUSE_UNFOCUSED", "1", 1);
  ::setenv("VELQUOR_NO_SAVE_SETTINGS", "1", 1);  // the steps would write the user's settings.ini
  {
    PS2Runtime rt;
    SolidFrames frames;
    rt.setDisplaySource(&frames);
    WindowedPresenter presenter(rt);
    FakeWindow window;
    presenter.pass(window, 1);
    EXPECT_EQ(rt.host().loop.paused.load(), 0);
    window.focused = false;
    presenter.pass(window, 2);
    EXPECT_EQ(rt.host().loop.paused.load(), 1) << "focus loss pauses";
    // A second unfocused pass must leave the pause at 1; a pause that toggled on every unfocused
    // pass would fail here.
    presenter.pass(window, 3);
    EXPECT_EQ(rt.host().loop.paused.load(), 1);
    window.focused = true;
    presenter.pass(window, 4);
    EXPECT_EQ(rt.host().loop.paused.load(), 0) << "focus back resumes";
    // The starting filter is read rather than assumed. The step wraps over three values, so 0
    // gives 1 and 2 gives 0.
    const int filter = presenter.settings().present.filter;
    window.keys.push_back({kF10Scancode, true, false, 0});
    presenter.pass(window, 5);
    EXPECT_EQ(presenter.settings().present.filter, (filter + 1) % 3);
    // rfind with position 0 can match only at the start, which makes this a prefix test that
    // leaves the filter's name open.
    EXPECT_EQ(presenter.notice().text.rfind("Filter: ", 0), 0u) << presenter.notice().text;
    // The presenter is shut down while the context is current; the release comes after this block.
    presenter.shutdown();
  }
  ::unsetenv("VELQUOR_PAUSE_UNFOCUSED");
  ::unsetenv("VELQUOR_NO_SAVE_SETTINGS");
  ps2_present::testing::releaseGlContext();
}

// All three passes use VBlank count 7, so a change of picture can come only from the reset request
// and not from a newer VBlank.
TEST(WindowedPass, ARestoreShowsTheRestoredFrameAtAFetchedVBlank) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  ::setenv("VELQUOR_NO_SAVE_SETTINGS", "1", 1);
  {
    PS2Runtime rt;
    SolidFrames before(0xFF, 0, 0);
    SolidFrames restored(0, 0xFF, 0);
    rt.setDisplaySource(&before);
    WindowedPresenter presenter(rt);
    FakeWindow window;
    const size_t centre = (240 * 640 + 320) * 4;
    // The size check comes first so that an empty or short readback counts as not green instead of
    // being indexed. The limits 0x40 and 0xC0 leave room for small colour shifts.
    auto greenAtCentre = [&] {
      const std::vector<uint8_t> px = platform::readFramebufferRgbaTopDown(window.width(), window.height());
      return px.size() > centre + 1 && px[centre] < 0x40 && px[centre + 1] > 0xC0;
    };
    presenter.pass(window, 7);
    EXPECT_FALSE(greenAtCentre());
    // The source turns green here, yet the next pass must still show the cached red frame.
    rt.setDisplaySource(&restored);
    presenter.pass(window, 7);
    EXPECT_FALSE(greenAtCentre()) << "a fetched VBlank is not fetched again";
    rt.host().loop.presenterResetRequest.store(1);
    presenter.pass(window, 7);
    EXPECT_TRUE(greenAtCentre()) << "the reset request drops the cached frame";
    // Taking the request puts it back to 0, so one restore causes one refetch rather than one on
    // every later pass.
    EXPECT_EQ(rt.host().loop.presenterResetRequest.load(), 0) << "the pass takes the request";
    presenter.shutdown();
  }
  ::unsetenv("VELQUOR_NO_SAVE_SETTINGS");
  ps2_present::testing::releaseGlContext();
}

TEST(WindowedPass, F12WritesATimestampedShotOfTheGuestFrame) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/velquor-window-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::setenv("XDG_CONFIG_HOME", folder, 1);

  PS2Runtime rt;
  SolidFrames frames;
  rt.setDisplaySource(&frames);
  // The loaded image's name without its extension becomes the start of the screenshot's file name,
  // which the pattern below expects as DEMO_.
  rt.loadedImages().push_back({"DEMO.ELF", 0x100000, 0x1000, 1});
  {
    WindowedPresenter presenter(rt);
    FakeWindow window;
    presenter.pass(window, 1);  // first pass: the frame arrives
    ASSERT_TRUE(presenter.presenting());
    window.keys.push_back({kF12Scancode, true, false, 0});
    presenter.pass(window, 2);
    const std::string path = presenter.lastScreenshotPath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::regex_match(path, std::regex(std::string(folder) +
                                                  R"(/velquor-halvren/screenshots/DEMO_\d{8}_\d{6}_\d{3}\.png)")))
        << path;
    // The notice shows the bare file name, so the text after the last slash is compared and the
    // folder is left out.
    EXPECT_EQ(presenter.notice().text, "Screenshot: " + path.substr(path.find_last_of('/') + 1));
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(platform::loadImageRgba8(path, w, h, px));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    // The saved image is read at its own centre: (240 * 640 + 320) * 4 = 615680 for the expected
    // size, checked just above.
    const uint8_t* centre = &px[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
    EXPECT_GT(centre[0], 200) << "the window shows the guest's red frame";
    EXPECT_LT(centre[1], 40);
    presenter.shutdown();
  }
  ps2_present::testing::releaseGlContext();
  std::system((std::string("rm -rf ") + folder).c_str());
  ::unsetenv("XDG_CONFIG_HOME");
}

// The same key is pressed twice, first with the debugger up and then with it down, and only the
// second press may step the filter.
TEST(WindowedPass, TheFunctionKeysAreTheDebuggersWhileItIsUp) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  {
    PS2Runtime rt;
    SolidFrames frames;
    rt.setDisplaySource(&frames);
    WindowedPresenter presenter(rt);
    FakeWindow window;
    const int filter = presenter.settings().present.filter;
    rt.host().debugUi.active = 1;
    window.keys.push_back({kF10Scancode, true, false, 0});
    presenter.pass(window, 1);
    EXPECT_EQ(presenter.settings().present.filter, filter);
    rt.host().debugUi.active = 0;
    window.keys.push_back({kF10Scancode, true, false, 0});
    presenter.pass(window, 2);
    // One step is expected although F10 was pushed twice; a first press kept back for later would
    // make it two.
    EXPECT_EQ(presenter.settings().present.filter, (filter + 1) % 3);
    presenter.shutdown();
  }
  ps2_present::testing::releaseGlContext();
}

}  // namespace
