#include "tools/ee_translate/vu0_runs.h"

#include <algorithm>
#include <array>
#include <optional>

#include "tools/ee_translate/r5900_ext_decoder.h"

namespace ee_translate {
namespace {

constexpr unsigned kAcc = 32;

// A lane's value: zero, or a nonzero magnitude in [2^lo, 2^hi] that is a
// multiple of 2^g. Unknown: nothing proven.
struct Bound {
  bool known = false;
  bool nonzero = false;
  int lo = 0, g = 0, hi = 0;
};

Bound zero() { return {true, false}; }
// A value that passed the window test: its exponent at least Low (so a
// multiple of its ulp, 2^(Low-150)) and below High + 1.
Bound windowed() {
  const int low = static_cast<int>(kVu0WindowLow), high = static_cast<int>(kVu0WindowHigh);
  return {true, true, low - 127, low - 150, high - 126};
}
// Zero or normal: exponent 1..254 for every nonzero value. Rounding keeps
// a value inside powers of two that bound it, as long as those are normal.
bool zeroOrNormal(const Bound& b) { return b.known && (!b.nonzero || (b.lo >= -126 && b.hi <= 127)); }
Bound proven(const Bound& b) { return zeroOrNormal(b) ? b : Bound{}; }

// A product of multiples of 2^ga and 2^gb is one of 2^(ga+gb); rounded, it
// is also a multiple of its own ulp, at least 2^(lo-23).
Bound product(const Bound& a, const Bound& b) {
  if (!a.known || !b.known) return {};
  if (!a.nonzero || !b.nonzero) return zero();
  Bound r{true, true, a.lo + b.lo, 0, a.hi + b.hi};
  r.g = std::max(a.g + b.g, r.lo - 23);
  return proven(r);
}
// A sum or difference keeps the coarser grid of its operands; cancellation
// can bring it down to that grid's step.
Bound sum(const Bound& a, const Bound& b) {
  if (!a.known || !b.known) return {};
  if (!a.nonzero) return b;
  if (!b.nonzero) return a;
  const int g = std::min(a.g, b.g);
  return proven({true, true, g, g, std::max(a.hi, b.hi) + 1});
}

struct Shape {
  Op op;
  bool product;  // a product (VMUL) or one added to the accumulator (VMADD)
  bool sum;
  bool toAcc;
};
constexpr Shape kShapes[] = {
    {Op::VADD, false, true, false},  {Op::VSUB, false, true, false},  {Op::VMUL, true, false, false},
    {Op::VADDA, false, true, true},  {Op::VSUBA, false, true, true},  {Op::VMULA, true, false, true},
    {Op::VMADD, true, true, false},  {Op::VMSUB, true, true, false},  {Op::VMADDA, true, true, true},
    {Op::VMSUBA, true, true, true},
};
const Shape* shapeOf(const Insn& i) {
  for (const Shape& s : kShapes)
    if (s.op == i.op) {
      const VuOperand k = vuForm(i).kind;
      return k == VuOperand::Plain || k == VuOperand::Broadcast ? &s : nullptr;
    }
  return nullptr;
}
bool member(const Insn& i) { return shapeOf(i) || i.op == Op::VNOP || i.op == Op::VWAITQ; }
bool lane(unsigned field, unsigned k) { return (field & (8u >> k)) != 0; }

// Lane bounds through one run, the run's inputs recorded as they are read.
class RunBounds {
 public:
  RunBounds() {
    for (auto& r : written_) r.fill(false);
  }
  // Bounds the member and writes its lanes; true when every written lane
  // (and its product) is proven.
  bool step(const Insn& i) {
    const Shape* s = shapeOf(i);
    if (!s) return true;
    const unsigned field = vuField(i), dest = s->toAcc ? kAcc : vuFd(i);
    const VuForm form = vuForm(i);
    bool all = true;
    std::array<std::optional<Bound>, 4> out;
    for (unsigned k = 0; k < 4; ++k) {
      if (!lane(field, k)) continue;
      const Bound a = read(vuFs(i), k);
      const Bound b = read(vuFt(i), form.kind == VuOperand::Broadcast ? static_cast<unsigned>(form.lane) : k);
      Bound r = s->product ? product(a, b) : sum(a, b);
      if (s->product && s->sum) r = r.known ? sum(read(kAcc, k), r) : Bound{};
      all = all && r.known;
      out[k] = r;
    }
    if (dest == 0) return all;  // VF0 keeps its constants
    for (unsigned k = 0; k < 4; ++k)
      if (out[k]) bounds_[dest][k] = *out[k], written_[dest][k] = true;
    return all;
  }
  const std::vector<Vu0RunInput>& inputs() const { return inputs_; }

 private:
  Bound read(unsigned reg, unsigned k) {
    if (written_[reg][k]) return bounds_[reg][k];
    auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const Vu0RunInput& in) { return in.reg == reg; });
    if (it == inputs_.end()) it = inputs_.insert(inputs_.end(), Vu0RunInput{reg, 0});
    it->lanes |= 1u << k;
    return windowed();
  }
  std::array<std::array<Bound, 4>, 33> bounds_{};
  std::array<std::array<bool, 4>, 33> written_{};
  std::vector<Vu0RunInput> inputs_;
};

// A run pays when the result tests it spares (about 7 host instructions a
// lane rule, 11 a multiply-add's two) cost more than its input test (4 a
// register, 1 more for a lane mask, 7 for the verdict).
void plan(const std::vector<Insn>& ops, Vu0RunPlan& out) {
  RunBounds bounds;
  Vu0Run run;
  size_t spared = 0;
  for (const Insn& i : ops) {
    const bool ok = bounds.step(i);
    run.proven.push_back(ok);
    const Shape* s = shapeOf(i);
    if (ok && s && vuField(i)) spared += s->product && s->sum ? 11 : 7;
  }
  run.inputs = bounds.inputs();
  size_t cost = 7;
  for (const Vu0RunInput& in : run.inputs) cost += in.lanes == 15 ? 4 : 5;
  if (cost >= spared) return;
  run.ops = ops;
  for (size_t k = 1; k < ops.size(); ++k) out.rest.insert(ops[k].pc);
  out.runs.emplace(ops.front().pc, std::move(run));
}

}  // namespace

Vu0RunPlan planVu0Runs(const std::vector<Insn>& code, const std::set<uint32_t>& entries) {
  Vu0RunPlan out;
  std::vector<Insn> ops;
  auto flush = [&] {
    if (ops.size() > 1) plan(ops, out);
    ops.clear();
  };
  bool inSlot = false;
  for (const Insn& i : code) {
    const bool slot = inSlot;
    inSlot = i.hasDelaySlot();
    // A run may be entered at its first member only. It is emitted with its
    // first member, so that one must be arithmetic: VNOP and VWAITQ emit nothing.
    if (slot || !member(i) || entries.count(i.pc)) flush();
    if (!slot && member(i) && (shapeOf(i) || !ops.empty())) ops.push_back(i);
  }
  flush();
  return out;
}

}  // namespace ee_translate
