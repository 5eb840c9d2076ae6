// The overlay on a real SDL window under Xvfb, driven by pushed events.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/sdl_media.h"
#include "ui/debugger/debug_overlay.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"

namespace debugger {
namespace {
namespace fs = std::filesystem;

void pushKey(Uint32 type, SDL_Scancode code, bool repeat = false) {
  // Zeroing the event leaves no stray values in the fields that are not set here.
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class OverlayWindow : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    // A skip here still runs TearDown, which therefore has to cope with no window and an empty
    // dir.
    if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
    old = fs::current_path();
    char pattern[] = "/tmp/velquor-overlay-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::current_path(dir);  // imgui.ini goes to the working directory
    platform::WindowRequest request;
    request.title = "overlay";
    request.vsync = false;
    rt.host().window = platform::openSdlWindow(request);
    if (!rt.host().window) GTEST_SKIP() << "no SDL window";
    rt.host().window->pollCloseRequested();
    registerDebugUi(rt, state);
    setupDebugUiImGui(&rt, &state);
    ASSERT_TRUE(state.ready);
  }
  void TearDown() override {
    // The order matters: shutting ImGui down writes its settings and needs the window, so it comes
    // before the close and before the directory is left and deleted. A test that has already shut
    // down is fine, since the second call returns at once.
    shutdownDebugUiImGui(&rt, &state);
    if (rt.host().window) rt.host().window->close();
    if (!dir.empty()) {
      fs::current_path(old);
      fs::remove_all(dir);
    }
  }
  // One host-loop frame: the window's poll, then the draw hook.
  int frame() {
    rt.host().window->pollCloseRequested();
    rt.host().window->beginFrame();
    drawRuntimeDebugger(&rt, &state);
    rt.host().window->present();
    // The count rises only in ImGui's NewFrame, so an unchanged value proves that a frame was
    // skipped. It needs a live context, so do not call this after shutdown.
    return ImGui::GetFrameCount();
  }
  fs::path old, dir;
  PS2Runtime rt;
  DebugUiState state;
};

TEST_F(OverlayWindow, F1HidesAndShowsTheWindowAndAHeldF1TogglesOnce) {
  const int first = frame();
  EXPECT_EQ(frame(), first + 1);
  pushKey(SDL_KEYDOWN, SDL_SCANCODE_F1);
  pushKey(SDL_KEYUP, SDL_SCANCODE_F1);
  // Press and release arrive in the same poll, and the press must still count.
  const int hidden = frame();
  EXPECT_FALSE(state.visible);
  EXPECT_EQ(frame(), hidden) << "no ImGui frame while hidden";

  pushKey(SDL_KEYDOWN, SDL_SCANCODE_F1);
  EXPECT_EQ(frame(), hidden + 1);
  EXPECT_TRUE(state.visible);
  for (int i = 0; i < 3; ++i) {
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_F1, true);
    frame();
  }
  pushKey(SDL_KEYUP, SDL_SCANCODE_F1);
  frame();
  EXPECT_TRUE(state.visible) << "repeats of a held F1 are not presses";
}

TEST_F(OverlayWindow, CopyPutsOneRegisterLineOnTheClipboard) {
  rt.lastGuest().pc = 0x00100528;
  rt.lastGuest().ra = 0x00101218;
  rt.lastGuest().sp = 0x01FFFF50;
  rt.lastGuest().gp = 0x0010A420;
  state.selectTab = DebugTab::Cpu;
  // This frame uses up the tab request, so the CPU tab is already selected when the copy is asked
  // for.
  frame();
  state.requestRegisterCopy = true;
  frame();
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "pc=0x00100528 ra=0x00101218 sp=0x01FFFF50 gp=0x0010A420");
  // SDL allocated the string, so SDL has to free it.
  SDL_free(text);
}

TEST_F(OverlayWindow, ShutdownLeavesImGuiSettingsInTheWorkingDirectory) {
  // ImGui saves settings at shutdown only if a frame has loaded them first.
  frame();
  shutdownDebugUiImGui(&rt, &state);
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_TRUE(fs::exists(dir / "imgui.ini"));
  drawRuntimeDebugger(&rt, &state);  // after shut-down a draw does nothing
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

}  // namespace
}  // namespace debugger
