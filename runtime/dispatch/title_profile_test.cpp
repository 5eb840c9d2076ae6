/*
 * Checks the title profile's pieces that run without a game: the screen-width lookup, the
 * overlay-linker save blob and the hook installer. The cases work on the process-wide hook state,
 * so those that touch it reset it or fill it with known junk before they judge a result. Blobs are
 * made by the real saver and then patched byte by byte, which keeps the malformed ones one defect
 * away from a good one. The installer case runs two profiles in a row and looks the hooks up in
 * the global override lists.
 */
#include "runtime/dispatch/title_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/dispatch/guest_function_table.h"
#include "runtime/dispatch/save_state_extensions.h"
#include "runtime/dispatch/title_hooks_test_support.h"

namespace {

using TitleProfileTest = TitleHookTest;

// A width outside 64 to 4096, a non-finite one or an address outside RAM gives the 512 default;
// both limits themselves pass, while 32 and 5000 do not.
TEST_F(TitleProfileTest, ScreenWidthTakesOnlyPlausibleFiniteWidthsInRam) {
  const struct {
    u32 address;
    float value;
    float width;
  } cases[] = {
      {0x2AECE8, 640.0f, 640.0f},       {0x2AECE8, 32.0f, 512.0f},
      {0x2AECE8, 5000.0f, 512.0f},      {0x2AECE8, std::numeric_limits<float>::infinity(), 512.0f},
      {0x2AECE8, 64.0f, 64.0f},         {0x802AECE8, 4096.0f, 4096.0f},  // kernel segment of the same word
      {0x70000100, 640.0f, 512.0f},     {PS2_RAM_SIZE - 2, 640.0f, 512.0f},
      {0, 640.0f, 512.0f},
  };
  for (const auto& c : cases) {
    profile.screenWidthAddress = c.address;
    setActiveTitleProfile(profile);
    // The value is stored where the masked address points, so 0x70000100 has a plausible 640 at
    // 0x100 and still must give 512. An address whose four bytes would run past RAM has its value
    // parked at 0x1000 instead, to keep the store in bounds.
    const u32 at = (c.address & 0x1FFFFFF) > PS2_RAM_SIZE - 4 ? 0x1000 : (c.address & 0x1FFFFFF);
    putFloat(at, c.value);
    EXPECT_EQ(guestScreenWidth(rdram()), c.width) << std::hex << c.address << " " << c.value;
  }
  EXPECT_EQ(guestScreenWidth(nullptr), 512.0f);
}

// Layout: version at 0, depth at 4, width anchor at 8, its flag at 12, left anchor at 13, its flag
// at 17, 18 bytes in all. Version and flags are written over the saver's output, so values such as
// version 3 or flag 2 reach the blob as given. The shared state is cleared again before returning.
std::vector<uint8_t> blob(u32 version, s32 depth, float widthAnchor, u8 widthValid, float leftAnchor, u8 leftValid) {
  TitleHookState& state = titleHookState();
  state = {};
  state.depth = depth;
  state.widthAnchor = widthAnchor;
  state.widthAnchorValid = widthValid;
  state.leftAnchor = leftAnchor;
  state.leftAnchorValid = leftValid;
  std::vector<uint8_t> out;
  overlayLinkerSave(out);
  std::memcpy(out.data(), &version, 4);
  out[12] = widthValid;
  out[17] = leftValid;
  state = {};
  return out;
}

TEST_F(TitleProfileTest, OverlayLinkerBlobRoundTripsAndRefusesMalformedOnesUnchanged) {
  const std::vector<uint8_t> v2 = blob(2, 3, 120.0f, 1, 40.0f, 1);
  ASSERT_EQ(v2.size(), kOverlayLinkerBlobV2);
  std::vector<uint8_t> v1(v2.begin(), v2.begin() + kOverlayLinkerBlobV1);
  // Version 1 is the first 13 bytes of version 2; changing the low byte of the little-endian
  // version word is enough.
  v1[0] = 1;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
    size_t used;
  } cases[] = {
      {"v2", v2, true, 18},
      {"v1", v1, true, 13},
      {"12 bytes", std::vector<uint8_t>(v2.begin(), v2.begin() + 12), false, 0},
      {"17 bytes at v2", std::vector<uint8_t>(v2.begin(), v2.begin() + 17), false, 0},
      {"version 3", blob(3, 3, 120.0f, 1, 40.0f, 1), false, 0},
      {"width valid 2", blob(2, 3, 120.0f, 2, 40.0f, 1), false, 0},
      {"left valid 2", blob(2, 3, 120.0f, 1, 40.0f, 2), false, 0},
      {"3 bytes", std::vector<uint8_t>(v2.begin(), v2.begin() + 3), false, 0},
  };
  for (const auto& c : cases) {
    TitleHookState& state = titleHookState();
    state = {};
    // Junk that a load must either leave alone or replace: a refused blob keeps depth -7 and the
    // open slots, an accepted one closes them.
    state.depth = -7;
    state.fieldSlots[2].active = 1;
    state.argSlots[5].active = 1;
    size_t offset = 0;
    EXPECT_EQ(overlayLinkerLoad(c.bytes.data(), c.bytes.size(), offset), c.accepted) << c.what;
    EXPECT_EQ(offset, c.used) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(state.depth, -7) << c.what;
      EXPECT_FALSE(overlayLinkerIsDefault()) << c.what;
      continue;
    }
    EXPECT_EQ(state.depth, 3) << c.what;
    EXPECT_EQ(state.widthAnchor, 120.0f) << c.what;
    EXPECT_EQ(state.widthAnchorValid, 1) << c.what;
    // A 13-byte blob has no left anchor, so the load must set the default 256 with its flag clear.
    EXPECT_EQ(state.leftAnchor, c.used == 13 ? 256.0f : 40.0f) << c.what;
    EXPECT_EQ(state.leftAnchorValid, c.used == 13 ? 0 : 1) << c.what;
    // Holds with depth 3 and valid anchors, so this predicate does not ask for a zeroed state; it
    // turns false on the open slots set above.
    EXPECT_TRUE(overlayLinkerIsDefault()) << c.what;
  }
}

