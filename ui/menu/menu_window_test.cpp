// The menu in a real window on a software GL context: pushed events drive
// it, and the back buffer shows its colours blended over the known frame
// where its geometry puts them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "config/test_env.h"
#include "input/bindings.h"
#include "input/pad_ports.h"
#include "platform/sdl_media.h"
#include "runtime/host/autotest.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/testing/solid_frames.h"
#include "ui/windowed_pass.h"
#include "savestate/save_state_file.h"

namespace {

// Plain ints, so a difference of two channels can go below zero before abs.
struct Rgba {
  int r, g, b, a;
};

// The framebuffer's blend of one layer, rounded as an 8-bit target rounds.
Rgba over(Rgba dst, Rgba c) {
  // Source times alpha plus target times the rest: green 6 at alpha 136 over 144 gives 3.2 + 67.2
  // = 70.4, so 70. The result is opaque, so calls can be nested for stacked layers.
  const double a = c.a / 255.0;
  auto mix = [a](int s, int d) { return static_cast<int>(std::lround(s * a + d * (1.0 - a))); };
  return {mix(c.r, dst.r), mix(c.g, dst.g), mix(c.b, dst.b), 255};
}

// kDim covers the whole picture and kPanel lies on top of it; the expected colours must be blended
// in that order.
constexpr Rgba kDim{0, 6, 12, 136}, kPanel{10, 22, 32, 238};

// Records the master volume only. It starts at -1, outside the 0 and 1 the test expects, so a
// device that was never told a volume can't pass.
class FakeAudio final : public platform::HostAudioDevice {
 public:
  bool isReady() const override { return true; }
  std::unique_ptr<platform::HostAudioStream> openStream(uint32_t, uint32_t, uint32_t) override { return nullptr; }
  void setMasterVolume(float v) override { volume = v; }
  void close() override {}
  float volume = -1.0f;
};

// Drives a real presenter by queueing SDL events and running single passes; after each pass the
// tests look at its state or at the pixels read back.
class MenuWindow : public app::testing::EnvTest {
 protected:
  // The context (and its DISPLAY) comes first, so the environment the
  // fixture restores keeps it.
  void SetUp() override {
    std::string reason;
    glReady = ps2_present::testing::acquireGlContext(reason);
    EnvTest::SetUp();
    // Skips only after the base SetUp has run, because TearDown runs for a skipped test too and
    // calls the base TearDown.
    if (!glReady) GTEST_SKIP() << reason;
    setVar("VELQUOR_SETTINGS_PATH", (folder.path + "/settings.ini").c_str());
    setVar("VELQUOR_SAVESTATE_DIR", (folder.path + "/states").c_str());
    // The colour checks allow a difference of 1 per channel, which dithering could exceed.
    setVar("VELQUOR_DITHER", "0");
    pad::resetAllBindings();
    pad::setUiInputCapture(false);
  }
  void TearDown() override {
    // The presenter goes while the window it drew into is still open, and the GL context is
    // released last, only if it was acquired.
    presenter.reset();
    if (window) window->close();
    window.reset();
    pad::resetAllBindings();
    pad::setUiInputCapture(false);
    EnvTest::TearDown();
    if (glReady) ps2_present::testing::releaseGlContext();
  }
  // Opens the window and the presenter (after the test's environment).
  bool start(int w = 1280, int h = 720) {
    platform::WindowRequest request;
    request.width = w;
    request.height = h;
    request.title = "menu";
    window = platform::openSdlWindow(request);
    if (!window) return false;
    rt.setDisplaySource(&frames);
    presenter = std::make_unique<WindowedPresenter>(rt);
    // Takes the events that opening the window queued, then pushes a focus gain, so the first pass
    // runs focused whatever the display server reported.
    window->pollCloseRequested();
    push(windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    pass();
    return true;
  }
  // SDL copies the event into its queue, so the caller may change and reuse its own. Anything but
  // 1 means it was not queued; the assert leaves only this helper, not the test.
  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static SDL_Event windowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
  }
  // Press and release are queued together, so the next pass gets both in one poll and the key must
  // count although it is already up. No modifier is set.
  static void key(SDL_Scancode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    push(e);
    e.type = SDL_KEYUP;
    push(e);
  }
  // The motion comes first so that the pointer is already at the spot when the button goes down;
  // press and release then fall in the same frame.
  static void click(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.x = x, m.motion.y = y, m.motion.xrel = 1;
    push(m);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = button;
    b.button.x = x, b.button.y = y;
    push(b);
    b.type = SDL_MOUSEBUTTONUP;
    push(b);
  }
  // One turn of the loop: poll, draw with a new vblank number, read back, present. The read must
  // come before present, since the back buffer's content is not defined after a swap.
  void pass() {
    window->pollCloseRequested();
    presenter->pass(*window, ++vblank);
    int w = 0, h = 0;
    ASSERT_TRUE(window->readBackBuffer(pixels, w, h));
    width = w;
    window->present();
  }
  // Rows run from the top, four bytes a pixel, with the width of the last pass as the row length.
  // Valid only after a pass, and x and y are not checked.
  Rgba at(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // Allows 1 per channel, since the target rounds after each layer. Alpha is not compared.
  static void expectNear(Rgba got, Rgba want, const char* what) {
    EXPECT_LE(std::abs(got.r - want.r), 1) << what << " r " << got.r << " want " << want.r;
    EXPECT_LE(std::abs(got.g - want.g), 1) << what << " g " << got.g << " want " << want.g;
    EXPECT_LE(std::abs(got.b - want.b), 1) << what << " b " << got.b << " want " << want.b;
  }
  std::string notice() const { return presenter->notice().text; }

  bool glReady = false;
  app::testing::TempFolder folder;
  PS2Runtime rt;
  runtime_test::SolidFrames frames{0x40, 0x90, 0xC0};
  std::unique_ptr<platform::HostWindow> window;
  std::unique_ptr<WindowedPresenter> presenter;
  std::vector<uint8_t> pixels;
  int width = 0;
  uint64_t vblank = 0;
};

// Key events pushed as SDL delivers them, each carrying its own modifier
// state: a modifier released in the same frame as the key it modified still
// counts, and a plain key after it is plain.
TEST_F(MenuWindow, EachKeyCountsWithTheModifiersItsOwnEventCarries) {
  if (!start()) GTEST_SKIP() << "no SDL window";
  auto event = [](SDL_Scancode code, Uint16 mod, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    push(e);
  };
  // Modifier down, key down and up, modifier up: all in one frame.
  auto chord = [&](SDL_Scancode modifier, Uint16 mod, SDL_Scancode code) {
    event(modifier, mod, true);
    event(code, mod, true);
    event(code, mod, false);
    event(modifier, KMOD_NONE, false);
    pass();
  };
  // Takes the pending request and clears its kind, so the next call sees only what was asked
  // since; 0 means nothing was.
  auto quick = [&] {
    std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
    const std::pair<uint32_t, std::string> taken{rt.host().quickAction.kind, rt.host().quickAction.path};
    rt.host().quickAction.kind = 0;
    return taken;
  };
  // The slot picked here stays selected, so the Shift+F1 below must ask for a path that contains
  // 3.
  chord(SDL_SCANCODE_LCTRL, KMOD_LCTRL, SDL_SCANCODE_3);
  EXPECT_EQ(notice(), "Save State Slot: 3");
  chord(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, SDL_SCANCODE_F1);
  auto [kind, path] = quick();
  EXPECT_EQ(kind, 2u) << "Shift+F1 loads";
  EXPECT_NE(path.find("3"), std::string::npos) << path;
  event(SDL_SCANCODE_F1, KMOD_NONE, true);
  event(SDL_SCANCODE_F1, KMOD_NONE, false);
  pass();
  EXPECT_EQ(quick().first, 1u) << "F1 alone saves";
  // Read before the chord, so the check holds whichever state fast-forward is in.
  const bool fastForward = rt.host().loop.fastForward.load() != 0;
  chord(SDL_SCANCODE_RCTRL, KMOD_RCTRL, SDL_SCANCODE_F4);
  EXPECT_EQ(rt.host().loop.fastForward.load() != 0, fastForward) << "Ctrl+F4 is not the fast-forward toggle";
  EXPECT_NE(notice().find("Frame Interp: "), std::string::npos) << notice();
}

// 1280 x 720, tab page: panel 660 wide at (310, 128), list top 200; States: panel at y 142, list top 214.
TEST_F(MenuWindow, ColoursWhereTheGeometryPutsThem) {
  if (!start()) GTEST_SKIP() << "no SDL window";
  ASSERT_EQ(width, 1280);
  pass();
  // The frame with the menu closed. Expected colours are blended over these pixels instead of the
  // source colour, so they hold whatever the presenter does to the picture. It has to be a copy,
  // as the next pass overwrites pixels.
  const std::vector<uint8_t> base = pixels;
  auto baseAt = [&](int x, int y) {
    const uint8_t* p = &base[(static_cast<size_t>(y) * width + x) * 4];
    return Rgba{p[0], p[1], p[2], 255};
  };
  auto panelOver = [&](int x, int y) { return over(over(baseAt(x, y), kDim), kPanel); };
  key(SDL_SCANCODE_F2);
  pass();
  ASSERT_TRUE(presenter->hotkeyState().menuOpen);
  // One pixel left of the panel, which starts at x 310: dimmed, but with no panel colour on it.
  expectNear(at(309, 328), over(baseAt(309, 328), kDim), "dimmed outside the panel");
  expectNear(at(310, 328), over(panelOver(310, 328), {64, 210, 225, 220}), "panel outline");
  expectNear(at(311, 328), over(panelOver(311, 328), {64, 210, 225, 220}), "outline is 2 wide");
  const Rgba bar = over(panelOver(710, 163), {16, 46, 62, 240});
  expectNear(at(710, 163), bar, "title bar");
  // Four layers deep here: dim, panel, title bar, then the button.
  expectNear(at(938, 157), over(over(panelOver(938, 157), {16, 46, 62, 240}), {40, 75, 95, 200}), "close button");
  // Two pixels below the list top at 200, so inside the first row, which is selected when the menu
  // opens.
  expectNear(at(640, 202), over(panelOver(640, 202), {30, 96, 118, 220}), "selected row");

  // Stepping back from tab 0 wraps round to tab 3.
  key(SDL_SCANCODE_Q);  // Display -> States
  pass();
  ASSERT_EQ(presenter->menuState().tab, 3);
  expectNear(at(472, 270), over(panelOver(472, 270), {30, 96, 118, 228}), "first slot entry (selected)");
}

TEST_F(MenuWindow, KeysAndClicksStepValuesAndRebind) {
  if (!start()) GTEST_SKIP() << "no SDL window";
  key(SDL_SCANCODE_F2);
  pass();
  key(SDL_SCANCODE_RIGHT);  // Aspect Ratio
  pass();
  EXPECT_EQ(rt.options().aspectMode, 1u);
  EXPECT_EQ(notice(), "Aspect: 16:10 (Saved)");
  // The second row starts at 200 + 28 = 228, and 10 more lands inside it. The click both selects
  // the row and steps its value.
  click(900, 200 + 28 + 10);  // 2D HUD Aspect, right half of its value
  pass();
  EXPECT_EQ(presenter->menuState().selection, 1);
  EXPECT_EQ(rt.options().hudAspect43, 0);
  EXPECT_EQ(notice(), "2D HUD: Stretched (Saved)");

  key(SDL_SCANCODE_E);  // Audio & FX
  pass();
  key(SDL_SCANCODE_E);  // Controls
  pass();
  ASSERT_EQ(presenter->menuState().tab, 2);
  // Both keys arrive in one frame and must act in order: Down moves from item 23 to 24, then
  // Return opens the remapper. The other way round, Return would step the control preset.
  key(SDL_SCANCODE_DOWN);
  key(SDL_SCANCODE_RETURN);  // Customize Controls...
  pass();
  ASSERT_TRUE(presenter->menuState().remapperOpen);
  // Five steps from cell 0 reach cell 5, the Cross slot.
  for (int k = 0; k < 5; ++k) {
    key(SDL_SCANCODE_DOWN);
    pass();
  }
  ASSERT_EQ(presenter->menuState().remapperSelection, 5);
  // The first Space acts on the cell and starts the capture; the second is taken as the new
  // binding instead of acting on the cell again.
  key(SDL_SCANCODE_SPACE);
  pass();
  ASSERT_TRUE(presenter->menuState().capturing);
  key(SDL_SCANCODE_SPACE);
  pass();
  EXPECT_FALSE(presenter->menuState().capturing);
  EXPECT_EQ(notice(), "Cross -> Space (Saved)");
  EXPECT_EQ(pad::describeBinding(5), "Space");

  click(4, 4);
  pass();
  EXPECT_FALSE(presenter->hotkeyState().menuOpen) << "a click outside closes";
}

TEST_F(MenuWindow, TheStatesTabShowsTheSlotThumbnail) {
  savestate::SaveStateFile file;
  // The chunk is width and height as 4 bytes each, then four bytes a pixel: 8 + 64 * 32 * 4 = 8200
  // bytes.
  std::vector<uint8_t> thumb(8 + 64 * 32 * 4);
  const uint32_t w = 64, h = 32;
  std::memcpy(thumb.data(), &w, 4);
  std::memcpy(thumb.data() + 4, &h, 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Left half red, right half blue, so a mirrored or shifted picture would fail the check.
      uint8_t* p = &thumb[8 + (y * w + x) * 4];
      p[0] = x < 32 ? 255 : 0, p[1] = 0, p[2] = x < 32 ? 0 : 255, p[3] = 0;  // alpha is ignored
    }
  file.setChunk(savestate::kThumbnailTag, 1, std::move(thumb));
  if (!start()) GTEST_SKIP() << "no SDL window";
  // Slots count from 1 here, while slotInfos counts from 0: slot 1 is slotInfos[0]. The file is
  // written before the menu opens so that the States tab finds it.
  const std::string path = saveStatePathForSlot(rt, 1);
  std::string error;
  ASSERT_TRUE(savestate::SaveStateFile::writeFile(path, file, &error)) << error;
  key(SDL_SCANCODE_F2);
  key(SDL_SCANCODE_Q);
  pass();
  ASSERT_EQ(presenter->menuState().tab, 3);
  ASSERT_TRUE(presenter->menuState().slotInfos[0].valid);
  EXPECT_EQ(presenter->menuState().slotAction, 0) << "a valid slot selects Load";
  // Thumbnail frame: 364 x 182 at (584, 232).
  expectNear(at(584 + 91, 232 + 91), {255, 0, 0, 255}, "left half of the thumbnail");
  // 273 is three quarters of the 364 wide frame, as 91 is one quarter. Both points lie in the
  // middle of their half, well away from the seam at 182 where scaling could mix the colours.
  expectNear(at(584 + 273, 232 + 91), {0, 0, 255, 255}, "right half of the thumbnail");
}

TEST_F(MenuWindow, FocusLossPausesOrMutesAsSet) {
  const struct {
    const char* pause;
    const char* mute;
  } cases[] = {{"1", "0"}, {"0", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pause ") + c.pause + " mute " + c.mute);
    setVar("VELQUOR_PAUSE_UNFOCUSED", c.pause);
    setVar("VELQUOR_MUTE_UNFOCUSED", c.mute);
    auto audio = std::make_unique<FakeAudio>();
    // The runtime takes ownership on the next line. This pointer is good until audioDevice is
    // reset at the end of the round.
    FakeAudio* device = audio.get();
    rt.host().audioDevice = std::move(audio);
    if (!start()) GTEST_SKIP() << "no SDL window";
    EXPECT_EQ(rt.host().loop.paused.load(), 0);
    EXPECT_FLOAT_EQ(device->volume, 1.0f);
    push(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    pass();
    // Only the first case pauses the game, though both silence the device.
    EXPECT_EQ(rt.host().loop.paused.load(), c.pause[0] == '1' ? 1 : 0);
    EXPECT_FLOAT_EQ(device->volume, 0.0f) << "paused or muted, the device is silent";
    push(windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    pass();
    // The pause made by the focus loss must be undone by the focus gain, with no key pressed.
    EXPECT_EQ(rt.host().loop.paused.load(), 0);
    EXPECT_FLOAT_EQ(device->volume, 1.0f);
    // Each round opens its own window and presenter, so these are taken down here and not left to
    // TearDown, the audio device last.
    presenter->shutdown();
    presenter.reset();
    window->close();
    window.reset();
    rt.host().audioDevice.reset();
  }
}

}  // namespace
