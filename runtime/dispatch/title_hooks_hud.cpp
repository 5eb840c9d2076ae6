// Widescreen corrections around single routines: the 3D projection, a 2D
// screen x, the overlay's nesting depth and the two anchors later scaling
// re-places elements around.
#include <algorithm>
#include <bit>

#include "runtime/dispatch/title_hook_support.h"
#include "runtime/ps2_runtime.h"

using namespace title_hooks;

namespace {

// Scales the float at a guest address in place; register and other special
// addresses go through the runtime's slow path.
void scaleGuestFloat(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 address, float factor, bool divide) {
  if (address == 0) return;
  const auto apply = [&](float v) { return divide ? v / factor : v * factor; };
  // This path dereferences the runtime; the projection hook gets here only once widescreenActive
  // has confirmed there is one.
  if (isSpecialAddress(address)) {
    const float v = std::bit_cast<float>(runtime->guestRead32(rdram, ctx, address));
    runtime->guestWrite32(rdram, ctx, address, std::bit_cast<u32>(apply(v)));
    return;
  }
  if (auto v = readGuest<float>(rdram, address)) writeGuest<float>(rdram, address, apply(*v));
}

// The wrapped routine's address range, lo included and hi excluded, and the register holding its
// output address at entry and when resumed.
struct AnchorFrame {
  u32 lo, hi, regAtEntry, regResumed;
  GuestFunction function;
};

// Runs the wrapped anchor routine; gives the output address (read from the
// register before the call) when the routine returned to a caller outside
// it with the wanted v0 and the HUD is being corrected.
std::optional<u32> runAnchorRoutine(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, const AnchorFrame& f,
                                    bool (*successful)(u32 v0)) {
  // Must be read first, since the routine is free to overwrite the register.
  const u32 c = gpr32(ctx, ctx->pc == f.lo ? f.regAtEntry : f.regResumed);
  f.function(rdram, ctx, runtime);
  if (!rdram || !runtime || c == 0) return std::nullopt;
  // A pc or return address still inside the routine means it has not finished, so its output is
  // not final.
  if (inRange(gpr32(ctx, GPR_RA), f.lo, f.hi) || inRange(ctx->pc, f.lo, f.hi)) return std::nullopt;
  if (!successful(gpr32(ctx, GPR_V0))) return std::nullopt;
  if (!hudKeptAt43(runtime) || !widescreenActive(runtime, wideFactor(runtime))) return std::nullopt;
  // Outputs in the 16 KB scratchpad window are left alone.
  if ((c & 0xFFFFC000u) == PS2_SCRATCHPAD_BASE) return std::nullopt;
  return c;
}

}  // namespace

void hookProjectionAspect(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const TitleProfile& p = activeTitleProfile();
  const float k = wideFactor(runtime);
  if (!widescreenActive(runtime, k)) {
    p.projectionFunction(rdram, ctx, runtime);
    return;
  }
  // Both output addresses are taken before the call, which may reuse the registers. With k = 0.75,
  // a result of 2 becomes 1.5 at a1 and about 2.67 at a2.
  const u32 a1 = gpr32(ctx, GPR_A1);
  const u32 a2 = gpr32(ctx, GPR_A2);
  ctx->fpr[13] *= k;
  p.projectionFunction(rdram, ctx, runtime);
  scaleGuestFloat(rdram, ctx, runtime, a1, k, false);
  scaleGuestFloat(rdram, ctx, runtime, a2, k, true);
}

void hookScreenX(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const TitleProfile& p = activeTitleProfile();
  const float k = wideFactor(runtime);
  const u32 a0 = gpr32(ctx, GPR_A0);
  const u32 field = a0 + p.screenXFieldOffset;
  const auto z = readGuest<s16>(rdram, field);
  // a0 is tested separately because a null base plus the field offset could still be a readable
  // address.
  if (ctx->pc != p.screenXHookPc || !hudKeptAt43(runtime) || !widescreenActive(runtime, k) || a0 == 0 || !z) {
    p.screenXFunction(rdram, ctx, runtime);
    return;
  }
  const double w = guestScreenWidth(rdram);
  // On a 640 screen with k = 0.75, x = 100 becomes 320 - 220 / 0.75, rounded to 27, while 320
  // stays put. The clamp keeps the result within s16 before the cast.
  const double placed = std::clamp(placeAroundCentre(*z, w, k), -32000.0, 32000.0);
  writeGuest<s16>(rdram, field, static_cast<s16>(placed));
  // The guest's own x comes back after the draw, so repeated calls do not push it further out each
  // time.
  ScopeExit restore([&] { writeGuest<s16>(rdram, field, *z); });
  p.screenXFunction(rdram, ctx, runtime);
}

// A counter instead of a flag, so nested runs keep it above zero until the outermost leaves. While
// it is raised, anchorFor prefers an element's own x1 to the screen centre.
void hookDepthCounter(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  TitleHookState& state = titleHookState();
  ++state.depth;
  ScopeExit leave([&] { --state.depth; });
  activeTitleProfile().depthFunction(rdram, ctx, runtime);
}

void hookWidthAnchor(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const TitleProfile& p = activeTitleProfile();
  const AnchorFrame frame{p.widthAnchorLo, p.widthAnchorHi, p.widthAnchorRegAtEntry, p.widthAnchorRegResumed,
                          p.widthAnchorFunction};
  const auto c = runAnchorRoutine(rdram, ctx, runtime, frame, [](u32 v0) { return v0 == 1; });
  if (!c) return;
  const auto z = readGuest<s32>(rdram, *c);
  if (!z) return;
  // For this one caller the position is only recorded, for anchorFor to use, and the guest's value
  // stays as it is; for others it is re-placed in guest memory.
  if (p.widthAnchorSpecialRa != 0 && gpr32(ctx, GPR_RA) == p.widthAnchorSpecialRa) {
    TitleHookState& state = titleHookState();
    // Keeps the anchor within 26 to 486, so an output of 10 is stored as 26.
    state.widthAnchor = static_cast<float>(std::clamp<s32>(*z, 26, 486));
    state.widthAnchorValid = 1;
    return;
  }
  const double w = guestScreenWidth(rdram);
  writeGuest<s32>(rdram, *c, static_cast<s32>(placeAroundCentre(*z, w, wideFactor(runtime))));
}

// Accepts any non-zero v0, unlike the width anchor, which wants exactly 1. It only records a
// position and does not rewrite the routine's output; a run that fails a check leaves the previous
// anchor in force.
void hookLeftAnchor(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const TitleProfile& p = activeTitleProfile();
  const AnchorFrame frame{p.leftAnchorLo, p.leftAnchorHi, p.leftAnchorRegAtEntry, p.leftAnchorRegResumed,
                          p.leftAnchorFunction};
  const auto c = runAnchorRoutine(rdram, ctx, runtime, frame, [](u32 v0) { return v0 != 0; });
  if (!c || p.leftAnchorSpecialRa == 0 || gpr32(ctx, GPR_RA) != p.leftAnchorSpecialRa) return;
  const auto z = readGuest<s32>(rdram, *c);
  if (!z) return;
  TitleHookState& state = titleHookState();
  state.leftAnchor = static_cast<float>(std::clamp<s32>(*z, 16, 496));
  state.leftAnchorValid = 1;
}
