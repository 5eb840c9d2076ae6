// The test title's own profile, installed before main by the programs built
// from it: its routines come from the generator's symbol header, so the
// addresses follow the code. Only routines the title has are named.
#include "runtime/dispatch/title_profile.h"
#include "velquor_test_title_decls.h"

namespace {

namespace sym = translated_velquor_test_title::symbols;

TitleProfile testTitleProfile() {
  TitleProfile p;
  p.projectionHookPc = sym::title_projection.pc;
  p.projectionFunction = sym::title_projection.function;
  p.doubleAddPc = sym::__adddf3.pc;
  p.doubleSubPc = sym::__subdf3.pc;
  p.doubleToU64Pc = sym::__fixunsdfdi.pc;
  p.floatToU64Pc = sym::__fixunssfdi.pc;
  return p;
}

const bool installed = (installTitleProfile(testTitleProfile()), true);

}  // namespace
