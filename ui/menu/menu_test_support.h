// Doubles and a fixture for the menu without a real window: a placeable
// window, a renderer with chosen limits, recorded host effects, and a
// clean environment with settings.ini and the slot files in a temp folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/test_env.h"
#include "input/bindings.h"
#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"
#include "platform/host_media.h"
#include "ui/menu/menu_context.h"
#include "runtime/ps2_runtime.h"

namespace menu::testing {

// Setters store into public fields that the getters read back, so a test can place the window
// directly or check where the code under test left it.
class PlacedWindow final : public platform::HostWindow {
 public:
  bool isReady() const override { return ready; }
  void setTitle(const std::string&) override {}
  bool pollCloseRequested() override { return false; }
  const platform::HostInputState& inputState() const override { return input; }
  bool isFocused() const override { return input.focused; }
  int width() const override { return w; }
  int height() const override { return h; }
  void beginFrame() override {}
  bool readBackBuffer(std::vector<uint8_t>&, int&, int&) override { return false; }
  void present() override {}
  // Keeps each call in order, repeats included, so a test can check both the last value and how
  // often the swap interval was set.
  void setSwapInterval(bool on) override { swapCalls.push_back(on); }
  int monitorRefreshRate() const override { return 60; }
  void close() override {}
  // A monitor width of 0 makes this return false, which is how a test plays a screen whose size
  // can't be had; bounds is written either way.
  bool displayBounds(Rect& bounds) const override {
    bounds = monitor;
    return monitor.width > 0;
  }
  void setSize(int width, int height) override {
    w = width;
    h = height;
  }
  void setPosition(int x, int y) override {
    posX = x;
    posY = y;
  }
  void setBorderless(bool on) override { borderless = on; }
  bool isBorderless() const override { return borderless; }

  bool ready = true;
  int w = 1280, h = 720, posX = 0, posY = 0;
  bool borderless = false;
  Rect monitor{0, 0, 1920, 1080};
  std::vector<bool> swapCalls;
  platform::HostInputState input = [] {
    platform::HostInputState s;
    s.focused = true;
    return s;
  }();
};

// A renderer whose limits are plain fields. The setters don't check a request against maxSamples
// or maxAniso, so keeping within them is up to the caller.
class FakeQuality final : public RendererQuality {
 public:
  int renderScale() override { return scale; }
  // Same as the vertical scale, so at scale 2 the GPU Scale notice reads 1024x1024.
  int horizontalRenderScale() override { return scale; }
  void setRenderScale(int s) override { scale = s; }
  int msaaSamples() override { return samples; }
  int maxMsaaSamples() override { return maxSamples; }
  // With hasTwoSamples false a request for 2 ends at 1 sample while 4 is still taken, the gap in
  // the levels that stepMsaa has to step past.
  void setMsaa(int s) override { samples = s == 2 && !hasTwoSamples ? 1 : s; }
  int anisotropy() override { return aniso; }
  int maxAnisotropy() override { return maxAniso; }
  void setAnisotropy(int a) override { aniso = a; }
  std::string texturePackDirectory() override { return pack; }
  int texturePackImages() override { return 0; }
  int texturePackHits() override { return 0; }
  int scale = 2, samples = 1, maxSamples = 4, aniso = 16, maxAniso = 16;
  bool hasTwoSamples = true;
  std::string pack;
};

// Counts calls per effect. The order between different effects isn't kept.
class RecordedEffects final : public MenuEffects {
 public:
  void displayRefresh() override { ++refreshes; }
  void titleRefresh() override { ++titles; }
  void applyMasterVolume() override { ++volumes; }
  void releaseInterpolation() override { ++releases; }
  int refreshes = 0, titles = 0, volumes = 0, releases = 0;
};

// A runtime, its window and the host loop's records, with settings.ini and
// the save-state folder under a fresh temp folder.
class MenuFixture : public app::testing::EnvTest {
 protected:
  // The base fixture goes first, then the paths, and resetState last because it removes the file
  // that settingsPath names.
  void SetUp() override {
    EnvTest::SetUp();
    settingsPath = folder.path + "/settings.ini";
    setVar("VELQUOR_SETTINGS_PATH", settingsPath.c_str());
    setVar("VELQUOR_SAVESTATE_DIR", (folder.path + "/states").c_str());
    resetState();
  }
  // Start values again, for tables of cases in one test.
  void resetState() {
    // The bindings, preset and mouse options sit behind free functions, not in the fixture, so
    // they would carry over from one case to the next.
    pad::resetAllBindings();
    pad::setControlPreset(pad::kPresetClassic);
    pad::setMouseOptions(false, 1.0f, false);
    pad::setRumbleEnabled(true);
    pad::setUiInputCapture(false);
    rt.options().aspectMode = 0;
    rt.options().hudAspect43 = 1;
    rt.options().vkMipmaps = 1;
    rt.setDeadzone(0.12f);
    rt.setPaused(false);
    settings = HostDisplaySettings{};
    hotkeys = ps2_present::HotkeyState{};
    menu = SettingsMenuState{};
    notice = ps2_present::TimedNotice{};
    fakeQuality = FakeQuality{};
    // Back to the software renderer: a case that needs the quality rows must set &fakeQuality
    // again after each reset.
    quality = nullptr;
    effects = RecordedEffects{};
    window = PlacedWindow{};
    // Drops what an earlier case saved. The result is ignored because the file is often not there
    // yet.
    std::remove(settingsPath.c_str());
  }
  void TearDown() override {
    // The pad state outlives this fixture, so it is put back before the base class finishes.
    pad::resetAllBindings();
    pad::setUiInputCapture(false);
    EnvTest::TearDown();
  }
  // withWindow = false hands over a null window, for the paths that run without one.
  MenuContext ctx(bool withWindow = true) {
    return MenuContext{rt, withWindow ? &window : nullptr, settings, hotkeys, menu, notice, quality, effects};
  }
  std::string noticeText() const { return notice.text; }

 public:  // case tables reach the records through the fixture
  app::testing::TempFolder folder;
  std::string settingsPath;
  PS2Runtime rt;
  PlacedWindow window;
  HostDisplaySettings settings;
  ps2_present::HotkeyState hotkeys;
  SettingsMenuState menu;
  ps2_present::TimedNotice notice;
  FakeQuality fakeQuality;
  RendererQuality* quality = nullptr;  // the software renderer unless a test sets &fakeQuality
  RecordedEffects effects;
};

}  // namespace menu::testing
