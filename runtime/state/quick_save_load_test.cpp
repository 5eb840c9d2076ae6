// The quick save/load host task: retries, giving up, the notices, and a
// newer request replacing one not yet taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "runtime/dispatch/save_state_extensions.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/state/quick_save_load.h"
#include "runtime/state/state_test_support.h"
#include "runtime/testing/runtime_test_support.h"

namespace {

// Drives the task by hand on a started runtime: each call to quickSaveOrLoadTask stands for one
// scheduler pass. The helpers read the notice and the request under the same mutexes that guard
// them in the host session.
class QuickSaveLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    state_test::startRuntime(rt);
    path = folder.path + "/slot1.ps2state";
  }
  std::string notice() {
    std::lock_guard<std::mutex> lock(rt.host().notice.mutex);
    return rt.host().notice.text;
  }
  // Shows whether a notice was posted at all, which comparing texts would miss when the same text
  // comes twice.
  u64 noticeCount() {
    std::lock_guard<std::mutex> lock(rt.host().notice.mutex);
    return rt.host().notice.sequence;
  }
  u32 pendingKind() {
    std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
    return rt.host().quickAction.kind;
  }
  s32 openWriter() { return state_test::openGuestWriter(rt, folder.path); }

  // Declared before rt, so it is destroyed after it and the folder outlasts the runtime that uses
  // its files.
  runtime_test::ScratchFolder folder;
  PS2Runtime rt;
  std::string path;
};

// The label in the notice is the file name without folder or extension, and the request is gone
// after one pass.
TEST_F(QuickSaveLoad, SaveAndLoadPostTheirNotices) {
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Saved State (slot1)");
  EXPECT_EQ(pendingKind(), 0u);
  rt.requestSaveStateAction(2, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Loaded State (slot1)");
  // The counter goes up for the load as well as for the save, hence 2.
  EXPECT_EQ(rt.host().loop.savesCompleted.load(), 2u);
}

// At file scope, so the extension's ready callback can read it without capturing anything from the
// test. It must be false again after use, or later saves would be blocked.
bool quickExtensionBusy = false;

// Runs each temporary block twice: once until the save gives up, and once lifted after a single
// retry.
TEST_F(QuickSaveLoad, ABlockedSaveRetriesSilentlyThenGivesUpAfter64Retries) {
  registerSaveStateExtension({"velquor.quick_test", [] { return !quickExtensionBusy; },
                              [](std::vector<u8>&) {}, [](const u8*, size_t, size_t&) { return true; }});
  s32 fd = -1;
  // Each case holds the expected notice, the step that causes the block and the step that lifts
  // it.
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
    // These passes see retry counts 0 to 63, all within the limit, so each one leaves the request
    // pending without a notice.
    for (int attempt = 0; attempt < 64; ++attempt) quickSaveOrLoadTask(rt);
    EXPECT_EQ(noticeCount(), notices) << c.text;
    EXPECT_EQ(pendingKind(), 1u) << c.text;
    // The 65th pass finds a count of 64, reports the block and clears the request.
    quickSaveOrLoadTask(rt);
    EXPECT_EQ(notice(), c.text);
    EXPECT_EQ(pendingKind(), 0u) << c.text;
    EXPECT_FALSE(platform::fileExists(path)) << c.text;

    // Cleared while retrying: carried out at the next pass.
    rt.requestSaveStateAction(1, path);
    // One blocked pass first, so the save below comes from the request that was waiting and not
    // from a new one.
    quickSaveOrLoadTask(rt);
    EXPECT_EQ(pendingKind(), 1u) << c.text;
    c.unblock();
    quickSaveOrLoadTask(rt);
    EXPECT_EQ(notice(), "Saved State (slot1)");
    // The next case expects that no file exists after its blocked save, so this one must go.
    std::remove(path.c_str());
  }
}

// Running, a load waits for the write to end; paused, it gives up at once.
TEST_F(QuickSaveLoad, APausedLoadDuringACardOrFileWriteGivesUpAtOnce) {
  // Gives the load a valid file, so that it is held back by the write alone. It also sets the
  // completed count to 1.
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  s32 fd = -1;
  const state_test::BlockCase cases[] = {
      {"guest file", [&] { ASSERT_GE(fd = openWriter(), 0); }, [&] { state_test::closeGuestFile(rt, fd); }},
      {"card file", [] { state_test::beginCardWrite(); }, [] { state_test::endCardWrite(); }},
  };
  for (const auto& c : cases) {
    c.block();
    // The case before this one left the loop paused.
    rt.host().loop.paused.store(0);
    rt.requestSaveStateAction(2, path);
    quickSaveOrLoadTask(rt);
    // The first pass, while running, keeps the load waiting. The same request is then refused as
    // soon as the loop is paused.
    EXPECT_EQ(pendingKind(), 2u) << c.text;
    rt.host().loop.paused.store(1);
    quickSaveOrLoadTask(rt);
    EXPECT_EQ(notice(), "Load blocked: Memory Card write active") << c.text;
    EXPECT_EQ(pendingKind(), 0u) << c.text;
    // Still 1 from the opening save: the refused load did not count as completed.
    EXPECT_EQ(rt.host().loop.savesCompleted.load(), 1u) << c.text;
    c.unblock();
  }
}

