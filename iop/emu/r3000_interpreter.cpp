// One R3000A instruction per step: the word decodes to its row
// (r3000_ops.def) and runs that row's handler; the Reserved row raises the
// reserved-instruction exception. Handlers record their register write,
// branch decision and delayed load in Exec; step() applies the load delay
// and control flow.
#include "iop/emu/r3000_interpreter.h"

#include <array>
#include <iterator>
#include <tuple>
#include <utility>

#include "iop/emu/iop_memory.h"
#include "iop/emu/r3000_ops.h"

namespace halx::iop {
namespace {

// Scratch state for a single step. Writes to gpr, hi and lo land in the context at once, while
// loads and branches are only noted here, so that step() can apply them in the right order after
// the handler returns.
struct Exec {
  IopCpuContext& c;
  IopMemory& m;
  uint32_t op;
  uint32_t pc;
  bool inDelaySlot;
  uint32_t written = 0;  // register this instruction wrote (0: none)
  bool taken = false;
  uint32_t target = 0;
  bool loads = false;
  uint32_t loadRegister = 0;
  uint32_t loadValue = 0;
  bool raised = false;

  uint32_t rs() const { return (op >> 21) & 31; }
  uint32_t rt() const { return (op >> 16) & 31; }
  uint32_t rd() const { return (op >> 11) & 31; }
  uint32_t sa() const { return (op >> 6) & 31; }
  // Sign-extends the low half: 0xFFFC becomes 0xFFFFFFFC, that is -4.
  uint32_t simm() const { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(op))); }
  uint32_t uimm() const { return op & 0xFFFF; }
  uint32_t vs() const { return c.gpr[rs()]; }
  uint32_t vt() const { return c.gpr[rt()]; }
  uint32_t address() const { return vs() + simm(); }

  // A write to register 0 is dropped and leaves written at 0, so it cannot cancel a pending load.
  void set(uint32_t reg, uint32_t value) {
    if (!reg) return;
    c.gpr[reg] = value;
    written = reg;
  }
  // Leaves gpr untouched; the value reaches the register at the end of the next step, which is
  // what makes the following instruction see the old one.
  void load(uint32_t reg, uint32_t value) {
    loads = true;
    loadRegister = reg;
    loadValue = value;
  }
  void branch(bool condition, uint32_t to) {
    taken = condition;
    target = condition ? to : 0;
  }
  // Offsets count words from the delay slot, not from the branch. At pc 0x1000 an offset of 2
  // gives 0x100C and an offset of -1 gives 0x1000, the branch itself.
  uint32_t relative() const { return pc + 4 + (simm() << 2); }
  // raiseException() already sets pc and drops the pending load and branch. The raised mark makes
  // step() return before its normal ending overwrites them.
  void trap(uint32_t code, std::optional<uint32_t> bad = std::nullopt) {
    R3000Interpreter::raiseException(c, code, pc, inDelaySlot, bad);
    raised = true;
  }
  // The value rt is about to hold: a pending load into it counts.
  uint32_t mergeBase() const {
    // Lets LWL and LWR run back to back: the second merges into the first one's result, which has
    // not reached gpr yet.
    return c.loadDelayPending && c.loadDelayRegister == rt() ? c.loadDelayValue : vt();
  }
};

using Handler = void (*)(Exec&);

// Callers add or subtract two 32-bit values in 64 bits, so the sum itself cannot overflow before
// this check.
bool overflows(int64_t v) { return v < INT32_MIN || v > INT32_MAX; }
int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

// The masked address decides whether the whole word lies in RAM, with p + 3 covering its last
// byte. Anything else goes to the bus with the address unmasked.
uint32_t loadWord(Exec& e, uint32_t a) {
  const uint32_t p = a & kIopAddressMask;
  return p + 3 < kIopRamBytes ? e.m.ramWord(p) : e.m.read32(a);
}

void storeWord(Exec& e, uint32_t a, uint32_t v) {
  const uint32_t p = a & kIopAddressMask;
  if (p + 3 < kIopRamBytes) e.m.storeRamWord(p, v);
  else e.m.write32(a, v);
}

void execReserved(Exec& e) { e.trap(kExcReserved); }

