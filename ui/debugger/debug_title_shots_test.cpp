// The test title in a window with the overlay on one tab, its frame grabbed
// at VBlank 150 into <build>/debugger_shots/<tab>.png (a virtual display is
// started when there is none).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "kernel/ee_scheduler.h"
#include "ui/debugger/debug_format.h"
#include "ui/debugger/debug_overlay.h"
#include "runtime/host_services.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/testing/runtime_test_support.h"
#include "sif/sdk_binding.h"
#include "ui/windowed_session.h"

namespace debugger {
namespace {
namespace fs = std::filesystem;

// The thread rows the overlay's frames saw last (read on the main thread).
EeDebugSnapshot seen;

// Draws the overlay, then copies the scheduler's threads into `seen`, so a test can still look at
// them once run() has returned. Each later frame overwrites the copy; while there is no kernel the
// old one stays.
void drawAndKeep(PS2Runtime* runtime, void* state) {
  drawRuntimeDebugger(runtime, state);
  if (EeScheduler* k = runtime->kernel()) k->debugSnapshot(seen);
}

// Runs the test title once with `tab` selected and returns where its shot belongs. An older
// picture is deleted first, so it cannot make a test pass; if no new one is written, the callers'
// fs::file_size throws and the test fails.
fs::path runTitleOn(DebugTab tab, const std::string& name) {
  const fs::path out = fs::path(runtime_test::binaryPath("debugger_shots"));
  fs::create_directories(out);
  const fs::path png = out / (name + ".png");
  fs::remove(png);
  runtime_test::ScratchFolder cwd;
  fs::current_path(cwd.path);
  // The limit must stay above the shot's VBlank: 170 leaves 20 more after the grab at 150.
  runtime_test::EnvScope vsyncs("VELQUOR_MAX_VSYNCS", "170");
  runtime_test::EnvScope shot("VELQUOR_AUTOTEST_GL_SHOT_PATH", png.c_str());
  runtime_test::EnvScope when("VELQUOR_AUTOTEST_GL_SHOT_VSYNC", "150");
  runtime_test::EnvScope settings("VELQUOR_SETTINGS_PATH", (cwd.path + "/none.ini").c_str());
  runtime_test::EnvScope headless("VELQUOR_HEADLESS", nullptr);
  // Large and shut down only by the process's end, as main leaves it.
  auto* runtime = new PS2Runtime();
  // The runtime is not deleted when this function returns, so the objects whose addresses it
  // receives are statics; locals would dangle. Later runs in the same process reuse them, which is
  // why `selectTab` is set on each call.
  static ps2_stubs::SdkBinding sdk;
  runtime->attachSdk(&sdk);
  runtime->host().services = platformHostServices();
  runtime->host().services.windowedPass = menu::makeWindowedPass;
  static DebugUiState state;
  state.selectTab = tab;
  runtime->setDebugUiHooks(setupDebugUiImGui, drawAndKeep, shutdownDebugUiImGui, &state);
  // EXPECT, because gtest's ASSERT macros return no value and would not compile in a function that
  // returns a path.
  EXPECT_TRUE(runtime->initialize("Halvren | debugger"));
  EXPECT_TRUE(runtime->loadELF(runtime_test::binaryPath("bin/velquor_test_title.elf")));
  runtime->run();
  return png;
}

class TitleShots : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  }
};

TEST_F(TitleShots, CpuTab) { EXPECT_TRUE(fs::file_size(runTitleOn(DebugTab::Cpu, "cpu")) > 0); }

TEST_F(TitleShots, ThreadsTabListsTheMainAndRenderThreads) {
  // This has to come first: the run inside it fills `seen`. The ASSERT after it stops the test
  // before `threads[0]` is read from a list that is too short.
  EXPECT_TRUE(fs::file_size(runTitleOn(DebugTab::Threads, "threads")) > 0);
  ASSERT_GE(seen.threads.size(), 2u);
  EXPECT_EQ(seen.threads[0].id, 1u);
  for (const EeThreadRow& r : seen.threads) EXPECT_STRNE(threadStatusName(r.status), "?") << r.id;
}

TEST_F(TitleShots, GsTab) { EXPECT_TRUE(fs::file_size(runTitleOn(DebugTab::Gs, "gs")) > 0); }

int hookCalls = 0;
// Installed for all three hooks below, so a count of zero rules out setup, drawing and shutdown
// alike.
void countCall(PS2Runtime*, void*) { ++hookCalls; }

TEST(TitleRuns, AHeadlessRunCallsNoHook) {
  runtime_test::ScratchFolder cwd;
  fs::current_path(cwd.path);
  runtime_test::EnvScope vsyncs("VELQUOR_MAX_VSYNCS", "20");
  runtime_test::EnvScope headless("VELQUOR_HEADLESS", "1");
  runtime_test::EnvScope turbo("VELQUOR_TURBO", "1");
  runtime_test::EnvScope settings("VELQUOR_SETTINGS_PATH", (cwd.path + "/none.ini").c_str());
  auto* runtime = new PS2Runtime();
  static ps2_stubs::SdkBinding sdk;
  runtime->attachSdk(&sdk);
  runtime->host().services = platformHostServices();
  runtime->host().services.windowedPass = menu::makeWindowedPass;
  runtime->setDebugUiHooks(countCall, countCall, countCall, nullptr);
  ASSERT_TRUE(runtime->initialize("Halvren | debugger"));
  ASSERT_TRUE(runtime->loadELF(runtime_test::binaryPath("bin/velquor_test_title.elf")));
  runtime->run();
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(runtime->host().debugUi.active, 0);
  // The runtime's bracketed diagnostics reach the Logs tab's ring.
  bool logged = false;
  // The whole text is compared, newline included, and its 20 repeats the VELQUOR_MAX_VSYNCS value
  // set above, so the two change together.
  for (const auto& e : platform::RuntimeLog::instance().snapshot())
    logged |= e.text == "[autotest] Reached VELQUOR_MAX_VSYNCS=20, stopping cleanly.\n";
  EXPECT_TRUE(logged);
}

// The program leaves ImGui's settings file behind exactly when it made an
// ImGui context.
TEST_F(TitleShots, TheProgramMakesAnImGuiContextOnlyWhenTheSwitchAllowsIt) {
  const std::pair<const char*, bool> cases[] = {{"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
  for (const auto& [value, made] : cases) {
    // A fresh folder per case, as an imgui.ini left by one value would spoil the next.
    runtime_test::ScratchFolder cwd;
    fs::current_path(cwd.path);
    const auto r = runtime_test::runChild(runtime_test::binaryPath("bin/velquor-quendaro-halvren"),
                                          {runtime_test::binaryPath("bin/velquor_test_title.elf")},
                                          {"VELQUOR_MAX_VSYNCS=20", std::string("HALX_DEBUG_UI=") + value}, cwd.path);
    // Without this check, a child that died early would pass the cases that expect no file.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fs::exists(cwd.path + "/imgui.ini"), made) << value;
  }
}

}  // namespace
}  // namespace debugger