// A movie does not end within a few retries: a save gives up at the first
// pass. A load resets the movie state, so it goes ahead.
TEST_F(QuickSaveLoad, DuringAMovieASaveGivesUpAtOnceAndALoadProceeds) {
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  ASSERT_EQ(notice(), "Saved State (slot1)");
  // The file's bytes are kept to show that the refused save below leaves the earlier state
  // untouched.
  const std::optional<std::vector<u8>> saved = platform::readFile(path);
  ASSERT_TRUE(saved.has_value());

  state_test::startMovie(rt);
  ASSERT_TRUE(ps2_stubs::isMoviePlaybackActive(&rt));
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Save blocked: disabled during FMV");
  // Cleared after one pass with the loop running, unlike the blocks that are retried 64 times.
  EXPECT_EQ(pendingKind(), 0u);
  EXPECT_TRUE(platform::readFile(path) == saved);
  EXPECT_EQ(rt.host().loop.savesCompleted.load(), 1u);

  rt.requestSaveStateAction(2, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Loaded State (slot1)");
  EXPECT_EQ(pendingKind(), 0u);
  EXPECT_EQ(rt.host().loop.savesCompleted.load(), 2u);
  // The load itself ended the movie, since the test does not stop it.
  EXPECT_FALSE(ps2_stubs::isMoviePlaybackActive(&rt));
}

// Every outcome writes one line to stderr, and a failure's line carries the
// same error text as its notice.
TEST_F(QuickSaveLoad, EachOutcomeLogsItsLine) {
  const std::string missing = folder.path + "/missing.ps2state";
  const std::string unwritable = path + "/inside.ps2state";  // below a file once slot1 exists
  s32 fd = -1;
  // The order matters: the first case writes slot1, which the second loads, and which makes the
  // third's target a path below a file. The before and after steps set up and undo each case's
  // block.
  const struct {
    u32 kind;
    const std::string& target;
    std::function<void()> before, after;
    std::function<std::string(const std::string& error)> line;
  } cases[] = {
      {1, path, [] {}, [] {}, [&](const std::string&) { return "saved " + path + " vsync=0 overlay=''"; }},
      {2, path, [] {}, [] {}, [&](const std::string&) { return "loaded " + path + " vsync=0 overlay=''"; }},
      {1, unwritable, [] {}, [] {}, [&](const std::string& e) { return "save failed (" + unwritable + "): " + e; }},
      {2, missing, [] {}, [] {}, [&](const std::string& e) { return "load failed (" + missing + "): " + e; }},
      {1, path, [&] { state_test::startMovie(rt); }, [&] { state_test::stopMovie(rt); },
       [](const std::string&) { return std::string("save blocked (slot1): disabled during FMV"); }},
      {2, path, [&] {
         // Paused, so the load is refused in its single pass. Running, it would be retried and log
         // nothing.
         fd = openWriter();
         rt.host().loop.paused.store(1);
       },
       [&] {
         state_test::closeGuestFile(rt, fd);
         rt.host().loop.paused.store(0);
       },
       [](const std::string&) { return std::string("load blocked (slot1): Memory Card write active"); }},
  };
  for (const auto& c : cases) {
    c.before();
    rt.requestSaveStateAction(c.kind, c.target);
    ::testing::internal::CaptureStderr();
    quickSaveOrLoadTask(rt);
    // The capture spans just the task, so output from setting up and undoing the case stays out of
    // the comparison.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    c.after();
    const std::string shown = notice();
    // "Load Failed: " followed by the error splits at the first ": ", and the 2 skips the colon
    // and the space. A success notice has no such mark and gives an empty error, which its
    // expected line ignores.
    const size_t colon = shown.find(": ");
    const std::string error = colon == std::string::npos ? "" : shown.substr(colon + 2);
    EXPECT_EQ(logged, "[savestate] " + c.line(error) + "\n") << shown;
  }
}

// Both requests are posted before any pass, so the load takes the place of the save in the single
// pending slot.
TEST_F(QuickSaveLoad, OfTwoRequestsOnlyTheSecondRuns) {
  rt.requestSaveStateAction(1, path);
  rt.requestSaveStateAction(2, folder.path + "/missing.ps2state");
  quickSaveOrLoadTask(rt);
  // rfind from position 0 can match just at the start, so this tests a prefix and leaves the error
  // text open.
  EXPECT_EQ(notice().rfind("Load Failed: ", 0), 0u) << notice();
  EXPECT_FALSE(platform::fileExists(path));
  // A further pass finds nothing pending, which shows that the first save was replaced and not
  // queued.
  quickSaveOrLoadTask(rt);
  EXPECT_FALSE(platform::fileExists(path));
}

}  // namespace
