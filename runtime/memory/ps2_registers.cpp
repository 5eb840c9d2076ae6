// EE hardware-register file: plain storage plus the registers with behaviour
// (INTC, timers, GS privileged, IPU, DMAC, GIF, VIF, SIF), the pending DMAC
// causes and the per-thread memory event sink.
#include "platform/env_flags.h"
#include "runtime/memory/ps2_memory.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A sink names the memory it listens to, because one thread may touch several PS2Memory objects;
// signalEvent drops events from the others.
struct MemoryEventSink {
  PS2Memory* memory = nullptr;
  void* context = nullptr;
  MemoryEventCallback callback = nullptr;
};
thread_local MemoryEventSink t_eventSink;

// Each log site reads the switch once and prints at most 32 lines.
struct LimitedLog {
  bool enabled = platform::envFlag("VELQUOR_VERBOSE_LOGS");
  unsigned long long lines = 0;
  // The count rises only when a line will be printed, so lines holds that line's own number, 1 to
  // 32, when the caller formats it.
  bool take() { return enabled && lines < 32 && (++lines, true); }
};

constexpr u32 kTimerBases[4] = {0x10000000, 0x10000800, 0x10001000, 0x10001800};
constexpr u32 kStrBit = 0x100;

bool inRange(u32 a, u32 lo, u32 hi) { return a >= lo && a <= hi; }

// Timer register decode: index 0..3 and register offset 0x00/0x10/0x20/0x30,
// or false. HOLD exists for T0 and T1 only.
bool decodeTimer(u32 addr, u32& timer, u32& reg) {
  if (addr < 0x10000000 || addr > 0x10001830) return false;
  for (u32 i = 0; i < 4; ++i) {
    // The subtraction wraps for addresses below the base, which is why the condition also tests
    // addr against the base. For 0x10000810, timer 0 gives offset 0x810 and fails, then timer 1
    // gives 0x10 and matches.
    const u32 off = addr - kTimerBases[i];
    if (addr >= kTimerBases[i] && (off == 0 || off == 0x10 || off == 0x20 || (off == 0x30 && i < 2))) {
      timer = i;
      reg = off;
      return true;
    }
  }
  return false;
}

}  // namespace

void PS2Memory::setThreadEventSink(PS2Memory* memory, void* context, MemoryEventCallback callback) {
  t_eventSink = MemoryEventSink{memory, context, callback};
}

void PS2Memory::signalEvent(u8 code) {
  // The sink is thread_local, so this reads the calling thread's registration and needs no lock.
  // The callback runs synchronously, inside the register access that raised the event.
  const MemoryEventSink& sink = t_eventSink;
  if (sink.memory == this && sink.callback) sink.callback(sink.context, code);
}

// --- plain storage -----------------------------------------------------------

u32 PS2Memory::loadRegisterWord(u32 addr) const {
  // Unsigned wrap turns an address below the page into a huge offset, so one comparison checks
  // both ends. Misaligned addresses go to the map under their exact value and never alias the
  // aligned word.
  const u32 off = addr - PS2_REGISTER_PAGE_BASE;
  if (off < PS2_REGISTER_PAGE_WORDS * 4 && (addr & 3) == 0) return m_registerPage[off >> 2];
  auto it = m_registerMap.find(addr);
  return it == m_registerMap.end() ? 0 : it->second;
}

void PS2Memory::storeRegisterWord(u32 addr, u32 value) {
  const u32 off = addr - PS2_REGISTER_PAGE_BASE;
  if (off < PS2_REGISTER_PAGE_WORDS * 4 && (addr & 3) == 0) {
    const u32 word = off >> 2;
    m_registerPage[word] = value;
    // One bit per word records that a store happened, which lets hasRegisterWord tell a stored
    // zero from a word never written. Word 70 sets bit 6 of entry 1.
    m_registerWritten[word >> 6] |= 1ull << (word & 63);
    return;
  }
  m_registerMap[addr] = value;
}

bool PS2Memory::hasRegisterWord(u32 addr) const {
  const u32 off = addr - PS2_REGISTER_PAGE_BASE;
  if (off < PS2_REGISTER_PAGE_WORDS * 4 && (addr & 3) == 0) {
    const u32 word = off >> 2;
    return (m_registerWritten[word >> 6] >> (word & 63)) & 1;
  }
  return m_registerMap.count(addr) != 0;
}

