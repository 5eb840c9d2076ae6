#include "runtime/dispatch/title_hooks_test_support.h"

#include <string_view>

StandInLog& standInLog() {
  static StandInLog log;
  return log;
}

void standInRoutine(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  StandInLog& log = standInLog();
  ++log.calls;
  // Taken before onCall, which may change pc.
  log.lastPc = ctx->pc;
  if (log.onCall) log.onCall(rdram, ctx);
  // Stays set until the log is reset, and leaves pc without a return.
  if (log.throwNext) throw std::runtime_error("transfer");
  ctx->pc = log.suspendAt != 0 ? log.suspendAt : ctx->gpr[GPR_RA].w[0];
}

void standInArgScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  ++standInLog().argScaleCalls;
  standInRoutine(rdram, ctx, runtime);
}

TitleProfile standInProfile() {
  TitleProfile p = realTitleProfile();
  p.projectionFunction = standInRoutine;
  p.argScaleFunction = standInArgScale;
  p.fieldScaleFunction = standInRoutine;
  p.anchorScaleFunction = standInRoutine;
  p.widthAnchorFunction = standInRoutine;
  p.leftAnchorFunction = standInRoutine;
  p.depthFunction = standInRoutine;
  p.screenXFunction = standInRoutine;
  return p;
}

void TitleHookTest::SetUp() {
  rt = std::make_unique<PS2Runtime>();
  ASSERT_TRUE(rt->initialize(PS2_RAM_SIZE));
  profile = standInProfile();
  setActiveTitleProfile(profile);
  titleHookState() = {};
  standInLog() = {};
  ctx.reset();
  ctx.gpr[GPR_SP].d[0] = kStack;
  ctx.gpr[GPR_RA].d[0] = kCallerRa;
  // Without this guestScreenWidth would fall back to 512. It needs the RAM that initialize sets
  // up.
  putFloat(profile.screenWidthAddress, 640.0f);
  setWide(true);
}

void TitleHookTest::TearDown() {
  // Profile and log are shared by the whole process, so nothing may leak into the next test.
  setActiveTitleProfile(TitleProfile{});
  titleHookState() = {};
  standInLog() = {};
}

void TitleHookTest::setWide(bool wide) {
  rt->options().aspectMode = wide ? 2 : 0;
  rt->overlay().widescreenAllowed = 1;
  rt->options().hudAspect43 = 1;
}

size_t TitleHookTest::memoryHash() const {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(rt->rdram()), PS2_RAM_SIZE));
}
