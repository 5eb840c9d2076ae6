// What belongs to one title: the guest routines host hooks replace or wrap,
// and the offsets, registers and return addresses those hooks read. The
// runtime stays generic; a program installs its title's profile once during
// static initialisation (installTitleProfile), before main.
//
// Hooks are guest functions. The exact ones (soft-float, stick, IOP heap)
// never call the translated routine; the widescreen ones change guest state
// only while the display is wider than 4:3 and undo every scoped change,
// also when the wrapped routine is left by an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/memory/r5900_context.h"

namespace halx::iop {
struct SifRpcRequest;
struct SifRpcReply;
}  // namespace halx::iop

struct TitleProfile {
  const char* volumeName = nullptr;  // crash report's name; must outlive the process
  void (*initCallbacks[4])() = {};
  u32 screenWidthAddress = 0;  // guest float: the screen width
  u32 projectionHookPc = 0;
  GuestFunction projectionFunction = nullptr;
  u32 stickHookPc = 0;
  u32 iopHeapFreePc1 = 0, iopHeapFreePc2 = 0;
  u32 doubleAddPc = 0, doubleSubPc = 0, doubleToU64Pc = 0, floatToU64Pc = 0;
  u32 argScaleLo = 0, argScaleHi = 0;
  GuestFunction argScaleFunction = nullptr;
  u32 fieldScaleLo = 0, fieldScaleHi = 0;
  GuestFunction fieldScaleFunction = nullptr;
  u32 anchorScaleLo = 0, anchorScaleHi = 0;
  GuestFunction anchorScaleFunction = nullptr;
  s32 globalPointerGpOffset = 0;  // gp-relative pointer; +8 holds a pointer whose u16 at +12 is a frame width
  u32 callerRaStackOffset = 0;
  u32 tagCallerRa = 0;
  u32 tagStackOffsetAtEntry = 0, tagStackOffsetResumed = 0;
  u32 noScaleTag1 = 0, noScaleTag2 = 0;
  u32 ownAnchorCallerRa = 0;
  u32 ownAnchorAltCallerRa = 0;
  u32 ownAnchorStackTag = 0;
  u32 ownAnchorStackOffsetAtEntry = 0, ownAnchorStackOffsetResumed = 0;
  u32 widthAnchorLo = 0, widthAnchorHi = 0;
  GuestFunction widthAnchorFunction = nullptr;
  u32 leftAnchorLo = 0, leftAnchorHi = 0;
  GuestFunction leftAnchorFunction = nullptr;
  u32 leftAnchorRegAtEntry = 0, leftAnchorRegResumed = 0;
  u32 widthAnchorSpecialRa = 0;
  u32 widthTag1 = 0, widthTag2 = 0;
  u32 leftAnchorSpecialRa = 0;
  u32 leftTag[4] = {};
  u32 ownAnchorTag[3] = {};
  u32 plus25CallerRa = 0;
  u32 plus33Tag = 0;
  GuestFunction depthFunction = nullptr;
  u32 screenXHookPc = 0;
  GuestFunction screenXFunction = nullptr;
  u32 screenXFieldOffset = 0;  // s16 screen x in a0's record
  u32 argCopyF18Offset = 0, argCopyF16Offset = 0, argCopyF12Offset = 0, argCopyF14Offset = 0;
  u32 objectScaleOffset = 0, objectOffsetOffset = 0;
  u32 elementFlagsOffset = 0;
  u32 elementX0Offset = 0, elementX1Offset = 0, elementWidthOffset = 0;
  u32 elementCountOffset1 = 0, elementCountOffset2 = 0;
  u32 elementObjectOffset = 0;
  u32 elementPackedOffset = 0;
  u32 controllerObjectOffset = 0;
  u32 widthAnchorRegAtEntry = 0, widthAnchorRegResumed = 0;
  u32 anchorElementRegResumed = 0, anchorControllerRegResumed = 0;
  // Module whose overlay hooks the profile registers.
  const char* overlayModule = nullptr;
  // The title's answers to RPC calls no IOP side handled (title_rpc_answers.h); null: none.
  bool (*rpcAnswers)(u8* rdram, const halx::iop::SifRpcRequest& request, halx::iop::SifRpcReply& reply) = nullptr;
};

// The shipped title's profile: its values, with null routines (its
// translated modules are not in this tree, so the installer skips them).
const TitleProfile& realTitleProfile();

constexpr u32 kHookSlots = 8;
constexpr u32 kObjectSavedScaleOffset = 624;  // float an argument-scale run saves and the field scale restores

struct FieldScaleSlot {
  u32 active = 0;
  u32 object = 0, returnAddress = 0, stackPointer = 0;
  float savedObjectFloat = 0, savedF12 = 0;
};

struct ArgScaleSlot {
  u32 active = 0;
  u32 object = 0, returnAddress = 0, stackPointer = 0;
  float savedF12 = 0, savedF14 = 0, savedF16 = 0, savedF18 = 0;
  float savedExtra = 0;
  u32 extraValid = 0;
};

// Per thread (guest code runs on the game thread); all zero at thread start.
struct TitleHookState {
  s32 depth = 0;
  FieldScaleSlot fieldSlots[kHookSlots];
  ArgScaleSlot argSlots[kHookSlots];
  u8 leftAnchorValid = 0, widthAnchorValid = 0;
  float leftAnchor = 0, widthAnchor = 0;
  u8 anchorScaleReentry = 0;
};
TitleHookState& titleHookState();

// Runs the installer's eight steps; once, from static initialisation.
void installTitleProfile(const TitleProfile& profile);
// The installed profile (all zero before installation). Tests set it alone
// with setActiveTitleProfile, without registering anything.
const TitleProfile& activeTitleProfile();
void setActiveTitleProfile(const TitleProfile& profile);
// The installed profile's volume name, null when none named one.
const char* installedTitleVolumeName();

// The guest float at screenWidthAddress when finite and in [64, 4096]; else 512.
float guestScreenWidth(const u8* rdram);

// --- the title's save-state extension ---------------------------------------
constexpr const char* kOverlayLinkerExtension = "velquor.overlay_linker";
constexpr size_t kOverlayLinkerBlobV1 = 13;
constexpr size_t kOverlayLinkerBlobV2 = 18;
bool overlayLinkerIsDefault();
void overlayLinkerSave(std::vector<uint8_t>& out);
bool overlayLinkerLoad(const uint8_t* data, size_t length, size_t& offset);

// --- hooks --------------------------------------------------------------------
void hookDoubleAdd(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookDoubleSub(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookDoubleToU64(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookFloatToU64(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookIopHeapFree(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookStickToAngle(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookProjectionAspect(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookScreenX(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookDepthCounter(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookWidthAnchor(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookLeftAnchor(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookFieldScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookArgScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void hookAnchorScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