// SPECIAL
void execSll(Exec& e) { e.set(e.rd(), e.vt() << e.sa()); }
void execSrl(Exec& e) { e.set(e.rd(), e.vt() >> e.sa()); }
void execSra(Exec& e) { e.set(e.rd(), static_cast<uint32_t>(s32(e.vt()) >> e.sa())); }
// Just the low five bits of rs count, so 33 shifts by 1. Without the mask a shift of 32 or more
// would be undefined in C++.
void execSllv(Exec& e) { e.set(e.rd(), e.vt() << (e.vs() & 31)); }
void execSrlv(Exec& e) { e.set(e.rd(), e.vt() >> (e.vs() & 31)); }
void execSrav(Exec& e) { e.set(e.rd(), static_cast<uint32_t>(s32(e.vt()) >> (e.vs() & 31))); }
void execJr(Exec& e) { e.branch(true, e.vs()); }
void execJalr(Exec& e) {
  // An rd of 0 means the default link register, 31. The link is pc + 8 because the delay slot at
  // pc + 4 has run by the time the callee returns.
  const uint32_t link = e.rd() ? e.rd() : 31;
  e.set(link, e.pc + 8);
  e.branch(true, e.vs());
}
void execSyscall(Exec& e) { e.trap(kExcSyscall); }
void execBreak(Exec& e) { e.trap(kExcBreak); }
void execMfhi(Exec& e) { e.set(e.rd(), e.c.hi); }
void execMthi(Exec& e) { e.c.hi = e.vs(); }
void execMflo(Exec& e) { e.set(e.rd(), e.c.lo); }
void execMtlo(Exec& e) { e.c.lo = e.vs(); }
void execMult(Exec& e) {
  // Both operands are widened as signed first, so hi gets the true upper half: -1 times 1 gives hi
  // and lo of 0xFFFFFFFF, where MULTU would give hi 0.
  const int64_t p = static_cast<int64_t>(s32(e.vs())) * s32(e.vt());
  e.c.lo = static_cast<uint32_t>(p);
  e.c.hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
}
void execMultu(Exec& e) {
  const uint64_t p = static_cast<uint64_t>(e.vs()) * e.vt();
  e.c.lo = static_cast<uint32_t>(p);
  e.c.hi = static_cast<uint32_t>(p >> 32);
}
// Division does not trap. A zero divisor leaves the dividend in hi and 1 or 0xFFFFFFFF in lo,
// depending on its sign: -5 / 0 gives lo 1 and hi -5. INT32_MIN / -1 has its own case because the
// quotient does not fit and the C++ division would be undefined.
void execDiv(Exec& e) {
  const int32_t n = s32(e.vs()), d = s32(e.vt());
  if (d == 0) {
    e.c.lo = n < 0 ? 1 : 0xFFFFFFFF;
    e.c.hi = static_cast<uint32_t>(n);
  } else if (n == INT32_MIN && d == -1) {
    e.c.lo = 0x80000000;
    e.c.hi = 0;
  } else {
    e.c.lo = static_cast<uint32_t>(n / d);
    e.c.hi = static_cast<uint32_t>(n % d);
  }
}
void execDivu(Exec& e) {
  const uint32_t n = e.vs(), d = e.vt();
  e.c.lo = d ? n / d : 0xFFFFFFFF;
  e.c.hi = d ? n % d : n;
}
void execAdd(Exec& e) {
  const int64_t sum = static_cast<int64_t>(s32(e.vs())) + s32(e.vt());
  // Returns before set(), so rd keeps its old value when the add traps, as with 0x7FFFFFFF + 1.
  // The check runs even when rd is 0.
  if (overflows(sum)) return e.trap(kExcOverflow);
  e.set(e.rd(), static_cast<uint32_t>(sum));
}
void execAddu(Exec& e) { e.set(e.rd(), e.vs() + e.vt()); }
void execSub(Exec& e) {
  const int64_t diff = static_cast<int64_t>(s32(e.vs())) - s32(e.vt());
  if (overflows(diff)) return e.trap(kExcOverflow);
  e.set(e.rd(), static_cast<uint32_t>(diff));
}
void execSubu(Exec& e) { e.set(e.rd(), e.vs() - e.vt()); }
void execAnd(Exec& e) { e.set(e.rd(), e.vs() & e.vt()); }
void execOr(Exec& e) { e.set(e.rd(), e.vs() | e.vt()); }
void execXor(Exec& e) { e.set(e.rd(), e.vs() ^ e.vt()); }
void execNor(Exec& e) { e.set(e.rd(), ~(e.vs() | e.vt())); }
void execSlt(Exec& e) { e.set(e.rd(), s32(e.vs()) < s32(e.vt()) ? 1 : 0); }
void execSltu(Exec& e) { e.set(e.rd(), e.vs() < e.vt() ? 1 : 0); }