// --- GS privileged -----------------------------------------------------------

u64* PS2Memory::gsPrivilegedSlot(u32 addr) {
  // Dropping the low three bits gives both 32-bit halves of a register the same slot: 0x120000E4
  // becomes base 0x120000E0, slot 14. CSR at 0x12001000 yields null here, so callers must handle
  // it before asking for a slot.
  const u32 base = addr & ~7u;
  if (base >= PS2_GS_PRIV_BASE && base <= PS2_GS_PRIV_BASE + 0xE0 && (base & 0xF) == 0)
    return &m_gsPrivileged[(base - PS2_GS_PRIV_BASE) >> 4];
  switch (base) {
    case 0x12001010: return &m_gsPrivileged[17];  // IMR
    case 0x12001040: return &m_gsPrivileged[18];  // BUSDIR
    case 0x12001080: return &m_gsPrivileged[19];  // SIGLBLID
    default: return nullptr;
  }
}

// SIGNAL and FINISH (bits 0, 1) are write-one-to-clear; the GS front end sets
// them concurrently, hence the CAS loop.
void PS2Memory::writeGsCsr(u32 byteOffset, u32 value) {
  std::atomic_ref<u64> csr(m_gsPrivileged[PS2_GS_CSR_SLOT]);
  u64 old = csr.load();
  for (;;) {
    u64 next;
    if (byteOffset == 0) {
      // The low two bits survive only where the write has a zero, and the other low-word bits take
      // the written value. With old bits 3 and a write of 1, the result is 2.
      const u32 lo = (value & ~3u) | (u32(old) & 3u & ~value);
      next = (old & 0xFFFFFFFF00000000ull) | lo;
    } else {
      const u32 shift = (byteOffset & 7) * 8;
      const u64 mask = 0xFFFFFFFFull << shift;
      next = (old & ~mask) | ((u64(value) << shift) & mask);
    }
    // A failed exchange reloads old, so next is rebuilt from the current value and a bit set
    // meanwhile is not lost.
    if (csr.compare_exchange_weak(old, next)) return;
  }
}

// --- interrupts --------------------------------------------------------------

void PS2Memory::raiseIntc(u32 cause) {
  // A shift by 32 or more is undefined for a 32-bit value, so larger causes are ignored.
  if (cause > 31) return;
  static LimitedLog log;
  const u32 before = loadRegisterWord(PS2_REG_INTC_STAT);
  const u32 after = before | (1u << cause);
  storeRegisterWord(PS2_REG_INTC_STAT, after);
  if (log.take()) {
    std::fprintf(stderr, "[velquor:intc-raise] n=%llu cause=%u before=0x%08x after=0x%08x\n", log.lines, cause,
                 before, after);
    std::fflush(stderr);
  }
}

void PS2Memory::postPendingInterrupt(u32 cause) {
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  m_pendingCauses.push_back(cause);
  // The flag changes under the mutex, in step with the queue, while readers may test it without
  // locking.
  m_pendingFlag.store(1, std::memory_order_release);
}

std::vector<u32> PS2Memory::takePendingDmacCauses() {
  // An empty queue costs one atomic load. A cause posted just after this test stays queued for the
  // next call.
  if (!m_pendingFlag.load(std::memory_order_acquire)) return {};
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  std::vector<u32> out;
  // The swap hands over the causes in posting order and leaves the queue empty. Clearing the flag
  // before unlocking means a later post cannot have its flag wiped.
  out.swap(m_pendingCauses);
  m_pendingFlag.store(0, std::memory_order_release);
  return out;
}

// --- register behaviour ------------------------------------------------------