TEST_F(TitleProfileTest, OverlayLinkerLoadReadsAtTheOffsetAndRefusesAnEmptyTail) {
  std::vector<uint8_t> bytes = {0xAA, 0xBB};
  const std::vector<uint8_t> v2 = blob(2, 1, 30.0f, 0, 20.0f, 1);
  bytes.insert(bytes.end(), v2.begin(), v2.end());
  size_t offset = 2;
  ASSERT_TRUE(overlayLinkerLoad(bytes.data(), bytes.size(), offset));
  // Two leading bytes plus 18 for the blob; the next load starts at the very end and has nothing
  // to read.
  EXPECT_EQ(offset, 20u);
  EXPECT_FALSE(overlayLinkerLoad(bytes.data(), bytes.size(), offset));
  EXPECT_FALSE(overlayLinkerLoad(nullptr, 18, offset = 0));
  EXPECT_EQ(offset, 0u);
}

// Both address and hook must match, so another hook at the same pc does not count.
bool hasOverride(u32 pc, GuestFunction hook) {
  const auto& list = functionOverrideList();
  return std::any_of(list.begin(), list.end(), [&](const FunctionOverride& o) { return o.pc == pc && o.replacement == hook; });
}

bool hasRange(u32 lo, GuestFunction hook) {
  const auto& list = rangeOverrideList();
  return std::any_of(list.begin(), list.end(), [&](const RangeOverride& o) { return o.lo == lo && o.replacement == hook; });
}

// Counts instead of searching, so a hook registered twice for the module shows up as 2.
size_t overlayHooksFor(GuestFunction hook) {
  const auto& list = overlayHookList();
  return std::count_if(list.begin(), list.end(),
                       [&](const OverlayHook& o) { return o.moduleName == "gcmn.prg" && o.replacement == hook; });
}

int g_initCalls = 0;

// Distinct routines: overlay hooks are keyed by the routine they replace.
template <int N>
void overlayRoutine(u8*, R5900Context*, PS2Runtime*) {}

// Installing registers into process-wide lists: one test installs both the
// shipped profile (null routines) and the stand-in one, in that order.
TEST_F(TitleProfileTest, InstallerRegistersOnlyHooksWhoseRoutinesExist) {
  installTitleProfile(realTitleProfile());
  EXPECT_STREQ(installedTitleVolumeName(), "QUENDARO");
  EXPECT_TRUE(hasOverride(0x128AF0, hookDoubleAdd));
  EXPECT_TRUE(hasOverride(0x11EEB8, hookIopHeapFree));
  EXPECT_FALSE(hasOverride(0x1021D0, hookProjectionAspect));  // no projection routine
  EXPECT_FALSE(hasRange(0x105420, hookFieldScale));
  EXPECT_EQ(overlayHooksFor(hookScreenX), 0u);
  const auto extensions = listSaveStateExtensions();
  EXPECT_TRUE(std::any_of(extensions.begin(), extensions.end(),
                          [](const SaveStateExtension& e) { return e.name == "velquor.overlay_linker"; }));

  TitleProfile p = standInProfile();
  p.initCallbacks[1] = [] { ++g_initCalls; };
  p.initCallbacks[3] = [] { g_initCalls *= 10; };
  // Equal bounds cover no address, so the range hook must stay out of the list even though the
  // other ranges go in.
  p.fieldScaleHi = p.fieldScaleLo;  // empty range: skipped
  p.widthAnchorFunction = overlayRoutine<1>;
  p.leftAnchorFunction = overlayRoutine<2>;
  p.depthFunction = overlayRoutine<3>;
  p.screenXFunction = overlayRoutine<4>;
  installTitleProfile(p);
  // Callback 1 before callback 3 gives (0 + 1) * 10 = 10; the reverse order would give 1, and a
  // second round 110.
  EXPECT_EQ(g_initCalls, 10);
  EXPECT_TRUE(hasOverride(0x1021D0, hookProjectionAspect));
  EXPECT_TRUE(hasRange(0x104DD0, hookArgScale));
  EXPECT_TRUE(hasRange(0x15A600, hookAnchorScale));
  EXPECT_FALSE(hasRange(0x105420, hookFieldScale));
  for (GuestFunction hook : {hookWidthAnchor, hookLeftAnchor, hookDepthCounter, hookScreenX})
    EXPECT_EQ(overlayHooksFor(hook), 1u);
}

}  // namespace
