#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "runtime/dispatch/title_hooks_test_support.h"

namespace {

// Lays out the pointer chain the anchor hook follows, element to controller to object, with scale
// 2 and offset 8 in the object. Cases overwrite single fields of it.
class WidescreenHookTest : public TitleHookTest {
 protected:
  void SetUp() override {
    TitleHookTest::SetUp();
    putWord(kElement + profile.elementObjectOffset, kController);
    putWord(kController + profile.controllerObjectOffset, kObject);
    putFloat(kElement + profile.elementX0Offset, 10.0f);
    putFloat(kElement + profile.elementX1Offset, 100.0f);
    putFloat(kElement + profile.elementWidthOffset, 50.0f);
    putFloat(kObject + profile.objectScaleOffset, 2.0f);
    putFloat(kObject + profile.objectOffsetOffset, 8.0f);
  }

  // Enters the anchor-scale routine at its entry for the element.
  void enterAnchorScale(u32 ra, u32 tag) {
    // The tag is read from the stack at the offset valid at routine entry, so pc, stack word and
    // return address have to be set together before the call.
    ctx.pc = profile.anchorScaleLo;
    ctx.gpr[GPR_A0].d[0] = kElement;
    ctx.gpr[GPR_RA].d[0] = ra;
    putWord(kStack + profile.tagStackOffsetAtEntry, tag);
    call(hookAnchorScale);
  }