// REGIMM: the AL forms link before the test, taken or not.
void execBltz(Exec& e) { e.branch(s32(e.vs()) < 0, e.relative()); }
void execBgez(Exec& e) { e.branch(s32(e.vs()) >= 0, e.relative()); }
void execBltzal(Exec& e) {
  e.set(31, e.pc + 8);
  execBltz(e);
}
void execBgezal(Exec& e) {
  e.set(31, e.pc + 8);
  execBgez(e);
}

// Jumps, branches and immediates
uint32_t jumpTarget(const Exec& e) { return ((e.pc + 4) & 0xF0000000) | ((e.op & 0x3FFFFFF) << 2); }
void execJ(Exec& e) { e.branch(true, jumpTarget(e)); }
void execJal(Exec& e) {
  e.set(31, e.pc + 8);
  e.branch(true, jumpTarget(e));
}
void execBeq(Exec& e) { e.branch(e.vs() == e.vt(), e.relative()); }
void execBne(Exec& e) { e.branch(e.vs() != e.vt(), e.relative()); }
void execBlez(Exec& e) { e.branch(s32(e.vs()) <= 0, e.relative()); }
void execBgtz(Exec& e) { e.branch(s32(e.vs()) > 0, e.relative()); }
void execAddi(Exec& e) {
  const int64_t sum = static_cast<int64_t>(s32(e.vs())) + s32(e.simm());
  if (overflows(sum)) return e.trap(kExcOverflow);
  e.set(e.rt(), static_cast<uint32_t>(sum));
}
void execAddiu(Exec& e) { e.set(e.rt(), e.vs() + e.simm()); }
void execSlti(Exec& e) { e.set(e.rt(), s32(e.vs()) < s32(e.simm()) ? 1 : 0); }
// The immediate is sign-extended and then compared as unsigned, so 0xFFFF stands for 0xFFFFFFFF
// and each rs value below that yields 1.
void execSltiu(Exec& e) { e.set(e.rt(), e.vs() < e.simm() ? 1 : 0); }
void execAndi(Exec& e) { e.set(e.rt(), e.vs() & e.uimm()); }
void execOri(Exec& e) { e.set(e.rt(), e.vs() | e.uimm()); }
void execXori(Exec& e) { e.set(e.rt(), e.vs() ^ e.uimm()); }
void execLui(Exec& e) { e.set(e.rt(), e.uimm() << 16); }

// Goes through load(), so the next instruction still reads the old rt.
void execMfc0(Exec& e) { e.load(e.rt(), e.c.cop0[e.rd()]); }
void execMtc0(Exec& e) { e.c.cop0[e.rd()] = e.vt(); }
// Undoes the push made by raiseException(): bits 5-2 move down to 3-0, while bits 5-4 stay as they
// are. 0x34 becomes 0x3D.
void execRfe(Exec& e) {
  uint32_t& sr = e.c.cop0[kCop0Status];
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
}

