/*
 * Checks how a guest pc is turned into a host function: slot arithmetic, overlay registration and
 * activation, lookup order, hooks and overrides. The overlay tables are registered once per
 * process, while the fixture gives each test a new runtime and a refilled main table. Most overlay
 * tests write an image header or name an overlay, activate it, then compare function pointers.
 * Since the registry and override lists are shared, counts and generations are compared with
 * values taken inside the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/dispatch/dispatch_test_support.h"
#include "runtime/dispatch/title_modules.h"

namespace {

constexpr u32 kOverlayBase = kTitleOverlayLoadBase;
constexpr u32 kOverlayText = kTitleOverlayTextStart;
// 64 slots cover 0x100 bytes of text.
constexpr u32 kOverlaySlots = 64;

// Small stand-ins for the title's overlays, registered as their generated
// registrars would (names in mixed case to show normalisation).
struct TestOverlays {
  // demo and gcmn cover the same addresses with different functions in slot 0, so a lookup there
  // shows which overlay is active.
  std::array<GuestFunction, kOverlaySlots> demo{};
  std::array<GuestFunction, kOverlaySlots> gcmn{};
  std::array<GuestFunction, kTestSlots> shadow{};  // overlay covering the main module's range

  TestOverlays() {
    demo[0] = fnAltA;
    gcmn[0] = fnAltB;
    gcmn[1] = fnAltA;
    // Slot (0x200700 - 0x200000) / 4 = 448 is the only one filled; the empty ones let lookups
    // reach the main table.
    shadow[(kCounter - kTestTextStart) / 4] = fnAltB;
    registerOverlayModule({"Demo.PRG", kOverlayBase, kOverlayText, kOverlayText + 4 * kOverlaySlots, kOverlaySlots,
                           demo.data()});
    registerOverlayModule({"gcmn.prg", kOverlayBase, kOverlayText, kOverlayText + 4 * kOverlaySlots, kOverlaySlots,
                           gcmn.data()});
    registerOverlayModule({"shadow.prg", 0x1F0000, kTestTextStart, kTestTextEnd, kTestSlots, shadow.data()});
  }
};

// Registered during static initialisation, as a generated registrar does:
// the registry must already be usable before main.
GuestFunction g_staticTable[4] = {fnAltA, nullptr, fnAltB, nullptr};
// The initialiser exists for its side effect; the flag lets a test confirm that it ran. The range
// 0x1E0080 to 0x1E0090 holds exactly the four table slots.
const bool g_staticRegistered = [] {
  registerOverlayModule({"Static.PRG", 0x1E0000, 0x1E0080, 0x1E0090, 4, g_staticTable});
  return true;
}();

// Built on the first call and kept until the process ends, because the registered modules point
// into its arrays and outlive any single fixture.
TestOverlays& overlays() {
  static TestOverlays instance;
  return instance;
}

class FunctionTable : public DispatchTest {
 protected:
  void SetUp() override {
    // The base must run first: it creates the runtime and refills the main table.
    DispatchTest::SetUp();
    overlays();
  }
  void writeHeader(const char* magic, const char* name) {
    // Clears the whole 64-byte header, so a shorter name leaves no tail of an earlier one and is
    // followed by zeros.
    std::memset(rdram() + kOverlayBase, 0, 64);
    // Copies four bytes whatever they are, so the magic argument must supply at least four.
    std::memcpy(rdram() + kOverlayBase, magic, 4);
    // The name field is bytes 32 to 63. A name of 32 characters fills it and gets no terminator.
    std::memcpy(rdram() + kOverlayBase + 32, name, std::min<size_t>(std::strlen(name), 32));
  }
};

// Most pairs sit on either side of a range edge. 0x80100000 and 0x9FC00000 are both KSEG0
// addresses, but the first maps to RAM and the second to the boot ROM at 0x1FC00000, so the
// segment alone does not decide.
TEST(IsSpecialAddress, RangeEdges) {
  const std::pair<u32, bool> cases[] = {
      // The four VU memories, 0x11000000 to 0x1100FFFF, all go to guest memory's slow path.
      {0x0FFFFFFF, false}, {0x10000000, true},  {0x1000FFFF, true},  {0x10010000, false}, {0x10FFFFFC, false},
      {0x11000000, true},  {0x1100FFFC, true},  {0x11010000, false}, {0x12001FFC, true},  {0x12002000, false},
      {0x70003FFF, true},  {0x70004000, false}, {0x9FC00000, true},  {0xBFFFFFFF, true},  {0xC0000000, true},
      {0x80100000, false}, {0x1FC00000, true},  {0xFFFFFFFF, true},  {0x00000000, false}, {0xB0000000, true},
  };
  for (const auto& [addr, special] : cases) EXPECT_EQ(isSpecialAddress(addr), special) << std::hex << addr;
}

TEST(GuestSlots, BoundsOfTheTitleMainTable) {
  const TitleModuleBounds& m = kTitleMainModule;
  u32 index = 0;
  EXPECT_TRUE(guestSlotIndex(m.textStart, m.textEnd, m.slotCount(), 0x367CE0, index));
  // Text starts at 0x100008, so the index is (0x367CE0 - 0x100008) / 4 = 630582.
  EXPECT_EQ(index, 630582u);
  // The end is exclusive: the very next word is refused.
  EXPECT_FALSE(guestSlotIndex(m.textStart, m.textEnd, m.slotCount(), 0x367CE4, index));
  EXPECT_FALSE(guestSlotIndex(m.textStart, m.textEnd, m.slotCount(), 0x100004, index));
  // Inside the range but not on a four-byte boundary.
  EXPECT_FALSE(guestSlotIndex(m.textStart, m.textEnd, m.slotCount(), 0x10000A, index));
  EXPECT_FALSE(guestSlotIndex(m.textStart, m.textEnd, 0, 0x100008, index));
  // slot count smaller than the range: the count bounds the table too
  EXPECT_FALSE(guestSlotIndex(0x1000, 0x2000, 4, 0x1010, index));
  const u32 slots[] = {11117, 4289, 69485, 681043};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(kTitleOverlays[i].slotCount(), slots[i]) << kTitleOverlays[i].name;
}

TEST(ModuleNames, NormaliseLowersAsciiAndStopsAtNul) {
  EXPECT_EQ(normalizeModuleName("GCMN.PRG"), "gcmn.prg");
  // The explicit length of 13 keeps the NUL and the tail in the view; built from a plain literal,
  // it would already end at the NUL.
  EXPECT_EQ(normalizeModuleName(std::string_view("Demo.prg\0junk", 13)), "demo.prg");
  // A byte above 0x7F must pass unchanged, while the ASCII letter after it is lowered.
  EXPECT_EQ(normalizeModuleName("\xC4X"), "\xC4x");
  EXPECT_FALSE(overlayAllowsWidescreen("toppage.prg"));
  EXPECT_FALSE(overlayAllowsWidescreen(""));
  EXPECT_TRUE(overlayAllowsWidescreen("gcmn.prg"));
}

TEST_F(FunctionTable, ModuleRegisteredBeforeMainIsFound) {
  ASSERT_TRUE(g_staticRegistered);
  ASSERT_TRUE(rt->activateOverlay("static.prg"));
  EXPECT_EQ(rt->lookupFunction(0x1E0080), &fnAltA);
  EXPECT_EQ(rt->lookupFunction(0x1E0088), &fnAltB);
  // Slot 1 lies within the overlay but is null, which counts as no function.
  EXPECT_FALSE(rt->hasGuestFunction(0x1E0084));
}

TEST_F(FunctionTable, RegisteringTwiceByCaseLeavesOneLowerCaseEntry) {
  // Taken after SetUp has registered gcmn.prg, so the second registration must replace an entry
  // and not add one.
  size_t before = overlayRegistry().size();
  registerOverlayModule({"GCMN.PRG", kOverlayBase, kOverlayText, kOverlayText + 4 * kOverlaySlots, kOverlaySlots,
                         overlays().gcmn.data()});
  EXPECT_EQ(overlayRegistry().size(), before);
  int named = 0;
  // Adds 1 for each match, so a duplicate under the same name would give 2.
  for (const auto& m : overlayRegistry()) named += m.name == "gcmn.prg";
  EXPECT_EQ(named, 1);
}

TEST_F(FunctionTable, ActivationFromImageHeader) {
  writeHeader("MWo3", "GCMN.PRG");
  // The generation must rise by exactly one for a real change of overlay and stay put for a
  // repeated one.
  const u64 before = tableGeneration();
  EXPECT_TRUE(rt->activateOverlayFromMemory(rdram()));
  EXPECT_EQ(rt->activeOverlayName(), "gcmn.prg");
  EXPECT_EQ(rt->overlay().widescreenAllowed, 1);
  EXPECT_EQ(tableGeneration(), before + 1);
  EXPECT_EQ(rt->lookupFunction(kOverlayText), &fnAltB);

  // Activating the active overlay again changes nothing and logs nothing.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(rt->activateOverlay("gcmn.prg"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(tableGeneration(), before + 1);

  writeHeader("MWo3", "demo.prg");
  EXPECT_TRUE(rt->activateOverlayFromMemory(rdram()));
  EXPECT_EQ(rt->activeOverlayName(), "demo.prg");
  // Switching overlays also refreshes this flag: it was 1 for gcmn.prg and must not carry over.
  EXPECT_EQ(rt->overlay().widescreenAllowed, 0);
  EXPECT_EQ(rt->lookupFunction(kOverlayText), &fnAltA);
}

TEST_F(FunctionTable, ActivationLogLineWhenProfiling) {
  ::setenv("VELQUOR_PROFILE", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(rt->activateOverlay("GCMN.PRG"));
  const std::string line = testing::internal::GetCapturedStderr();
  ::unsetenv("VELQUOR_PROFILE");
  // The whole line is compared: the name appears in lower case, and the table end is 0x3f3c80 + 64
  // * 4 = 0x3f3d80.
  EXPECT_EQ(line, "[overlay] Activated 'gcmn.prg' load=0x3f3c00 table=[0x3f3c80, 0x3f3d80) slots=64\n");
  // "0" as the first character switches it off.
  ::setenv("VELQUOR_VERBOSE_LOGS", "0", 1);
  testing::internal::CaptureStderr();
  // A different overlay is needed here, because activating gcmn.prg again would be silent whatever
  // the setting.
  EXPECT_TRUE(rt->activateOverlay("demo.prg"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::unsetenv("VELQUOR_VERBOSE_LOGS");
}

TEST_F(FunctionTable, HeaderWithoutMagicOrUnknownNameActivatesNothing) {
  const struct {
    const char* magic;
    // Each row breaks one thing: the magic with a known name, then the name with good magic, then
    // an empty name.
    const char* name;
  } cases[] = {{"MWo2", "gcmn.prg"}, {"MWo3", "nothere.prg"}, {"MWo3", ""}};
  for (const auto& c : cases) {
    writeHeader(c.magic, c.name);
    EXPECT_FALSE(rt->activateOverlayFromMemory(rdram())) << c.magic << " " << c.name;
    // The runtime is new for this test, so null shows that no row activated anything.
    EXPECT_EQ(rt->overlay().active, nullptr);
  }
  EXPECT_FALSE(rt->activateOverlayFromMemory(nullptr));
  EXPECT_FALSE(rt->activateOverlay("unknown.prg"));
}

TEST_F(FunctionTable, NameFieldOfExactly32CharactersHasNoNul) {
  // 26 letters, two digits and ".prg" make exactly 32 characters.
  const std::string longName = "abcdefghijklmnopqrstuvwxyz12.prg";
  ASSERT_EQ(longName.size(), 32u);
  std::array<GuestFunction, 4> t{};
  t[0] = fnAltA;
  registerOverlayModule({longName, kOverlayBase, kOverlayText, kOverlayText + 16, 4, t.data()});
  writeHeader("MWo3", longName.c_str());
  rdram()[kOverlayBase + 64] = 'X';  // byte after the field must not be read
  // Reading on into the X would give a 33-character name that matches no registered module.
  EXPECT_TRUE(rt->activateOverlayFromMemory(rdram()));
  EXPECT_EQ(rt->activeOverlayName(), longName);
}

TEST_F(FunctionTable, LookupFallbackScansMemoryForTheOverlay) {
  writeHeader("MWo3", "gcmn.prg");
  // lookupFunction takes no memory argument, so its scan depends on this pointer.
  rt->overlay().boundRdram = rdram();
  // Not active yet: the failed lookup detects it, with no error line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(rt->lookupFunction(kOverlayText), &fnAltB);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rt->activeOverlayName(), "gcmn.prg");

  // Without a header the scan activates nothing and the error line follows.
  writeHeader("\0\0\0\0", "");
  testing::internal::CaptureStderr();
  // gcmn.prg is still active but its slot 2 is empty, and the address is beyond the main table, so
  // only the fallback is left.
  EXPECT_EQ(rt->lookupFunction(kOverlayText + 8), &missingFunctionFallback);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: No exact translated function for guest PC 0x3f3c88"),
            std::string::npos);
}

TEST_F(FunctionTable, OverlayIsConsultedBeforeTheMainTable) {
  EXPECT_EQ(rt->lookupFunction(kCounter), &fnCounter);
  ASSERT_TRUE(rt->activateOverlay("SHADOW.PRG"));
  EXPECT_EQ(rt->lookupFunction(kCounter), &fnAltB);
  // fnAltB jumps through ra, so ra must equal the resume pc passed below for the call to count as
  // returned.
  ctx.gpr[GPR_RA].d[0] = 0x1008;
  EXPECT_TRUE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  // 0xB shows that the branch path, and not just lookupFunction, prefers the overlay.
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 0xBu);
  // Slots the overlay leaves empty fall through to the main table.
  EXPECT_EQ(rt->lookupFunction(kLeaf), &fnLeaf);
}

TEST_F(FunctionTable, OverlayHookAppliesOnlyToItsOverlay) {
  // The main table's own fnAltA is untouched by a hook for gcmn.prg.
  ASSERT_TRUE(replaceDenseTableEntry(rt.get(), kCounter, &fnAltA));
  const u64 before = tableGeneration();
  registerOverlayHook("GCMN.prg", &fnAltA, &fnLeaf);
  EXPECT_EQ(tableGeneration(), before + 1);
  EXPECT_EQ(lookupOverlayFunction(nullptr, kOverlayText), nullptr);
  const GuestOverlayModule* gcmn = nullptr;
  const GuestOverlayModule* demo = nullptr;
  // The pointers are taken after the last registration in this test, so the registry does not
  // change under them.
  for (const auto& m : overlayRegistry()) {
    if (m.name == "gcmn.prg") gcmn = &m;
    if (m.name == "demo.prg") demo = &m;
  }
  ASSERT_TRUE(gcmn && demo);
  // gcmn slot 1 holds fnAltA, the function the hook replaces; demo holds the same function in slot
  // 0 and keeps it.
  EXPECT_EQ(lookupOverlayFunction(gcmn, kOverlayText + 4), &fnLeaf);  // hooked
  EXPECT_EQ(lookupOverlayFunction(gcmn, kOverlayText), &fnAltB);      // other function
  EXPECT_EQ(lookupOverlayFunction(demo, kOverlayText), &fnAltA);      // other overlay
  EXPECT_EQ(lookupOverlayFunction(gcmn, kOverlayText + 2), nullptr);  // unaligned
  // Offset 0x100 is one past the last slot.
  EXPECT_EQ(lookupOverlayFunction(gcmn, kOverlayText + 4 * kOverlaySlots), nullptr);
  EXPECT_EQ(rt->lookupFunction(kCounter), &fnAltA);
}

TEST_F(FunctionTable, StaticOverridesWriteOnlyTheirSlots) {
  // Range override replaces fnJalrCaller at its entry and resume points
  // inside the range and nothing else; function override wins its slot.
  registerRangeOverride(kJalrCaller + 4, kJalrCaller + 0x14, &fnJalrCaller, &fnAltB);
  registerRangeOverride(kJalrCaller, kJalrCaller, &fnJalrCaller, &fnAltA);  // empty range: ignored
  registerRangeOverride(kLeaf, kLeaf + 4, nullptr, &fnAltA);                // null function: ignored
  registerFunctionOverride(kLeaf, &fnAltA);
  registerFunctionOverride(kJalrCaller + 8, &fnAltA);  // inside the range: the function override wins
  registerFunctionOverride(kLeaf, &fnAltB);  // same pc: replacement updated
  registerFunctionOverride(0x100004, &fnAltA);  // outside the table
  // Taken after all registrations, so the later comparison shows that applying the overrides adds
  // and removes no ranges.
  const size_t ranges = rangeOverrideList().size();
  const u64 before = tableGeneration();
  testing::internal::CaptureStderr();
  applyGuestOverrides(rt.get());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[function-table] cannot replace guest PC 0x100004: outside generated dense table [0x200000, 0x201000)"),
            std::string::npos);
  EXPECT_EQ(rangeOverrideList().size(), ranges);
  EXPECT_EQ(rt->lookupFunction(kLeaf), &fnAltB);
  // The entry at 0x200400 lies just before the range and keeps its function.
  EXPECT_EQ(rt->lookupFunction(kJalrCaller), &fnJalrCaller);
  for (u32 pc = kJalrCaller + 4; pc < kJalrCaller + 0x14; pc += 4) {
    // Only 0x200408 has its own function override; the other three pcs take the range's
    // replacement.
    EXPECT_EQ(rt->lookupFunction(pc), pc == kJalrCaller + 8 ? &fnAltA : &fnAltB) << std::hex << pc;
  }
  // 0x200414 is the range's end and stays as it was.
  EXPECT_EQ(rt->lookupFunction(kJalrCaller + 0x14), &fnJalrCaller);
  // A lower bound only, so the test does not fix how many times applying overrides raises the
  // generation.
  EXPECT_GE(tableGeneration(), before + 2);
}

}  // namespace
