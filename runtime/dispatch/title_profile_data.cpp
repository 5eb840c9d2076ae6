// The shipped title's profile. Its translated modules are not in this tree,
// so every routine is null and the installer registers none of its hooks;
// the values stay the reference the hooks' tests run against.
#include "runtime/dispatch/title_profile.h"
#include "runtime/dispatch/title_rpc_answers.h"

namespace {

// Fields not set here keep their defaults, including the null routine pointers; standInProfile
// fills those in for the tests.
TitleProfile makeRealTitleProfile() {
  TitleProfile p;
  p.volumeName = "QUENDARO";
  p.screenWidthAddress = 0x2AECE8;
  p.projectionHookPc = 0x1021D0;
  p.stickHookPc = 0x102620;
  // Two guest addresses share one hook, hookIopHeapFree.
  p.iopHeapFreePc1 = 0x11EE40;
  p.iopHeapFreePc2 = 0x11EEB8;
  p.doubleAddPc = 0x128AF0;
  p.doubleSubPc = 0x128B48;
  p.doubleToU64Pc = 0x1282F0;
  p.floatToU64Pc = 0x128408;
  // The low bound doubles as the entry pc: hookArgScale opens a slot just when pc equals it.
  p.argScaleLo = 0x104DD0;
  p.argScaleHi = 0x1051F0;
  p.fieldScaleLo = 0x105420;
  p.fieldScaleHi = 0x105650;
  p.anchorScaleLo = 0x15A600;
  p.anchorScaleHi = 0x15B7F0;
  p.globalPointerGpOffset = -29080;
  p.callerRaStackOffset = 0x80;
  p.tagCallerRa = 0x15A5E4;
  p.tagStackOffsetAtEntry = 0;
  p.tagStackOffsetResumed = 0x90;
  p.noScaleTag1 = 0x51C36C;
  p.noScaleTag2 = 0x5B8624;
  p.ownAnchorCallerRa = 0x51952C;
  p.ownAnchorAltCallerRa = 0x15C594;
  p.ownAnchorStackTag = 0x51950C;
  // This pair and the tag pair above both grow by 0x90 between entry and resume.
  p.ownAnchorStackOffsetAtEntry = 0x10;
  p.ownAnchorStackOffsetResumed = 0xA0;
  p.widthAnchorLo = 0x518D90;
  p.widthAnchorHi = 0x518ED0;
  p.leftAnchorLo = 0x518C40;
  p.leftAnchorHi = 0x518D90;
  // The value arrives in a1, but a resumed run finds it in s4, which calls preserve.
  p.leftAnchorRegAtEntry = GPR_A1;
  p.leftAnchorRegResumed = 20;  // s4
  p.widthAnchorSpecialRa = 0x51F168;
  p.widthTag1 = 0x51F380;
  p.widthTag2 = 0x51F3E4;
  p.leftAnchorSpecialRa = 0x51D6A4;
  p.leftTag[0] = 0x51D7BC;
  p.leftTag[1] = 0x51D7F0;
  p.leftTag[2] = 0x51D824;
  p.leftTag[3] = 0x51D854;
  p.ownAnchorTag[0] = 0x51D974;
  p.ownAnchorTag[1] = 0x51DA38;
  p.ownAnchorTag[2] = 0x51DBD8;
  p.plus25CallerRa = 0x51F72C;
  p.plus33Tag = 0x51F7E0;
  p.screenXHookPc = 0x519AB0;
  p.screenXFieldOffset = 708;
  // Four floats 8 bytes apart, not in register order: f18, f16, f12, f14. restoreArgScale writes
  // all four, and the field scale uses the f18 and f14 copies.
  p.argCopyF18Offset = 0x230;
  p.argCopyF16Offset = 0x238;
  p.argCopyF12Offset = 0x240;
  p.argCopyF14Offset = 0x248;
  p.objectScaleOffset = 0x190;
  p.objectOffsetOffset = 0x1C0;
  p.elementFlagsOffset = 4;
  p.elementX0Offset = 0x34;
  p.elementX1Offset = 0x40;
  p.elementWidthOffset = 0x48;
  p.elementCountOffset1 = 0x50;
  p.elementCountOffset2 = 0x54;
  p.elementObjectOffset = 0xA8;
  p.elementPackedOffset = 0xB0;
  p.controllerObjectOffset = 0x2C;
  p.widthAnchorRegAtEntry = GPR_A1;
  p.widthAnchorRegResumed = GPR_S0;
  p.anchorElementRegResumed = 21;     // s5
  p.anchorControllerRegResumed = 19;  // s3
  // Must match the name in kTitleOverlays. The overlays share a load base, but of them just this
  // one reaches the 0x518000 addresses above.
  p.overlayModule = "gcmn.prg";
  p.rpcAnswers = answerShippedTitleRpc;
  return p;
}

}  // namespace

const TitleProfile& realTitleProfile() {
  // Built on first call, so code running during static initialisation gets a filled profile.
  static const TitleProfile profile = makeRealTitleProfile();
  return profile;
}