// Loads and stores
void execLb(Exec& e) { e.load(e.rt(), static_cast<uint32_t>(static_cast<int8_t>(e.m.read8(e.address())))); }
void execLbu(Exec& e) { e.load(e.rt(), e.m.read8(e.address())); }
uint32_t loadHalf(Exec& e, uint32_t a) {
  const uint32_t p = a & kIopAddressMask;
  return p + 1 < kIopRamBytes ? static_cast<uint32_t>(e.m.ram()[p] | (e.m.ram()[p + 1] << 8)) : e.m.read16(a);
}
void execLh(Exec& e) {
  const uint32_t a = e.address();
  // Checked before memory is touched, so a misaligned access has no effect on the bus and reports
  // its full address.
  if (a & 1) return e.trap(kExcAddressLoad, a);
  e.load(e.rt(), static_cast<uint32_t>(static_cast<int16_t>(loadHalf(e, a))));
}
void execLhu(Exec& e) {
  const uint32_t a = e.address();
  if (a & 1) return e.trap(kExcAddressLoad, a);
  e.load(e.rt(), loadHalf(e, a));
}
void execLw(Exec& e) {
  const uint32_t a = e.address();
  if (a & 3) return e.trap(kExcAddressLoad, a);
  e.load(e.rt(), loadWord(e, a));
}
// Fills the upper bytes of rt up to the addressed byte and keeps the rest. For address 0x3005 and
// the word 0x88776655 at 0x3004, shift is 16 and keep is 0xFFFF, so the upper half becomes 0x6655.
// A zero shift is handled apart because shifting by 32 is undefined.
void execLwl(Exec& e) {
  const uint32_t a = e.address(), word = loadWord(e, a & ~3u), old = e.mergeBase();
  const uint32_t shift = 8 * (3 - (a & 3));
  const uint32_t keep = shift == 0 ? 0 : (0xFFFFFFFFu >> (32 - shift));
  e.load(e.rt(), (old & keep) | (word << shift));
}
// The mirror of LWL, filling the lower bytes. Address 0x3002 with the word 0x44332211 gives shift
// 16 and places 0x4433 in the lower half; after the LWL example above, rt holds 0x66554433.
void execLwr(Exec& e) {
  const uint32_t a = e.address(), word = loadWord(e, a & ~3u), old = e.mergeBase();
  const uint32_t shift = 8 * (a & 3);
  const uint32_t keep = shift == 0 ? 0 : ~(0xFFFFFFFFu >> shift);
  e.load(e.rt(), (old & keep) | (word >> shift));
}
void execSb(Exec& e) {
  const uint32_t a = e.address(), p = a & kIopAddressMask;
  if (p < kIopRamBytes) e.m.storeRamByte(p, static_cast<uint8_t>(e.vt()));
  else e.m.write8(a, static_cast<uint8_t>(e.vt()));
}
void execSh(Exec& e) {
  const uint32_t a = e.address(), p = a & kIopAddressMask;
  if (a & 1) return e.trap(kExcAddressStore, a);
  if (p + 1 < kIopRamBytes) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(e.vt()), static_cast<uint8_t>(e.vt() >> 8)};
    e.m.writeBlock(p, bytes, 2);
  } else {
    e.m.write16(a, static_cast<uint16_t>(e.vt()));
  }
}
void execSw(Exec& e) {
  const uint32_t a = e.address();
  if (a & 3) return e.trap(kExcAddressStore, a);
  storeWord(e, a, e.vt());
}
// Rewrites the whole aligned word, with the bytes outside the store taken from the read. With
// address bits 1, memory 0x44332211 and rt 0xAABBCCDD, shift is 16 and the word becomes
// 0x4433AABB.
void execSwl(Exec& e) {
  const uint32_t a = e.address(), mem = e.m.read32(a & ~3u);
  const uint32_t shift = 8 * (3 - (a & 3));
  const uint32_t keep = shift == 0 ? 0 : ~(0xFFFFFFFFu >> shift);
  e.m.write32(a & ~3u, (mem & keep) | (e.vt() >> shift));
}
// Stores the low bytes of rt from the addressed byte upwards. With address bits 2 and the same
// values as for SWL, the word becomes 0xCCDD2211.
void execSwr(Exec& e) {
  const uint32_t a = e.address(), mem = e.m.read32(a & ~3u);
  const uint32_t shift = 8 * (a & 3);
  const uint32_t keep = shift == 0 ? 0 : (0xFFFFFFFFu >> (32 - shift));
  e.m.write32(a & ~3u, (mem & keep) | (e.vt() << shift));
}

// One handler per row, in row order.
constexpr Handler kHandlers[] = {
#define X(name, mnemonic, match, mask, format, kind, cycles) exec##name,
#include "iop/emu/r3000_ops.def"
#undef X
};
// Rows index this table directly, so its length has to match the number of rows.
static_assert(std::size(kHandlers) == kR3000OpCount);

// Dispatch mirrors the decode tables, so a step costs one indirect call, or
// two within a group: a group's handler indexes by its field, and a row that
// masks more than that field first checks the rest.
using Tables = detail::R3000DecodeTables;
constexpr const Tables& kDecode = detail::kR3000Decode;

// The row is a template argument, so each check has the plain Handler signature and can sit in the
// same tables as the unchecked handlers.
template <size_t Row>
void execChecked(Exec& e) {
  if ((e.op & kR3000Ops[Row].mask) == kR3000Ops[Row].match) kHandlers[Row](e);
  else execReserved(e);
}

template <size_t... Rows>
constexpr std::array<Handler, kR3000OpCount> checkedHandlers(std::index_sequence<Rows...>) {
  return {execChecked<Rows>...};
}
constexpr auto kChecked = checkedHandlers(std::make_index_sequence<kR3000OpCount>{});

constexpr std::array<std::array<Handler, 64>, std::tuple_size_v<decltype(Tables::groups)>> makeGroupHandlers() {
  std::array<std::array<Handler, 64>, std::tuple_size_v<decltype(Tables::groups)>> t{};
  for (size_t g = 0; g < t.size(); ++g)
    for (size_t i = 0; i < 64; ++i) {
      const uint8_t row = kDecode.groups[g].rows[i];
      // The kVerify bit shares the byte with the row number and must be stripped before the row is
      // used as an index.
      t[g][i] = (row & Tables::kVerify) ? kChecked[row & ~Tables::kVerify] : kHandlers[row];
    }
  return t;
}
constexpr auto kGroupHandlers = makeGroupHandlers();

