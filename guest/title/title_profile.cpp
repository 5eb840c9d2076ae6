// The test title's own profile, installed before main by the programs built
// from it: its routines come from the generator's symbol header, so the
// addresses follow the code. Only routines the title has are named.
#include "runtime/dispatch/title_profile.h"
#include "velquor_test_title_decls.h"
#include "velquor_title_hud_decls.h"

extern "C" {
#include "guest/title/hud.h"
}

namespace {

namespace sym = translated_velquor_test_title::symbols;
namespace hud = translated_velquor_title_hud::symbols;

TitleProfile testTitleProfile() {
  TitleProfile p;
  p.stickHookPc = sym::title_stick_angle.pc;
  p.iopHeapFreePc1 = sym::title_iop_free.pc;
  p.projectionHookPc = sym::title_projection.pc;
  p.projectionFunction = sym::title_projection.function;
  p.screenWidthAddress = TITLE_HUD_SCREEN_WIDTH_ADDRESS;
  p.overlayModule = TITLE_HUD_NAME;
  p.depthFunction = hud::hud_layer.function;
  p.screenXHookPc = hud::hud_screen_x.pc;
  p.screenXFunction = hud::hud_screen_x.function;
  p.screenXFieldOffset = HUD_MARKER_X_OFFSET;
  p.fieldScaleLo = sym::title_field_bar.pc;
  p.fieldScaleHi = sym::title_field_bar.end;
  p.fieldScaleFunction = sym::title_field_bar.function;
  p.argCopyF14Offset = FIELD_COPY_LEFT;
  p.argCopyF18Offset = FIELD_COPY_WIDTH;
  p.doubleAddPc = sym::__adddf3.pc;
  p.doubleSubPc = sym::__subdf3.pc;
  p.doubleToU64Pc = sym::__fixunsdfdi.pc;
  p.floatToU64Pc = sym::__fixunssfdi.pc;
  return p;
}

const bool installed = (installTitleProfile(testTitleProfile()), true);

}  // namespace