u32 PS2Memory::readHwRegister(u32 addr) {
  if (addr == PS2_REG_INTC_STAT) return loadRegisterWord(addr);
  u32 timer, reg;
  if (decodeTimer(addr, timer, reg)) return m_timers.readRegister(timer, reg);
  if (inRange(addr, PS2_GS_PRIV_BASE, PS2_GS_PRIV_END)) {
    const u32 shift = (addr & 7) * 8;
    // CSR is loaded atomically because it can change from another thread. The shift selects the
    // half, so address 0x12001004 returns bits 32 to 63.
    if ((addr & ~7u) == 0x12001000) return u32(std::atomic_ref<u64>(m_gsPrivileged[PS2_GS_CSR_SLOT]).load() >> shift);
    const u64* slot = gsPrivilegedSlot(addr);
    return slot ? u32(*slot >> shift) : 0;
  }
  if (inRange(addr, PS2_REG_IPU_CMD, PS2_REG_IPU_TOP)) {
    switch (addr) {
      case PS2_REG_IPU_CMD:
      case PS2_REG_IPU_BP:
      case PS2_REG_IPU_TOP: return loadRegisterWord(addr);
      case PS2_REG_IPU_CTRL: return loadRegisterWord(addr) & 0x7FFFFFFF;
      default: return 0;
    }
  }
  if (addr == PS2_REG_D_STAT) return loadRegisterWord(addr);
  if (addr == PS2_REG_GIF_STAT) {
    // The stored low four bits are discarded and rebuilt: bit 1 from the PATH3 mask, bit 3 from
    // CTRL, bits 0 and 2 from MODE. All ones in the three registers, with PATH3 unmasked, read as
    // 0xFFFFFFFD.
    return (loadRegisterWord(addr) & 0xFFFFFFF0) | (m_gif.path3Masked ? 2u : 0u) |
           (loadRegisterWord(PS2_REG_GIF_CTRL) & 8) | (loadRegisterWord(PS2_REG_GIF_MODE) & 5);
  }
  if (inRange(addr, 0x10003C00, 0x10003DFF)) return readVifRegister(m_vif1Regs.data(), addr - 0x10003C00, addr);
  if (inRange(addr, 0x10003800, 0x100039FF)) return readVifRegister(m_vif0Regs.data(), addr - 0x10003800, addr);
  if (inRange(addr, 0x10008000, 0x1000EFFF) && (addr & 0xFF) == 0) {
    // A channel always reads as idle: transfers complete at once.
    const u32 idle = loadRegisterWord(addr) & ~kStrBit;
    // The read itself changes storage, so later raw loads see the idle value as well: 0x101
    // becomes 0x1.
    storeRegisterWord(addr, idle);
    return idle;
  }
  if (inRange(addr, 0x10000200, 0x100002FF)) return 0;
  if (inRange(addr, 0x1000F200, 0x1000F260)) {
    if (addr == 0x1000F230) return 0x00060000;
    if (addr == 0x1000F240) return 0xF0000002;
    return 0;
  }
  return loadRegisterWord(addr);
}

void PS2Memory::writeHwRegister(u32 addr, u32 value) {
  if (addr == PS2_REG_INTC_STAT) {
    static LimitedLog log;
    const u32 before = loadRegisterWord(addr);
    const u32 after = before & ~value;
    storeRegisterWord(addr, after);
    if (log.take()) {
      std::fprintf(stderr, "[velquor:intc-w1c] n=%llu write=0x%08x before=0x%08x after=0x%08x\n", log.lines, value,
                   before, after);
      std::fflush(stderr);
    }
    return;
  }
  u32 timer, reg;
  if (decodeTimer(addr, timer, reg)) {
    m_timers.writeRegister(timer, reg, value);
    return;
  }
  if (inRange(addr, PS2_GS_PRIV_BASE, PS2_GS_PRIV_END)) {
    // The raw word is kept as well, so hasRegisterWord knows of the write, but reads in this range
    // use the 64-bit slots.
    storeRegisterWord(addr, value);
    if ((addr & ~7u) == 0x12001000) {
      writeGsCsr(addr & 7, value);
    } else if (u64* slot = gsPrivilegedSlot(addr)) {
      const u32 shift = (addr & 7) * 8;
      const u64 mask = 0xFFFFFFFFull << shift;
      *slot = (*slot & ~mask) | ((u64(value) << shift) & mask);
    }
    m_gsPrivWrites.fetch_add(1);
    return;
  }
  if (addr == PS2_REG_IPU_CTRL) {
    storeRegisterWord(addr, value & 0x7FFFFFFF);
    // Bit 30 resets the companion registers yet stays set in CTRL itself, which was stored above.
    if (value & (1u << 30)) {
      storeRegisterWord(PS2_REG_IPU_CMD, 0);
      storeRegisterWord(PS2_REG_IPU_BP, 0);
      storeRegisterWord(PS2_REG_IPU_TOP, 0);
    }
    return;
  }
  if (addr == PS2_REG_D_STAT) {
    writeDStat(value);
    return;
  }
  // Storage is updated before the VIF and DMA side effects, so code they call already finds the
  // new value there.
  storeRegisterWord(addr, value);
  if (inRange(addr, 0x10003C00, 0x10003DFF)) {
    m_vifRegWrites.fetch_add(1);
    writeVif1Register(addr, value);
  } else if (inRange(addr, 0x10003800, 0x100039FF)) {
    m_vifRegWrites.fetch_add(1);
  } else if (inRange(addr, 0x10008000, 0x1000EFFF) && (addr & 0xFF) == 0 && (value & kStrBit)) {
    walkDmaChain(addr, value);
  }
}

