// The quick save/load host task: retries, giving up, the notices, and a
// newer request replacing one not yet taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "platform/files.h"
#include "runtime/dispatch/save_state_extensions.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state/quick_save_load.h"
#include "runtime/state/state_test_support.h"
#include "runtime/testing/runtime_test_support.h"

namespace {

class QuickSaveLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    state_test::startRuntime(rt);
    path = folder.path + "/slot1.ps2state";
  }
  std::string notice() {
    std::lock_guard<std::mutex> lock(rt.notice.mutex);
    return rt.notice.text;
  }
  u64 noticeCount() {
    std::lock_guard<std::mutex> lock(rt.notice.mutex);
    return rt.notice.sequence;
  }
  u32 pendingKind() {
    std::lock_guard<std::mutex> lock(rt.quickAction.mutex);
    return rt.quickAction.kind;
  }
  s32 openWriter() { return state_test::openGuestWriter(rt, folder.path); }

  runtime_test::ScratchFolder folder;
  PS2Runtime rt;
  std::string path;
};

TEST_F(QuickSaveLoad, SaveAndLoadPostTheirNotices) {
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Saved State (slot1)");
  EXPECT_EQ(pendingKind(), 0u);
  rt.requestSaveStateAction(2, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Loaded State (slot1)");
  EXPECT_EQ(rt.savesCompleted.load(), 2u);
}

bool quickExtensionBusy = false;

TEST_F(QuickSaveLoad, ABlockedSaveRetriesSilentlyThenGivesUpAfter64Retries) {
  registerSaveStateExtension({"velquor.quick_test", [] { return !quickExtensionBusy; },
                              [](std::vector<u8>&) {}, [](const u8*, size_t, size_t&) { return true; }});
  s32 fd = -1;
  const state_test::BlockCase cases[] = {
      {"Save blocked: busy (interrupt/callback)", [&] { state_test::queueCallback(rt); },
       [&] { state_test::restartKernel(rt); }},
      {"Save blocked: Memory Card write active", [&] { fd = openWriter(); },
       [&] { state_test::closeGuestFile(rt, fd); }},
      {"Save blocked: hook transition (velquor.quick_test)", [] { quickExtensionBusy = true; },
       [] { quickExtensionBusy = false; }},
  };
  for (const auto& c : cases) {
    c.block();
    rt.requestSaveStateAction(1, path);
    const u64 notices = noticeCount();
    for (int attempt = 0; attempt < 64; ++attempt) quickSaveOrLoadTask(rt);
    EXPECT_EQ(noticeCount(), notices) << c.text;
    EXPECT_EQ(pendingKind(), 1u) << c.text;
    quickSaveOrLoadTask(rt);
    EXPECT_EQ(notice(), c.text);
    EXPECT_EQ(pendingKind(), 0u) << c.text;
    EXPECT_FALSE(platform::fileExists(path)) << c.text;

    // Cleared while retrying: carried out at the next pass.
    rt.requestSaveStateAction(1, path);
    quickSaveOrLoadTask(rt);
    EXPECT_EQ(pendingKind(), 1u) << c.text;
    c.unblock();
    quickSaveOrLoadTask(rt);
    EXPECT_EQ(notice(), "Saved State (slot1)");
    std::remove(path.c_str());
  }
}

TEST_F(QuickSaveLoad, APausedLoadDuringACardOrFileWriteGivesUpAtOnce) {
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  ASSERT_GE(openWriter(), 0);
  rt.paused.store(1);
  rt.requestSaveStateAction(2, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Load blocked: Memory Card write active");
  EXPECT_EQ(pendingKind(), 0u);
  EXPECT_EQ(rt.savesCompleted.load(), 1u);
}

TEST_F(QuickSaveLoad, OfTwoRequestsOnlyTheSecondRuns) {
  rt.requestSaveStateAction(1, path);
  rt.requestSaveStateAction(2, folder.path + "/missing.ps2state");
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice().rfind("Load Failed: ", 0), 0u) << notice();
  EXPECT_FALSE(platform::fileExists(path));
  quickSaveOrLoadTask(rt);
  EXPECT_FALSE(platform::fileExists(path));
}

}  // namespace
