// Anchor scaling of placed 2D elements: an element whose object carries
// argument copies inside the screen gets its arguments re-scaled once (a
// run of the argument-scale hook on a copy of the context); any other
// element, unless it spans the screen or is tagged to stay, is squeezed by
// k around an anchor for the routine's run and restored afterwards.
#include "runtime/dispatch/title_hook_support.h"
#include "runtime/guest_abi.h"

using namespace title_hooks;

namespace {

// A zero in the profile means unset and matches nothing, not even a value of 0 such as the tag of
// a caller that passes none.
bool matches(u32 value, u32 wanted) { return wanted != 0 && value == wanted; }

// An unreadable address gives 0, the same as a stored null, so pointer chains can be followed with
// a single zero test.
u32 wordOr0(const u8* rdram, u32 address) { return readGuest<u32>(rdram, address).value_or(0); }
float floatOr0(const u8* rdram, u32 address) { return readGuest<float>(rdram, address).value_or(0.0f); }

// What one hook call passes to its helpers. It is built only after the object was found, so
// element and object are non-zero.
struct AnchorCall {
  u8* rdram;
  R5900Context* ctx;
  PS2Runtime* runtime;
  const TitleProfile& p;
  float k;
  bool hudFlag;
  bool atEntry;
  u32 element, object;
  float width;  // guestScreenWidth
};

// Frame width the title keeps beside its global pointer, else the screen's.
float frameWidth(const AnchorCall& c) {
  const u32 gp = gpr32(c.ctx, GPR_GP);
  const u32 holder = wordOr0(c.rdram, gp + static_cast<u32>(c.p.globalPointerGpOffset) + 8);
  if (holder == 0) return c.width;
  const auto value = readGuest<u16>(c.rdram, holder + 12);
  // Widths outside 64 to 4096 are taken as not being a width, and the screen's is used.
  return value && *value >= 64 && *value <= 4096 ? *value : c.width;
}

// Re-runs the argument scaling on a copy of the context when the object's
// x scale does not yet agree with its arguments.
void rescaleArguments(const AnchorCall& c) {
  const u32 f = c.object;
  const TitleProfile& p = c.p;
  // Eight argument copies, then the x scale at index 8 and a value at index 9 that must be about
  // zero.
  const u32 at[10] = {f + p.argCopyF18Offset, f + 0x234, f + p.argCopyF16Offset, f + 0x23C, f + p.argCopyF12Offset,
                      f + 0x244, f + p.argCopyF14Offset, f + 0x24C, f + p.objectScaleOffset, f + 620};
  float v[10];
  for (int i = 0; i < 10; ++i) {
    const auto read = readFinite(c.rdram, at[i]);
    // One unreadable or non-finite value ends the attempt before anything has been changed.
    if (!read) return;
    v[i] = *read;
  }
  const float l = v[0], h = v[6], b = v[8], dz = v[9];
  if (std::fabs(l) < 0.0001f || !(h > 4.0f) || std::fabs(dz) > 0.0001f) return;
  const float scale = c.hudFlag && c.k > 0.1f && c.k < 0.999f ? c.k : 1.0f;
  const u32 sp = gpr32(c.ctx, GPR_SP);
  // The expected x scale is scale * frame width * 16 / screen width * l. With both widths 640, l =
  // 1 and k = 0.75 that is 12, so a stored 16 triggers the run and a stored 12 does not. The
  // negated comparison also stops on NaN, and the stack check keeps the lowered pointer below from
  // wrapping.
  if (!(std::fabs(b - scale * (frameWidth(c) * 16.0f / c.width * l)) > 0.05f) || sp < 0x1000) return;

  TitleHookState& state = titleHookState();
  // Makes a nested hookAnchorScale skip this step, which could otherwise recurse. The guard clears
  // it on an exception too.
  state.anchorScaleReentry = 1;
  ScopeExit clear([&] { state.anchorScaleReentry = 0; });
  // Register changes stay in the copy, but the run writes to the real guest memory, which is how
  // the object gets its new scale.
  R5900Context copy = *c.ctx;
  copy.pc = p.argScaleLo;
  copy.inDelaySlot = 0;
  copy.delaySlotBranchPc = 0;
  copy.gpr[GPR_A0].d[0] = f;
  copy.gpr[GPR_A0].d[1] = 0;
  // Works 256 bytes below the caller's stack pointer, aligned down to 16: 0x1FF8 becomes 0x1EF0.
  copy.gpr[GPR_SP].d[0] = (sp - 256) & ~0xFu;
  copy.gpr[GPR_RA].d[0] = 0xFFFFFFFCu;
  const int order[8] = {4, 5, 6, 7, 2, 3, 0, 1};  // f12..f19 from the copies at +0x240.. +0x234
  for (int i = 0; i < 8; ++i) copy.fpr[12 + i] = v[order[i]];
  // The copy is dropped afterwards: a slot it left open (the run did not
  // come back, or threw) could never close and would block save states.
  const u32 copySp = copy.gpr[GPR_SP].w[0];
  // Uses the stack pointer saved before the run, because the run may change the copy's own and the
  // slots are identified by return address and stack pointer.
  ScopeExit closeSlots([&] { closeArgScaleSlots(c.rdram, 0xFFFFFFFCu, copySp); });
  hookArgScale(c.rdram, &copy, c.runtime);
}

// The routine's caller and the tag it passed.
struct Caller {
  u32 ra, tag;
};

// At entry the return address is still in its register; on a resumed run it is read from the stack
// frame, and the tag has a different offset too. The tag is read only for the one caller known to
// pass it.
Caller callerOf(const AnchorCall& c) {
  const u32 sp = gpr32(c.ctx, GPR_SP);
  const u32 r = c.atEntry ? gpr32(c.ctx, GPR_RA) : wordOr0(c.rdram, sp + c.p.callerRaStackOffset);
  const u32 tagOffset = c.atEntry ? c.p.tagStackOffsetAtEntry : c.p.tagStackOffsetResumed;
  return {r, matches(r, c.p.tagCallerRa) ? wordOr0(c.rdram, sp + tagOffset) : 0};
}

// Spanning allows 4 units of slack per edge: on a 640 screen, start at most 4, width and right end
// at least 636. A spanning element stays unscaled if flag bit 0 is clear, both packed fields are
// at most 4, or both counts are at most 32.
bool staysFullWidth(const AnchorCall& c, float x0, float x1, float width) {
  const float start = x0 + x1;
  const float w = c.width;
  if (!std::isfinite(start) || !std::isfinite(width) || width < w - 4 || start > 4 || start + width < w - 4)
    return false;
  if ((wordOr0(c.rdram, c.element + c.p.elementFlagsOffset) & 1) == 0) return true;
  // The second 4-bit field covers bits 30 to 33 and so crosses the word boundary, hence the joined
  // 64-bit value.
  const u64 packed = wordOr0(c.rdram, c.element + c.p.elementPackedOffset) |
                     (u64{wordOr0(c.rdram, c.element + c.p.elementPackedOffset + 4)} << 32);
  if (((packed >> 26) & 0xF) <= 4 && ((packed >> 30) & 0xF) <= 4) return true;
  // Read as optionals so that an unreadable count does not pass as 0.
  const auto n1 = readGuest<u32>(c.rdram, c.element + c.p.elementCountOffset1);
  const auto n2 = readGuest<u32>(c.rdram, c.element + c.p.elementCountOffset2);
  return n1 && n2 && *n1 <= 32 && *n2 <= 32;
}

// The first match wins, so the order matters: anchors recorded by the width and left hooks, then
// rules based on x1, then the screen centre. A tag whose recorded anchor is not yet valid falls
// through to the later rules.
float anchorFor(const AnchorCall& c, const Caller& who, float x1) {
  const TitleProfile& p = c.p;
  const TitleHookState& state = titleHookState();
  if (state.widthAnchorValid && (matches(who.tag, p.widthTag1) || matches(who.tag, p.widthTag2))) return state.widthAnchor;
  for (u32 tag : p.leftTag) {
    if (state.leftAnchorValid && matches(who.tag, tag)) return state.leftAnchor;
  }
  if (!std::isfinite(x1)) return c.width * 0.5f;
  if (matches(who.ra, p.plus25CallerRa)) return x1 + 25.0f;
  if (matches(who.tag, p.plus33Tag)) return x1 + 33.0f;
  for (u32 tag : p.ownAnchorTag) {
    if (matches(who.tag, tag)) return x1;
  }
  const u32 sp = gpr32(c.ctx, GPR_SP);
  const u32 stackWord =
      wordOr0(c.rdram, sp + (c.atEntry ? p.ownAnchorStackOffsetAtEntry : p.ownAnchorStackOffsetResumed));
  // A depth of 1 or more means the routine wrapped by hookDepthCounter is running.
  if (state.depth >= 1 || matches(who.ra, p.ownAnchorCallerRa) ||
      (matches(who.ra, p.ownAnchorAltCallerRa) && stackWord == p.ownAnchorStackTag))
    return x1;
  return c.width * 0.5f;
}

void runScaledAroundAnchor(const AnchorCall& c) {
  const TitleProfile& p = c.p;
  const GuestFunction run = p.anchorScaleFunction;
  const Caller who = callerOf(c);
  const float x0 = floatOr0(c.rdram, c.element + p.elementX0Offset);
  const float x1 = floatOr0(c.rdram, c.element + p.elementX1Offset);
  const float width = floatOr0(c.rdram, c.element + p.elementWidthOffset);
  const u32 scaleAt = c.object + p.objectScaleOffset, offsetAt = c.object + p.objectOffsetOffset;
  const auto s = readFinite(c.rdram, scaleAt);
  const auto o = readFinite(c.rdram, offsetAt);
  if (matches(who.tag, p.noScaleTag1) || matches(who.tag, p.noScaleTag2) || staysFullWidth(c, x0, x1, width) || !s ||
      !o) {
    run(c.rdram, c.ctx, c.runtime);
    return;
  }
  const float anchor = anchorFor(c, who, x1);
  writeGuest<float>(c.rdram, scaleAt, *s * c.k);
  // Keeps anchor * scale + offset unchanged. With anchor 320, scale 1, offset 0 and k = 0.75, the
  // offset becomes 80: 320 stays at 320, while 640 moves to 560.
  writeGuest<float>(c.rdram, offsetAt, *o + anchor * *s * (1.0f - c.k));
  // Without the restore, the next call would squeeze values that are already squeezed.
  ScopeExit restore([&] {
    writeGuest<float>(c.rdram, scaleAt, *s);
    writeGuest<float>(c.rdram, offsetAt, *o);
  });
  run(c.rdram, c.ctx, c.runtime);
}

u32 controllerOf(const u8* rdram, const R5900Context* ctx, const TitleProfile& p, bool atEntry, u32 element) {
  // The argument registers may have been reused by the time a run resumes, so the profile names
  // the register to read then.
  if (!atEntry) return gpr32(ctx, p.anchorControllerRegResumed);
  const u32 e = wordOr0(rdram, element + p.elementObjectOffset);
  return e != 0 ? e : wordOr0(rdram, gpr32(ctx, GPR_GP) + static_cast<u32>(p.globalPointerGpOffset));
}

}  // namespace

void hookAnchorScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const TitleProfile& p = activeTitleProfile();
  // Any other pc is treated as a resumed run, which finds its values in different registers and
  // stack slots.
  const bool atEntry = ctx->pc == p.anchorScaleLo;
  const u32 d = atEntry ? gpr32(ctx, GPR_A0) : gpr32(ctx, p.anchorElementRegResumed);
  const u32 e = d != 0 ? controllerOf(rdram, ctx, p, atEntry, d) : 0;
  const u32 f = e != 0 ? wordOr0(rdram, e + p.controllerObjectOffset) : 0;
  if (f == 0) {
    p.anchorScaleFunction(rdram, ctx, runtime);
    return;
  }
  // Without a runtime the HUD flag is true, but the factor is 1, so the squeeze below still does
  // not happen.
  const AnchorCall call{rdram, ctx, runtime, p, wideFactor(runtime), runtime ? hudKeptAt43(runtime) : true,
                        atEntry, d, f, guestScreenWidth(rdram)};
  const auto h = readGuest<float>(rdram, f + p.argCopyF14Offset);
  // Strictly inside the screen: on a 640 screen, above 4 and below 636. Such elements are
  // corrected through their arguments, so they must not be squeezed around an anchor as well.
  if (h && std::isfinite(*h) && *h > 4.0f && *h < call.width - 4.0f) {
    if (atEntry && !titleHookState().anchorScaleReentry && p.argScaleFunction && p.argScaleLo != 0)
      rescaleArguments(call);
    p.anchorScaleFunction(rdram, ctx, runtime);
    return;
  }
  if (call.hudFlag && call.k > 0.1f && call.k < 0.999f) {
    runScaledAroundAnchor(call);
    return;
  }
  p.anchorScaleFunction(rdram, ctx, runtime);
}