void PS2Memory::writeDStat(u32 value) {
  const u32 old = loadRegisterWord(PS2_REG_D_STAT);
  // Ones clear status bits 0 to 9 and toggle mask bits 16 to 25; bits 10 to 15 and 26 to 30 are
  // kept. Bit 31 is in none of the three terms, so it starts at zero and is derived afresh below.
  u32 next = (old & ~value & 0x3FF) | ((old ^ value) & 0x03FF0000) | (old & 0x7C00FC00);
  if ((next & 0x3FF) & ((next >> 16) & 0x3FF)) next |= 0x80000000u;
  storeRegisterWord(PS2_REG_D_STAT, next);
}

// STAT, CYCLE, MODE, NUM, MASK, CODE, ROW and COL come from the VIF's own
// record (what its codes set); the other addresses read what was stored.
u32 PS2Memory::readVifRegister(const u32* block, u32 offset, u32 addr) const {
  const u32 index = offset >> 4;
  if ((offset & 0xF) == 0) {
    if (index == 0 || (index >= 4 && index <= 8)) return block[index];
    // Offset 0x100 has index 16 but lives in word 15, and 0x170 has index 23 but lives in word 22.
    if (index >= 16 && index < 24) return block[index - 1];  // R0..C3 follow a gap
  }
  return loadRegisterWord(addr);
}

void PS2Memory::writeVif1Register(u32 addr, u32 value) {
  enum { STAT = 0, MARK = 3, CYCLE = 4, MODE = 5, NUM = 6, MASK = 7, CODE = 8, ITOPS = 9 };
  const u32 index = (addr - 0x10003C00) >> 4;
  if ((addr & 0xF) != 0 || index >= PS2_VIF_BLOCK_WORDS) return;
  u32* block = m_vif1Regs.data();
  switch (index) {
    case 1:  // FBRST
      if (value & 1) {
        m_vif1Regs.fill(0);
        m_gif.directQwords = 0;
        m_gif.directHl = 0;
        // The mask state is saved before it is cleared, because the release call runs only if
        // PATH3 had been masked.
        const bool wasMasked = m_gif.path3Masked != 0;
        m_gif.path3Masked = 0;
        if (wasMasked) m_gif.releaseHeldPath3(true);
      }
      if (value & 8) block[STAT] &= ~0x3F00u;
      break;
    case MARK:
      block[STAT] &= ~0x40u;
      block[MARK] = value & 0xFFFF;
      break;
    case CYCLE: block[CYCLE] = value & 0xFFFF; break;
    case MODE: block[MODE] = value & 3; break;
    case NUM: block[NUM] = value & 0xFF; break;
    case MASK: block[MASK] = value; break;
    case CODE: block[CODE] = value; break;
    case ITOPS:
    case ITOPS + 1:
    case ITOPS + 2:
    case ITOPS + 3:
    case ITOPS + 4:
    case ITOPS + 5: block[index] = value & 0x3FF; break;
    default: break;  // STAT, ERR, R0..R3, C0..C3: storage only
  }
}
