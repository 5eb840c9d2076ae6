// Field and argument scaling: at a routine's entry the hook saves what it
// changes in a slot keyed by the object and its caller's frame; the slot
// closes when the routine has returned to that caller (same return address
// and stack pointer), which may be a later run after the scheduler suspended
// and resumed the routine.
#include "runtime/dispatch/title_hook_support.h"
#include "runtime/guest_abi.h"

using namespace title_hooks;

namespace {

// The slot already holding the object, else the first inactive one; null
// when all are busy with other objects.
template <typename Slot>
Slot* slotFor(Slot (&slots)[kHookSlots], u32 object) {
  for (Slot& s : slots) {
    if (s.active && s.object == object) return &s;
  }
  for (Slot& s : slots) {
    if (!s.active) return &s;
  }
  return nullptr;
}

template <typename Slot, typename Complete>
void completeReturnedSlots(Slot (&slots)[kHookSlots], const R5900Context* ctx, Complete complete) {
  const u32 sp = gpr32(ctx, GPR_SP);
  for (Slot& s : slots) {
    if (!s.active || s.returnAddress != ctx->pc || s.stackPointer != sp) continue;
    complete(s);
    s = {};
  }
}

bool insideScreen(float x, float w) { return x > 4.0f && x < w - 4.0f; }

// Opens a field-scale slot and applies the scale; false leaves all unchanged.
bool beginFieldScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, const TitleProfile& p, float k) {
  const u32 d = gpr32(ctx, GPR_A0);
  if (d == 0) return false;
  const auto a = readFinite(rdram, d + p.argCopyF14Offset);
  const auto g = readFinite(rdram, d + p.argCopyF18Offset);
  const float f = ctx->fpr[12];
  if (!a || !g || !std::isfinite(f) || !insideScreen(*a, guestScreenWidth(rdram))) return false;
  FieldScaleSlot* slot = slotFor(titleHookState().fieldSlots, d);
  if (!slot) return false;
  *slot = {1, d, gpr32(ctx, GPR_RA), gpr32(ctx, GPR_SP), *g, f};
  writeGuest<float>(rdram, d + p.argCopyF18Offset, *g * k);
  ctx->fpr[12] = f * k;
  return true;
}

bool beginArgScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, const TitleProfile& p, float k) {
  const u32 d = gpr32(ctx, GPR_A0);
  const float e = ctx->fpr[12], f = ctx->fpr[14], g = ctx->fpr[16], h = ctx->fpr[18];
  const float w = guestScreenWidth(rdram);
  if (d == 0 || !std::isfinite(e) || !std::isfinite(f) || !std::isfinite(g) || !std::isfinite(h) || !insideScreen(f, w))
    return false;
  ArgScaleSlot* slot = slotFor(titleHookState().argSlots, d);
  if (!slot) return false;
  const auto m = readFinite(rdram, d + kObjectSavedScaleOffset);
  const bool mValid = m && *m != 0.0f;
  *slot = {1, d, gpr32(ctx, GPR_RA), gpr32(ctx, GPR_SP), e, f, g, h, mValid ? *m : 0.0f, mValid ? 1u : 0u};
  if (mValid) writeGuest<float>(rdram, d + kObjectSavedScaleOffset, *m * k);
  ctx->fpr[14] = f * k;
  ctx->fpr[18] = h * k;
  ctx->fpr[16] = g * k;
  ctx->fpr[12] = k * (e - w / 2) + w / 2;
  return true;
}

// Opens a slot at the routine's entry (when the HUD is being corrected),
// runs the routine, then closes the slots whose caller it returned to.
template <typename Slot, typename Begin, typename Restore>
void runSlotted(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 entryPc, GuestFunction routine,
                Slot (&slots)[kHookSlots], Begin begin, Restore restore) {
  const float k = wideFactor(runtime);
  if (ctx->pc == entryPc && hudKeptAt43(runtime) && widescreenActive(runtime, k)) begin(k);
  routine(rdram, ctx, runtime);
  if (rdram) completeReturnedSlots(slots, ctx, restore);
}

void restoreArgScale(u8* rdram, const TitleProfile& p, const ArgScaleSlot& s) {
  writeGuest<float>(rdram, s.object + p.argCopyF12Offset, s.savedF12);
  writeGuest<float>(rdram, s.object + p.argCopyF14Offset, s.savedF14);
  writeGuest<float>(rdram, s.object + p.argCopyF16Offset, s.savedF16);
  writeGuest<float>(rdram, s.object + p.argCopyF18Offset, s.savedF18);
  if (s.extraValid) writeGuest<float>(rdram, s.object + kObjectSavedScaleOffset, s.savedExtra);
}

}  // namespace

void hookFieldScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const TitleProfile& p = activeTitleProfile();
  runSlotted(
      rdram, ctx, runtime, p.fieldScaleLo, p.fieldScaleFunction, titleHookState().fieldSlots,
      [&](float k) { beginFieldScale(rdram, ctx, runtime, p, k); },
      [&](const FieldScaleSlot& s) {
        writeGuest<float>(rdram, s.object + p.argCopyF18Offset, s.savedObjectFloat);
        writeGuest<float>(rdram, s.object + kObjectSavedScaleOffset, s.savedF12);
      });
}

void hookArgScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const TitleProfile& p = activeTitleProfile();
  runSlotted(
      rdram, ctx, runtime, p.argScaleLo, p.argScaleFunction, titleHookState().argSlots,
      [&](float k) { beginArgScale(rdram, ctx, runtime, p, k); },
      [&](const ArgScaleSlot& s) { restoreArgScale(rdram, p, s); });
}

void title_hooks::closeArgScaleSlots(u8* rdram, u32 returnAddress, u32 stackPointer) {
  for (ArgScaleSlot& s : titleHookState().argSlots) {
    if (!s.active || s.returnAddress != returnAddress || s.stackPointer != stackPointer) continue;
    if (rdram) restoreArgScale(rdram, activeTitleProfile(), s);
    s = {};
  }
}
