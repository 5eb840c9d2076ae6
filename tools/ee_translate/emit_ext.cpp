// The COP1, COP2 macro and MMI rows join the emitter table through these
// emit_<Op> wrappers: each renders its operation through an EmitSink over
// the generator's per-function state.
#include "tools/ee_translate/emit_sink.h"
#include "tools/ee_translate/emitter_internal.h"

namespace ee_translate::emit {

// The integer branches' rendering (emit_control.cpp).
void branch(Ctx& c, const Insn& i, const std::string& cond);

namespace {

// Adapts the renderers' EmitSink calls to one function's Ctx. It keeps a reference and no state of
// its own, so a fresh sink per instruction loses nothing: the marks it sets live in the Ctx.
class CtxSink final : public EmitSink {
 public:
  explicit CtxSink(Ctx& c) : c_(c) {}
  // The text travels as an argument to "%s", so a percent sign in rendered code is not read as a
  // format directive.
  void line(const std::string& text) override { c_.ln("%s", text.c_str()); }
  std::string gpr(unsigned n) override { return u64r(n); }
  std::string gprDest(unsigned n) override { return w(n); }
  std::string gprVector(unsigned n) override { return vecr(n); }
  std::string gprVectorDest(unsigned n) override { return vecw(n); }
  std::string shiftAmount() override { return emit::shiftAmount(); }
  std::string vf(unsigned n) override { return vfr(n); }
  std::string vfDest(unsigned n) override { return vfw(n); }
  std::string saveVu0Locals() override { return "VQ_SPILL_VU0();"; }
  std::string loadVu0Locals() override { return "VQ_RELOAD_VU0();"; }
  // Marks the pair used and written whichever way the caller needs it. k = 2 sets bit 34 in both
  // masks.
  std::string hiLo(unsigned k) override {
    c_.used |= uint64_t{1} << (32 + k);
    c_.written |= uint64_t{1} << (32 + k);
    return kPairLocal[k];
  }
  std::string fpr(unsigned n) override { return fr(n); }
  std::string fprDest(unsigned n) override { return fw(n); }
  std::string fpuAcc() override { return fr(32); }
  std::string fpuAccDest() override { return fw(32); }
  std::string fcr31() override {
    c_.fcr31Used = true;
    return "vq_fcr31";
  }
  // Goes through fcr31(), so a written control register also counts as used.
  std::string fcr31Dest() override {
    c_.fcr31Written = true;
    return fcr31();
  }
  void branch(const Insn& i, const std::string& condition) override { emit::branch(c_, i, condition); }
  std::string enterRuntime() override {
    return "ee_prelude::enterRuntime(ctx, " + hex(c_.pc) + ", " + hex(c_.branch) + ");";
  }
  // Renders nothing outside a delay slot, where c_.branch is 0.
  std::string leaveRuntime() override { return c_.branch ? "leaveDelaySlot(ctx);" : ""; }
  const FloatLanePlan& floatLanes() override { return c_.lanes; }
  std::string quadFunnel() override { return emit::quadFunnel(c_); }
  LaneForm laneForm() override { return emit::laneForm(c_); }
  const Vu0RunPlan& vu0Runs() override { return c_.vu0Runs; }

 private:
  Ctx& c_;
};

}  // namespace

// An operation without an extension row is skipped silently.
void probeExt(Ctx& c, const Insn& i) {
  if (ExtEmitFn fn = extEmitter(i.op)) {
    CtxSink sink(c);
    fn(sink, i);
  }
}

// The lookup is called without a null test: the list that makes these wrappers also makes
// extEmitter's cases.
#define XE(name, mn, fmt, flow)                  \
  void emit_##name(Ctx& c, const Insn& i) {      \
    CtxSink sink(c);                             \
    extEmitter(Op::name)(sink, i);               \
  }
#include "tools/ee_translate/r5900_ext_ops.def"
#undef XE

}  // namespace ee_translate::emit