template <size_t G>
void execGroup(Exec& e) {
  kGroupHandlers[G][(e.op >> kDecode.groups[G].shift) & kDecode.groups[G].fieldMask](e);
}

constexpr std::array<Handler, 64> makePrimaryHandlers() {
  constexpr Handler groups[] = {execGroup<0>, execGroup<1>, execGroup<2>, execGroup<3>};
  static_assert(std::size(groups) == std::tuple_size_v<decltype(Tables::groups)>);
  std::array<Handler, 64> t{};
  for (size_t p = 0; p < 64; ++p) {
    const uint8_t entry = kDecode.primary[p];
    // In a group entry the low two bits number the group; otherwise the entry is itself a row.
    t[p] = (entry & Tables::kGroup) ? groups[entry & 3] : kHandlers[entry];
  }
  return t;
}
constexpr auto kPrimaryHandlers = makePrimaryHandlers();

}  // namespace

// The order matters: note whether this is a delay slot, run the handler, commit the previous
// step's load, arm the new one, then move pc. Running the handler before the commit is what gives
// the load delay.
bool R3000Interpreter::step(IopCpuContext& c) {
  const uint32_t pc = c.pc, p = pc & kIopAddressMask;
  const uint32_t op = (!(pc & 3) && p + 3 < kIopRamBytes) ? memory_->ramWord(p) : memory_->read32(pc);
  const bool wasDelaySlot = c.branchPending;
  const uint32_t savedTarget = c.branchTarget;
  // Cleared before the handler runs, so the flags found after a step belong to that step alone.
  c.branchPending = 0;
  c.yieldRequested = 0;
  c.exceptionRaised = 0;
  Exec e{c, *memory_, op, pc, wasDelaySlot != 0};
  kPrimaryHandlers[op >> 26](e);
  c.gpr[0] = 0;
  if (e.raised) return !c.finished;
  if (c.loadDelayPending) {
    // A register written by this instruction keeps the new value and the older load is discarded.
    // A second load into the same register does not count as a write, so the first value is
    // visible for one instruction.
    if (c.loadDelayRegister != 0 && c.loadDelayRegister != e.written) c.gpr[c.loadDelayRegister] = c.loadDelayValue;
    c.loadDelayPending = 0;
  }
  // Has to follow the commit above, which would otherwise clear the load just recorded.
  if (e.loads) {
    c.loadDelayPending = 1;
    c.loadDelayRegister = e.loadRegister;
    c.loadDelayValue = e.loadValue;
  }
  c.gpr[0] = 0;
  if (wasDelaySlot) {
    // The earlier branch decides where to go. A branch inside the delay slot is ignored, because
    // branchPending was cleared and is not set here.
    c.pc = savedTarget;
  } else {
    c.branchTarget = e.target;
    c.pc = pc + 4;
    // Set for taken branches only, so the instruction after an untaken branch is not treated as a
    // delay slot when it traps.
    c.branchPending = e.taken;
  }
  return !c.finished;
}

uint32_t R3000Interpreter::raiseException(IopCpuContext& c, uint32_t code, uint32_t faultPc, bool inDelaySlot,
                                          std::optional<uint32_t> badAddress) {
  uint32_t& cause = c.cop0[kCop0Cause];
  // Replaces the code in bits 6-2 and the delay-slot mark in bit 31; the other Cause bits survive.
  cause = (cause & ~(0x1Fu << 2) & ~(1u << 31)) | ((code & 0x1F) << 2) | (inDelaySlot ? 1u << 31 : 0);
  // In a delay slot the branch's address is recorded, so that resuming there runs the branch again
  // and not just its slot.
  c.cop0[kCop0Epc] = inDelaySlot ? faultPc - 4 : faultPc;
  if (badAddress) c.cop0[kCop0BadVAddr] = *badAddress;
  uint32_t& sr = c.cop0[kCop0Status];
  // Pushes the three-level mode stack: the lower two pairs move up, the oldest is lost and the
  // current pair becomes 0. 0x0D turns into 0x34.
  sr = (sr & ~0x3Fu) | ((sr & 0xF) << 2);
  c.loadDelayPending = 0;
  c.branchPending = 0;
  c.exceptionRaised = 1;
  // Status bit 22 selects the boot ROM vector in place of the one in RAM.
  c.pc = (sr & (1u << 22)) ? 0xBFC00180 : 0x80000080;
  return c.pc;
}

}  // namespace halx::iop
