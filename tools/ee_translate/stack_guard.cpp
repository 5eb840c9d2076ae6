// Stack guards: in the main body of a function with entry facts, a loop
// that addresses off the stack pointer tests it once at its header. The
// test is a plain-base fact of the labels inside the loop, so resumes there
// test it too: on every way into the loop the host compiler knows the
// pointer is a plain base, and where the loop leaves it alone, it drops the
// tests of the accesses off it. A pointer that is no plain base (a stack in
// the scratchpad) runs the wide body, untested.
#include "tools/ee_translate/emitter_internal.h"

#include <algorithm>

namespace ee_translate::emit {

namespace {

constexpr unsigned kSp = 29;

bool readsSp(const Insn& i) { return i.rs == kSp || (i.fmt() == Fmt::RdRsRt && i.rt == kSp); }
bool branchOrJump(const Insn& b) {
  return b.flow() == Flow::Branch || b.flow() == Flow::BranchLikely || b.flow() == Flow::Jump;
}

}  // namespace

std::set<uint32_t> stackGuardHeaders(uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& labels) {
  const uint32_t end = start + 4 * static_cast<uint32_t>(code.size());
  const auto at = [&](uint32_t pc) -> const Insn& { return code[(pc - start) / 4]; };
  std::set<uint32_t> headers;
  for (uint32_t pc = start; pc < end; pc += 4) {
    const Insn& b = at(pc);
    if (!branchOrJump(b)) continue;
    // The loop's words as laid out: from the target through the branch's
    // delay slot. Code placed outside them, or a loop that moves sp, only
    // makes a test useless, never wrong.
    const uint32_t t = b.target(), last = std::min(pc + 8, end);
    if (t > pc || t < start || !labels.count(t)) continue;
    for (uint32_t a = t; a < last; a += 4)
      if (readsSp(at(a))) {
        headers.insert(t);
        break;
      }
  }
  return headers;
}

std::set<uint32_t> stackGuardHeaders(const Ctx& c) {
  return stackGuardHeaders(c.f.start, c.code, c.f.labels);
}

}  // namespace ee_translate::emit
