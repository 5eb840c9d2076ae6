// The title profile's overlay-linker extension inside whole-machine save
// states: a field-scale slot left open by a guest thread that waits inside
// the wrapped routine blocks a quick save; its blob travels in OVLY; a
// restore brings back the depth and anchors and forgets every slot.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/files.h"
#include "runtime/dispatch/title_profile.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/state/quick_save_load.h"
#include "runtime/state/record_chunks.h"
#include "runtime/state/state_test_support.h"
#include "runtime/testing/runtime_test_support.h"
#include "savestate/save_state_file.h"

namespace {

constexpr u32 kRecord = 0x200000;
constexpr u32 kStack = 0x180000;
constexpr u32 kCallerRa = 0x123450;
constexpr float kLeft = 400.0f, kWidth = 40.0f;

// The field routine with a wait in its middle: the first run stops inside
// it (the scheduler switched threads), the run that resumes there returns.
void waitingFieldRoutine(u8*, R5900Context* ctx, PS2Runtime*) {
  const u32 inside = activeTitleProfile().fieldScaleLo + 8;
  ctx->pc = ctx->pc == inside ? ctx->gpr[GPR_RA].w[0] : inside;
}

class OverlayLinkerState : public ::testing::Test {
 protected:
  void SetUp() override {
    state_test::startRuntime(rt);
    path = folder.path + "/slot1.ps2state";
    profile = realTitleProfile();
    profile.fieldScaleFunction = waitingFieldRoutine;
    setActiveTitleProfile(profile);
    titleHookState() = {};
    registerSaveStateExtension(
        {kOverlayLinkerExtension, overlayLinkerIsDefault, overlayLinkerSave, overlayLinkerLoad});
    rt.options().aspectMode = 2;  // 16:9 with the HUD kept at 4:3
    rt.overlay().widescreenAllowed = 1;
    rt.options().hudAspect43 = 1;
    putFloat(profile.screenWidthAddress, 640.0f);
    putFloat(kRecord + profile.argCopyF14Offset, kLeft);
    putFloat(kRecord + profile.argCopyF18Offset, kWidth);
  }
  void TearDown() override {
    setActiveTitleProfile(TitleProfile{});
    titleHookState() = {};
  }

  void putFloat(u32 address, float v) { std::memcpy(rt.rdram() + address, &v, 4); }
  float getFloat(u32 address) {
    float v;
    std::memcpy(&v, rt.rdram() + address, 4);
    return v;
  }
  // A guest thread enters the routine and waits inside it.
  void enterAndWait() {
    ctx.reset();
    ctx.pc = profile.fieldScaleLo;
    ctx.gpr[GPR_A0].d[0] = kRecord;
    ctx.gpr[GPR_SP].d[0] = kStack;
    ctx.gpr[GPR_RA].d[0] = kCallerRa;
    ctx.fpr[12] = kLeft;
    hookFieldScale(rt.rdram(), &ctx, &rt);
    ASSERT_NE(ctx.pc, kCallerRa);
  }
  void resume() { hookFieldScale(rt.rdram(), &ctx, &rt); }

  std::string notice() {
    std::lock_guard<std::mutex> lock(rt.host().notice.mutex);
    return rt.host().notice.text;
  }
  // Posts the request and runs the task as often as the scheduler would.
  void quick(u32 kind) {
    rt.requestSaveStateAction(kind, path);
    for (int pass = 0; pass < 70 && pending(); ++pass) quickSaveOrLoadTask(rt);
  }
  bool pending() {
    std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
    return rt.host().quickAction.kind != 0;
  }

  runtime_test::ScratchFolder folder;
  PS2Runtime rt;
  R5900Context ctx{};
  TitleProfile profile;
  std::string path;
};

TEST_F(OverlayLinkerState, AnOpenFieldSlotBlocksTheSaveUntilTheRoutineHasReturned) {
  enterAndWait();
  ASSERT_FLOAT_EQ(getFloat(kRecord + profile.argCopyF18Offset), kWidth * 0.75f);
  ASSERT_FALSE(overlayLinkerIsDefault());
  quick(1);
  EXPECT_EQ(notice(), "Save blocked: hook transition (velquor.overlay_linker)");
  EXPECT_FALSE(platform::fileExists(path));
  std::string error;
  EXPECT_FALSE(rt.captureSaveState(path, &error));
  EXPECT_EQ(error, "active hook transition (velquor.overlay_linker)");
  EXPECT_FALSE(platform::fileExists(path));
  EXPECT_EQ(rt.host().loop.savesCompleted.load(), 0u);

  resume();
  EXPECT_EQ(ctx.pc, kCallerRa);
  EXPECT_TRUE(overlayLinkerIsDefault());
  EXPECT_FLOAT_EQ(getFloat(kRecord + profile.argCopyF18Offset), kWidth);
  quick(1);
  EXPECT_EQ(notice(), "Saved State (slot1)");
  EXPECT_TRUE(platform::fileExists(path));
}

TEST_F(OverlayLinkerState, OvlyCarriesTheVersion2BlobAndARestoreClearsTheSlots) {
  TitleHookState& state = titleHookState();
  state.depth = 3;
  state.widthAnchor = 480.0f;
  state.widthAnchorValid = 1;
  state.leftAnchor = 96.0f;
  state.leftAnchorValid = 1;
  quick(1);
  ASSERT_EQ(notice(), "Saved State (slot1)");

  savestate::SaveStateFile file;
  std::string error;
  ASSERT_TRUE(savestate::SaveStateFile::readFile(path, file, &error)) << error;
  const savestate::SaveStateChunk* ovly = file.findChunk(savestate::chunkTag("OVLY"));
  ASSERT_NE(ovly, nullptr);
  std::vector<machine_state::ExtensionRecord> records;
  ASSERT_TRUE(machine_state::parseExtensionChunk(ovly->data.data(), ovly->data.size(), records, &error)) << error;
  const machine_state::ExtensionRecord* linker = nullptr;
  for (const machine_state::ExtensionRecord& r : records)
    if (r.name == kOverlayLinkerExtension) linker = &r;
  ASSERT_NE(linker, nullptr);
  std::vector<u8> want(kOverlayLinkerBlobV2);
  const u32 version = 2;
  const s32 depth = 3;
  const float width = 480.0f, left = 96.0f;
  std::memcpy(&want[0], &version, 4);
  std::memcpy(&want[4], &depth, 4);
  std::memcpy(&want[8], &width, 4);
  want[12] = 1;
  std::memcpy(&want[13], &left, 4);
  want[17] = 1;
  EXPECT_EQ(linker->blob, want);

  // Changed since, with a thread waiting inside the routine again.
  state.depth = 0;
  state.widthAnchorValid = 0;
  state.leftAnchor = 256.0f;
  state.leftAnchorValid = 0;
  enterAndWait();
  quick(2);
  ASSERT_EQ(notice(), "Loaded State (slot1)");
  EXPECT_EQ(state.depth, 3);
  EXPECT_EQ(state.widthAnchor, 480.0f);
  EXPECT_EQ(state.widthAnchorValid, 1);
  EXPECT_EQ(state.leftAnchor, 96.0f);
  EXPECT_EQ(state.leftAnchorValid, 1);
  EXPECT_TRUE(overlayLinkerIsDefault());
  // The record is RDRAM's as saved, and the forgotten slot writes nothing back.
  EXPECT_FLOAT_EQ(getFloat(kRecord + profile.argCopyF18Offset), kWidth);
  resume();
  EXPECT_FLOAT_EQ(getFloat(kRecord + profile.argCopyF18Offset), kWidth);
}

}  // namespace