  // Object arguments inside the screen whose scale disagrees with them, so
  // the anchor hook re-runs the argument scaling.
  void placeObjectArguments() {
    // The eight words receive 100 to 107 in order, so 0x248 holds 106, the value later expected in
    // f14.
    const u32 at[] = {0x230, 0x234, 0x238, 0x23C, 0x240, 0x244, 0x248, 0x24C};
    for (u32 i = 0; i < 8; ++i) putFloat(kObject + at[i], 100.0f + static_cast<float>(i));
    putFloat(kObject + profile.objectScaleOffset, 0.0f);
    putFloat(kObject + 620, 0.0f);
  }
};

TEST_F(WidescreenHookTest, AnchorScaleUsesEachAnchorRuleDuringTheCall) {
  // The ratio of 4:3 to 16:9.
  const float k = 0.75f;
  const struct {
    const char* rule;
    u32 ra;
    u32 tag;
    int depth;
    float anchor;
  } cases[] = {
      {"width anchor", 0x15A5E4, 0x51F380, 0, 300.0f}, {"left anchor", 0x15A5E4, 0x51D824, 0, 50.0f},
      {"own + 25", 0x51F72C, 0, 0, 125.0f},           {"own + 33", 0x15A5E4, 0x51F7E0, 0, 133.0f},
      {"own tag", 0x15A5E4, 0x51DA38, 0, 100.0f},     {"depth", kCallerRa, 0, 1, 100.0f},
      {"own caller", 0x51952C, 0, 0, 100.0f},         {"centre", kCallerRa, 0, 0, 320.0f},
  };
  for (const auto& c : cases) {
    TitleHookState& state = titleHookState();
    // Both anchors are valid in all rows, so the return address, tag and depth of the row decide
    // which rule applies. The state is not cleared between rows; the fields that matter are set
    // again here.
    state.widthAnchorValid = 1;
    state.widthAnchor = 300.0f;
    state.leftAnchorValid = 1;
    state.leftAnchor = 50.0f;
    state.depth = c.depth;
    float scale = 0, offset = 0;
    // Sampled inside the routine, because the hook puts the object's scale and offset back before
    // it returns.
    standInLog().onCall = [&](u8*, R5900Context*) {
      scale = getFloat(kObject + profile.objectScaleOffset);
      offset = getFloat(kObject + profile.objectOffsetOffset);
    };
    enterAnchorScale(c.ra, c.tag);
    EXPECT_FLOAT_EQ(scale, 2.0f * k) << c.rule;
    // The offset makes up for the smaller scale so that the anchor stays in place. With anchor 300
    // it is 8 + 300 * 2 * 0.25 = 158, and 300 * 1.5 + 158 equals the unscaled 300 * 2 + 8 = 608.
    EXPECT_FLOAT_EQ(offset, 8.0f + c.anchor * 2.0f * (1.0f - k)) << c.rule;
    EXPECT_EQ(getFloat(kObject + profile.objectScaleOffset), 2.0f) << c.rule;
    EXPECT_EQ(getFloat(kObject + profile.objectOffsetOffset), 8.0f) << c.rule;
  }
}

TEST_F(WidescreenHookTest, AnchorScaleLeavesTaggedAndFullWidthElementsAndRestoresOnThrow) {
  standInLog().onCall = [&](u8*, R5900Context*) { EXPECT_EQ(getFloat(kObject + profile.objectScaleOffset), 2.0f); };
  enterAnchorScale(0x15A5E4, 0x51C36C);  // no-scale tag
  putFloat(kElement + profile.elementX0Offset, 0.0f);
  putFloat(kElement + profile.elementX1Offset, 0.0f);
  putFloat(kElement + profile.elementWidthOffset, 640.0f);
  enterAnchorScale(kCallerRa, 0);  // full width, flags bit 0 clear
  // Shows that the routine ran both times; without it, the expectation inside onCall could pass by
  // never being reached.
  EXPECT_EQ(standInLog().calls, 2);

  putFloat(kElement + profile.elementWidthOffset, 50.0f);
  // Clearing the log also drops the onCall above, which expects an unscaled 2 and would fail now
  // that the element is narrow again and gets scaled.
  standInLog() = {};
  standInLog().throwNext = true;
  EXPECT_THROW(enterAnchorScale(kCallerRa, 0), std::runtime_error);
  EXPECT_EQ(getFloat(kObject + profile.objectScaleOffset), 2.0f);
  EXPECT_EQ(getFloat(kObject + profile.objectOffsetOffset), 8.0f);
}

// When the object's stored arguments disagree with its scale, the anchor hook first runs the
// argument routine on a copied context, then the routine it was called for.
TEST_F(WidescreenHookTest, AnchorScaleReRunsArgumentsOnACopyAndClearsItsFlagOnThrow) {
  placeObjectArguments();
  R5900Context seen{};
  standInLog().onCall = [&](u8*, R5900Context* c) {
    // The callback runs for both calls; the pc test keeps the context of the copy's run alone.
    if (c->pc == profile.argScaleLo) seen = *c;
  };
  enterAnchorScale(kCallerRa, 0);
  EXPECT_EQ(standInLog().argScaleCalls, 1);
  EXPECT_EQ(standInLog().calls, 2);  // the copy's run, then the routine itself
  EXPECT_EQ(seen.gpr[GPR_A0].w[0], kObject);
  // The copy works 256 bytes below the caller's stack pointer, rounded down to 16, so its frame
  // stays clear of the live one.
  EXPECT_EQ(seen.gpr[GPR_SP].w[0], (kStack - 256) & ~0xFu);
  EXPECT_FLOAT_EQ(seen.fpr[14], 106.0f * 0.75f);  // f14 from +0x248, scaled
  EXPECT_EQ(ctx.gpr[GPR_A0].w[0], kElement);      // the real context untouched
  EXPECT_TRUE(overlayLinkerIsDefault());
  EXPECT_EQ(getFloat(kObject + 0x248), 106.0f);  // the copy's slot closed and restored

  standInLog() = {};
  // The copy's run comes first, so it is the one that throws. A re-entry flag left at 1 would
  // outlast the failed call, and an open slot would keep the scaled arguments in the object.
  standInLog().throwNext = true;
  EXPECT_THROW(enterAnchorScale(kCallerRa, 0), std::runtime_error);
  EXPECT_EQ(titleHookState().anchorScaleReentry, 0);
  EXPECT_TRUE(overlayLinkerIsDefault());
  EXPECT_EQ(getFloat(kObject + 0x248), 106.0f);
}

// A routine that leaves at a resume point has not returned, so its slot must stay open and its
// scaled values in place until control reaches the recorded return address with the recorded stack
// pointer.
TEST_F(WidescreenHookTest, FieldScaleSlotClosesOnlyWhenPcAndSpBothMatch) {
  putFloat(kObject + profile.argCopyF14Offset, 200.0f);
  putFloat(kObject + profile.argCopyF18Offset, 40.0f);
  ctx.pc = profile.fieldScaleLo;
  ctx.gpr[GPR_A0].d[0] = kObject;
  ctx.fpr[12] = 8.0f;
  standInLog().suspendAt = profile.fieldScaleLo + 0x40;  // left at a resume point
  call(hookFieldScale);
  EXPECT_FLOAT_EQ(getFloat(kObject + profile.argCopyF18Offset), 30.0f);
  EXPECT_FLOAT_EQ(ctx.fpr[12], 6.0f);
  EXPECT_FALSE(overlayLinkerIsDefault());

  const struct {
    u32 returnPc, sp;
    bool closes;
  } resumes[] = {{kCallerRa, kStack + 16, false}, {kCallerRa + 4, kStack, false}, {kCallerRa, kStack, true}};
  standInLog().suspendAt = 0;
  // First the stack pointer is off by 16, then the pc by 4, and the slot must survive both; the
  // last row matches on both counts and closes it.
  for (const auto& r : resumes) {
    ctx.pc = profile.fieldScaleLo + 0x40;
    ctx.gpr[GPR_RA].d[0] = r.returnPc;
    ctx.gpr[GPR_SP].d[0] = r.sp;
    call(hookFieldScale);
    EXPECT_EQ(overlayLinkerIsDefault(), r.closes) << std::hex << r.returnPc << " " << r.sp;
  }
  EXPECT_EQ(getFloat(kObject + profile.argCopyF18Offset), 40.0f);
  // The object's word at 624 ends with the unscaled f12, 8, and not the 6 the routine was given.
  EXPECT_EQ(getFloat(kObject + 624), 8.0f);
}

TEST_F(WidescreenHookTest, ScreenXPlacesDuringTheCallAndRestoresAfterAReturnOrAThrow) {
  const u32 field = kElement + profile.screenXFieldOffset;
  const struct {
    s16 z;
    s16 during;
    // For 100 the position is 320 - 220 / 0.75 = 26.67, rounded to 27. At 30000 the result, about
    // 39893, would not fit in 16 bits and is held at 32000, likewise at -32000 on the other side.
    // The centre 320 maps to itself.
    bool throws;
  } cases[] = {{100, 27, false}, {30000, 32000, false}, {-30000, -32000, true}, {320, 320, true}};
  for (const auto& c : cases) {
    std::memcpy(rdram() + field, &c.z, 2);
    s16 during = 0;
    standInLog().throwNext = c.throws;
    standInLog().onCall = [&](u8*, R5900Context*) { during = getS16(field); };
    ctx.pc = profile.screenXHookPc;
    ctx.gpr[GPR_A0].d[0] = kElement;
    if (c.throws) {
      EXPECT_THROW(call(hookScreenX), std::runtime_error);
    } else {
      call(hookScreenX);
    }
    EXPECT_EQ(during, c.during) << c.z;  // round(320 + (z - 320) / 0.75)
    EXPECT_EQ(getS16(field), c.z);
  }
}

TEST_F(WidescreenHookTest, DepthCounterNestsAndUnwinds) {
  int seen = 0;
  standInLog().onCall = [&](u8*, R5900Context*) { seen = titleHookState().depth; };
  call(hookDepthCounter);
  EXPECT_EQ(seen, 1);
  standInLog().throwNext = true;
  EXPECT_THROW(call(hookDepthCounter), std::runtime_error);
  // Zero after one normal and one throwing call: an increment without its decrement would leave
  // the count high and make later elements take the depth rule.
  EXPECT_EQ(titleHookState().depth, 0);
}

TEST_F(WidescreenHookTest, WidthAnchorRecordsAtItsCallerAndReplacesElsewhere) {
  const u32 out = 0x4000;
  // The position is an integer in guest memory behind a1, both input and output of the routine,
  // which also reports success in v0.
  const auto run = [&](u32 ra, s32 z) {
    putWord(out, static_cast<u32>(z));
    ctx.pc = profile.widthAnchorLo;
    ctx.gpr[GPR_A1].d[0] = out;
    ctx.gpr[GPR_RA].d[0] = ra;
    standInLog().onCall = [](u8*, R5900Context* c) { c->gpr[GPR_V0].d[0] = 1; };
    call(hookWidthAnchor);
  };
  // At its special caller the hook records the anchor, 900 becoming 486, and leaves the guest word
  // alone; at another caller it rewrites the word instead.
  run(profile.widthAnchorSpecialRa, 900);
  EXPECT_EQ(titleHookState().widthAnchorValid, 1);
  EXPECT_EQ(titleHookState().widthAnchor, 486.0f);
  // getFloat reads the raw word; bit_cast turns it back into the same integer without a numeric
  // conversion.
  EXPECT_EQ(static_cast<s32>(std::bit_cast<u32>(getFloat(out))), 900);
  run(kCallerRa, 100);
  EXPECT_EQ(static_cast<s32>(std::bit_cast<u32>(getFloat(out))), 27);  // round(320 - 220 / 0.75)
}

// Positions are held between 16 and 496 when recorded: 5 becomes 16 and 900 becomes 496. A zero v0
// or a different caller records nothing, and any non-zero v0 will do, as the row with 2 shows.
TEST_F(WidescreenHookTest, LeftAnchorRecordsOnlyAtItsCallerWithANonZeroResult) {
  const u32 out = 0x4000;
  const struct {
    u32 ra;
    u64 v0;
    s32 z;
    bool records;
    float anchor;
  } cases[] = {{0x51D6A4, 1, 5, true, 16.0f},
               {0x51D6A4, 2, 900, true, 496.0f},
               {0x51D6A4, 0, 200, false, 0.0f},
               {kCallerRa, 1, 200, false, 0.0f}};
  for (const auto& c : cases) {
    // Without this reset, the anchor recorded by an earlier row would still be there in the rows
    // that must record nothing.
    titleHookState() = {};
    putWord(out, static_cast<u32>(c.z));
    ctx.pc = profile.leftAnchorLo;
    ctx.gpr[GPR_A1].d[0] = out;
    ctx.gpr[GPR_RA].d[0] = c.ra;
    standInLog().onCall = [&](u8*, R5900Context* x) { x->gpr[GPR_V0].d[0] = c.v0; };
    call(hookLeftAnchor);
    EXPECT_EQ(titleHookState().leftAnchorValid, c.records ? 1 : 0) << c.z;
    EXPECT_EQ(titleHookState().leftAnchor, c.anchor) << c.z;
    EXPECT_EQ(static_cast<s32>(std::bit_cast<u32>(getFloat(out))), c.z);  // guest memory untouched
  }
}

TEST_F(WidescreenHookTest, ArgScaleScalesArgumentsAroundTheCentreAndRestoresTheObject) {
  putFloat(kObject + kObjectSavedScaleOffset, 2.0f);
  ctx.pc = profile.argScaleLo;
  ctx.gpr[GPR_A0].d[0] = kObject;
  ctx.fpr[12] = 100.0f, ctx.fpr[14] = 200.0f, ctx.fpr[16] = 8.0f, ctx.fpr[18] = 4.0f;
  R5900Context seen{};
  float savedDuring = 0;
  standInLog().onCall = [&](u8*, R5900Context* c) {
    seen = *c;
    savedDuring = getFloat(kObject + kObjectSavedScaleOffset);
    // The routine keeps its arguments in the object, as the title's does.
    putFloat(kObject + profile.argCopyF12Offset, c->fpr[12]);
    putFloat(kObject + profile.argCopyF14Offset, c->fpr[14]);
  };
  call(hookArgScale);
  // f12 is a position and moves around the centre, 100 to 155. The other three are scaled from
  // zero, such as 200 to 150.
  EXPECT_FLOAT_EQ(seen.fpr[12], 0.75f * (100.0f - 320.0f) + 320.0f);
  EXPECT_FLOAT_EQ(seen.fpr[14], 150.0f);
  EXPECT_FLOAT_EQ(seen.fpr[16], 6.0f);
  EXPECT_FLOAT_EQ(seen.fpr[18], 3.0f);
  EXPECT_FLOAT_EQ(savedDuring, 1.5f);
  // Returned to its caller: the slot closed, the object holds the originals.
  EXPECT_TRUE(overlayLinkerIsDefault());
  // The routine stored the scaled 155 and 150 here, so the originals can come only from the hook's
  // slot.
  EXPECT_EQ(getFloat(kObject + profile.argCopyF12Offset), 100.0f);
  EXPECT_EQ(getFloat(kObject + profile.argCopyF14Offset), 200.0f);
  EXPECT_EQ(getFloat(kObject + kObjectSavedScaleOffset), 2.0f);
}

TEST_F(WidescreenHookTest, ProjectionScalesItsInputAndOutputs) {
  putFloat(0x5000, 2.0f);
  putFloat(0x5004, 3.0f);
  ctx.gpr[GPR_A1].d[0] = 0x5000;
  ctx.gpr[GPR_A2].d[0] = 0x5004;
  ctx.fpr[13] = 4.0f;
  float f13 = 0;
  standInLog().onCall = [&](u8*, R5900Context* c) { f13 = c->fpr[13]; };
  call(hookProjectionAspect);
  EXPECT_FLOAT_EQ(f13, 3.0f);
  EXPECT_FLOAT_EQ(getFloat(0x5000), 1.5f);
  EXPECT_FLOAT_EQ(getFloat(0x5004), 4.0f);
}

// At 4:3 every widescreen hook only runs its routine (a no-op here): guest
// memory and the context stay bit for bit as they were.
TEST_F(WidescreenHookTest, AtFourByThreeNoHookChangesMemoryOrRegisters) {
  placeObjectArguments();
  putFloat(kObject + profile.argCopyF14Offset, 200.0f);
  standInLog().suspendAt = 0xDEAD0;  // the stand-in's pc store is undone below
  const struct {
    GuestFunction hook;
    u32 pc;
  } hooks[] = {{hookProjectionAspect, profile.projectionHookPc}, {hookScreenX, profile.screenXHookPc},
               {hookDepthCounter, 0x3F4000},                    {hookWidthAnchor, profile.widthAnchorLo},
               {hookLeftAnchor, profile.leftAnchorLo},          {hookFieldScale, profile.fieldScaleLo},
               {hookArgScale, profile.argScaleLo},              {hookAnchorScale, profile.anchorScaleLo}};
  // The wide pass comes first as a control: it shows that this set-up does trigger corrections, so
  // an unchanged 4:3 pass means something.
  for (bool wide : {true, false}) {
    setWide(wide);
    size_t changed = 0;
    for (const auto& h : hooks) {
      ctx.gpr[GPR_A0].d[0] = kObject;
      // The pointer arguments aim into the object, so hooks that write through a1 or a2 change
      // memory that the hash covers.
      ctx.gpr[GPR_A1].d[0] = kObject + 0x240;
      ctx.gpr[GPR_A2].d[0] = kObject + 0x244;
      ctx.fpr[12] = 100.0f, ctx.fpr[13] = 1.0f, ctx.fpr[14] = 200.0f;
      ctx.pc = h.pc;
      // Taken again for each hook, since memory changed by an earlier wide run is not put back.
      const size_t before = memoryHash();
      const R5900Context saved = ctx;
      h.hook(rdram(), &ctx, rt.get());
      ctx.pc = saved.pc;
      if (!wide) {
        EXPECT_EQ(memoryHash(), before) << std::hex << h.pc;
        EXPECT_EQ(std::memcmp(&ctx, &saved, sizeof ctx), 0) << std::hex << h.pc;
      }
      changed += memoryHash() != before || std::memcmp(&ctx, &saved, sizeof ctx) != 0;
      ctx = saved;
      // Drops slots left open by the suspended routine, so that one hook's state cannot influence
      // the next.
      titleHookState() = {};
    }
    if (wide) {
      EXPECT_GE(changed, 3u);  // the fixture does reach the corrections
    }
  }
}

}  // namespace
