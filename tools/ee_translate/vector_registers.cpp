// General registers and VU0 registers held whole in host vector locals. A register that a
// 128-bit operation (MMI, LQ, SQ, QMFC2, QMTC2) touches anywhere in the
// function keeps all 128 bits in qN, of type __m128i, beside gN, which
// stays its low 64 bits for the integer renderings. 128-bit writes set
// both; an integer write to gN is merged into qN after its instruction, so
// qN is always the whole register and the spill stores it alone. VU0
// registers and the accumulator live in __m128 locals vfN and vacc: only
// COP2 renderings touch them, so they are declared as they are used.
#include "tools/ee_translate/emitter_internal.h"
#include "tools/ee_translate/entry_facts.h"

namespace ee_translate::emit {

std::string vecr(unsigned n) {
  const uint64_t bit = uint64_t{1} << n;
  if (cur->probing) cur->vecWanted |= bit;
  if (!n || !(cur->vecRegs & bit)) return {};
  (void)u64r(n);  // gN is declared and reloaded beside qN
  return "q" + std::to_string(n);
}
std::string vecw(unsigned n) {
  const std::string q = vecr(n);
  if (!q.empty()) cur->vecSet |= uint64_t{1} << n;
  return q;
}

// The registers are found by rendering every instruction once in a
// scratch state that only records which registers ask for 128 bits. Link
// registers stay scalar: their write sits inside a branch's rendering,
// where no merge could follow it.
uint64_t planVectorRegisters(const Ctx& c) {
  Ctx probe{c.elf, c.mod, c.f, c.opt, {}};
  probe.lanes = c.lanes;
  probe.probing = true;
  Ctx* const saved = cur;
  cur = &probe;
  uint64_t links = 0;
  for (const Insn& i : c.code) {
    if (i.hasDelaySlot()) {
      links |= gprWrites(i);
      continue;
    }
    if (i.op == Op::LQ || i.op == Op::SQ) probe.vecWanted |= uint64_t{1} << i.rt;
    else if (i.flow() == Flow::None) probeExt(probe, i);
  }
  cur = saved;
  return probe.vecWanted & ~links & 0xFFFFFFFEu;
}

std::string vfr(unsigned n) {
  cur->vfUsed |= uint64_t{1} << n;
  return n == 32 ? "vacc" : "vf" + std::to_string(n);
}
std::string vfw(unsigned n) {
  cur->vfWritten |= uint64_t{1} << n;
  return vfr(n);
}

// QFSRV loops set SA once: in a local it stays in a host register, and the
// funnel's shift counts leave the loop.
std::string shiftAmount() {
  cur->saUsed = true;
  return "vq_sa";
}
std::string shiftAmountDest() {
  cur->saWritten = true;
  return shiftAmount();
}

void syncVectors(Ctx& c) {
  const uint64_t stale = c.written & c.vecRegs & ~c.vecSet & 0xFFFFFFFFu;
  for (unsigned n = 1; n < 32; ++n)
    if (stale & (uint64_t{1} << n)) c.ln("q%u = mmi::v::withLow(q%u, g%u);", n, n, n);
}

void vectorLocals(const Ctx& c, std::string& locals, std::string& spill, std::string& reload,
                  std::string& vu0Call) {
  for (unsigned n = 1; n < 32; ++n) {
    const uint64_t bit = uint64_t{1} << n;
    if (!(c.vecRegs & bit) || !(c.used & bit)) continue;
    const std::string q = "q" + std::to_string(n), slot = "ctx->gpr[" + std::to_string(n) + "]";
    locals += "  __m128i " + q + " = mmi::v::load(" + slot + ");\n";
    reload += " " + q + " = mmi::v::load(" + slot + ");";
    if (c.written & bit) spill += " mmi::v::store(" + slot + ", " + q + ");";
  }
  if (c.saUsed) {
    locals += "  u32 vq_sa = ctx->sa;\n";
    reload += " vq_sa = ctx->sa;";
    if (c.saWritten) spill += " ctx->sa = vq_sa;";
  }
  std::string vuSpill, vuReload;
  for (unsigned n = 0; n <= 32; ++n) {
    const uint64_t bit = uint64_t{1} << n;
    if (!(c.vfUsed & bit)) continue;
    const std::string x = n == 32 ? "vacc" : "vf" + std::to_string(n);
    const std::string slot = n == 32 ? "ctx->vuAcc" : "ctx->vf[" + std::to_string(n) + "]";
    locals += "  __m128 " + x + " = vu0::v::load(" + slot + ");\n";
    vuReload += " " + x + " = vu0::v::load(" + slot + ");";
    if (c.vfWritten & bit) vuSpill += " vu0::v::store(" + slot + ", " + x + ");";
  }
  spill += vuSpill;
  reload += vuReload;
  // A microprogram reads and writes only the unit's registers in the
  // context (VF, ACC, VI, Q, P, I, R, the flags) and its own memories; it
  // charges no cycles and enters no handler that reads the EE's. So only the
  // VF and ACC locals cross its call through the context.
  vu0Call = "#define VQ_SPILL_VU0() do {" + vuSpill + " } while (0)\n#define VQ_RELOAD_VU0() do {" + vuReload +
            " } while (0)\n";
}

std::string hostIsaPrefix(const Ctx& c) {
  const bool vectors = (c.vecRegs & c.used) || c.vfUsed || c.fused || !c.lanes.groups.empty();
  return vectors ? "VQ_HOST_CLONES " : "";
}

}  // namespace ee_translate::emit
