// Storage, lifecycle, address translation and the load/store family.
#include "runtime/memory/ps2_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Last address of the page, inclusive: 16384 words of 4 bytes starting at 0x10000000.
constexpr u32 kHwPageEnd = 0x1000FFFF;
constexpr u32 kVu0MicroBase = 0x11000000;
constexpr u32 kVu0DataBase = 0x11004000;
constexpr u32 kVu1MicroBase = 0x11008000;
constexpr u32 kVu1DataBase = 0x1100C000;
constexpr u64 kDisplayDefault = 0x001BF27F00000000ull;  // 640 x 448 at 0, 0
constexpr u64 kDispFbDefault = 0x1400;                  // frame buffer width 640

std::string hexAddress(u32 addr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", addr);
  return buf;
}

bool isGsPrivilegedAddress(u32 addr) { return addr >= PS2_GS_PRIV_BASE && addr <= PS2_GS_PRIV_END; }
bool isHwPage(u32 phys) { return phys >= PS2_REGISTER_PAGE_BASE && phys <= kHwPageEnd; }

template <typename T>
T loadLe(const u8* p) {
  T v;
  // memcpy accepts any host alignment and avoids aliasing trouble. Bytes stay in host order, which
  // is the guest's order on a little-endian host.
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void storeLe(u8* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// The buffers come from calloc in initialize, so they must go back through free and not delete[].
void PS2Memory::FreeDeleter::operator()(u8* p) const { std::free(p); }

PS2Memory::PS2Memory()
    : m_registerPage(PS2_REGISTER_PAGE_WORDS, 0), m_registerWritten(PS2_REGISTER_BITMAP_WORDS, 0) {
  m_aux.owner = this;
}

PS2Memory::~PS2Memory() { freeBuffersOwned(); }

// m_scratchpad and m_rdram point into one buffer and own nothing, so they are cleared along with
// it; the load and store helpers test them for null. Registers, TLB entries and counters are left
// as they are.
void PS2Memory::freeBuffersOwned() {
  m_scratchpadAndRdram.reset();
  m_scratchpad = nullptr;
  m_rdram = nullptr;
  m_rdramSize = 0;
  m_spareBlock.reset();
  m_gsLocalMemory.reset();
  m_vu0Micro.reset();
  m_vu0Data.reset();
  m_vu1Micro.reset();
  m_vu1Data.reset();
}

// Resets the parts and counters first, then allocates inside the try block, so a failure at any
// allocation ends in one place that frees whatever was already obtained. Pointers fetched before
// this call dangle afterwards, because every buffer is replaced.
bool PS2Memory::initialize(u64 rdramSize) {
  freeBuffersOwned();
  m_gif.reset();
  m_dma.reset();
  m_gsPrivWrites.store(0);
  m_vifRegWrites.store(0);
  {
    // The cause list and its flag change together under the mutex; hasPendingDmacCauses reads the
    // flag alone, without the lock.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingCauses.clear();
    m_pendingFlag.store(0);
  }
  m_codeRegions.clear();
  m_timers.reset();

  auto allocate = [](u64 size) {
    void* p = std::calloc(static_cast<size_t>(size), 1);
    if (!p) throw std::bad_alloc();
    return Buffer(static_cast<u8*>(p));
  };
  try {
    // Offsets are masked to 32 MiB everywhere, so a smaller buffer would be
    // overrun; never allocate less.
    const u64 size = rdramSize < PS2_RAM_SIZE ? PS2_RAM_SIZE : rdramSize;
    m_scratchpadAndRdram = allocate(PS2_SCRATCHPAD_SIZE + size);
    m_scratchpad = m_scratchpadAndRdram.get();
    m_rdram = m_scratchpad + PS2_SCRATCHPAD_SIZE;
    m_rdramSize = size;
    // Until this runs the table is empty, so every TLB index is refused and every probe misses.
    m_tlb.assign(PS2_TLB_ENTRIES, TlbEntry{});
    m_spareBlock = allocate(PS2_SPARE_BLOCK_SIZE);
    m_registerPage.assign(PS2_REGISTER_PAGE_WORDS, 0);
    m_registerWritten.assign(PS2_REGISTER_BITMAP_WORDS, 0);
    m_registerMap.clear();
    for (u32 i = 0; i < PS2_GS_PRIV_SLOTS; ++i) {
      // CSR is the one slot accessed atomically, so its reset is atomic too.
      if (i == PS2_GS_CSR_SLOT)
        std::atomic_ref<u64>(m_gsPrivileged[i]).store(0);
      else
        m_gsPrivileged[i] = 0;
    }
    m_gsPrivileged[7] = kDispFbDefault;   // DISPFB1
    m_gsPrivileged[9] = kDispFbDefault;   // DISPFB2
    m_gsPrivileged[8] = kDisplayDefault;  // DISPLAY1
    m_gsPrivileged[10] = kDisplayDefault; // DISPLAY2
    m_gsLocalMemory = allocate(PS2_GS_LOCAL_MEMORY_SIZE);
    m_vu0Micro = allocate(PS2_VU0_MICRO_SIZE);
    m_vu0Data = allocate(PS2_VU0_DATA_SIZE);
    m_vu1Micro = allocate(PS2_VU1_MICRO_SIZE);
    m_vu1Data = allocate(PS2_VU1_DATA_SIZE);
    // The micro counters are advanced, not set to zero, so code holding an earlier count sees that
    // the micro memory has changed.
    noteVu0MicroWrite();
    noteVu1MicroWrite();
    m_vif0Regs.fill(0);
    m_vif1Regs.fill(0);
    m_vifReserved.fill(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error initializing PS2 memory: %s\n", e.what());
    freeBuffersOwned();
    return false;
  }
  return true;
}

// --- translation -------------------------------------------------------------

bool PS2Memory::isScratchpadAddress(u32 addr) {
  // Clearing bit 31 folds the 0xF0000000 window onto 0x70000000, and the unsigned subtraction lets
  // one comparison check both ends: 0x70003FFF gives 0x3FFF and passes, 0x70004000 gives 0x4000
  // and fails, 0x6FFFFFFF wraps to 0xFFFFFFFF and fails.
  return (addr & 0x7FFFFFFF) - PS2_SCRATCHPAD_BASE < PS2_SCRATCHPAD_SIZE;
}

// The order of tests matters. The scratchpad comes first because 0x70000000 would otherwise pass
// through unchanged as a low address, and 0xF0000000 would go to the TLB. The fixed segments
// follow, which leaves the TLB search for the remaining addresses from 0xC0000000 up.
bool PS2Memory::translateAddress(u32 addr, u32& out) const {
  if (isScratchpadAddress(addr)) {
    out = addr & (PS2_SCRATCHPAD_SIZE - 1);
    return true;
  }
  if (addr >= 0x20000000 && addr <= 0x3FFFFFFF) {
    out = addr & 0x01FFFFFF;
    return true;
  }
  if (addr < 0x80000000) {
    out = addr;
    return true;
  }
  if (addr <= 0xBFFFFFFF) {
    out = addr & 0x1FFFFFFF;
    return true;
  }
  for (const TlbEntry& e : m_tlb) {
    if (!e.valid) continue;
    // The low 12 bits are always part of the page offset, so a page mask of 0 means 4 KiB. With
    // vpn 0xC0001000 and pfn 0x123, address 0xC0001234 keeps 0x234 and becomes 0x123234. The first
    // valid match wins.
    const u32 m = (e.pageMask & 0x01FFE000) | 0xFFF;
    if ((e.vpn & ~m) == (addr & ~m)) {
      out = (addr & m) | (e.pfn << 12);
      return true;
    }
  }
  return false;
}

u32 PS2Memory::translateOrThrow(u32 addr) const {
  u32 out = 0;
  if (!translateAddress(addr, out)) throw std::runtime_error("TLB miss for address: 0x" + hexAddress(addr));
  return out;
}

bool PS2Memory::writeTlbEntry(u32 index, u32 entryHi, u32 pfn, u32 pageMask, bool valid) {
  if (index >= m_tlb.size()) return false;
  // Fields are trimmed to the form the lookups expect; attribute bits in the low 12 bits of
  // entryHi are dropped.
  m_tlb[index] = TlbEntry{entryHi & 0xFFFFF000, pfn & 0xFFFFF, pageMask & 0x01FFE000, u8(valid ? 1 : 0)};
  return true;
}

bool PS2Memory::readTlbEntry(u32 index, u32& vpn, u32& pfn, u32& pageMask, bool& valid) const {
  if (index >= m_tlb.size()) return false;
  const TlbEntry& e = m_tlb[index];
  vpn = e.vpn;
  pfn = e.pfn;
  pageMask = e.pageMask;
  valid = e.valid != 0;
  return true;
}

// Uses the same match as translateAddress, so both pick the same entry, and gives -1 when none
// matches. It looks at entries only: an address in a fixed segment can match here although its
// translation does not use the TLB.
int PS2Memory::probeTlb(u32 entryHi) const {
  for (size_t i = 0; i < m_tlb.size(); ++i) {
    const TlbEntry& e = m_tlb[i];
    if (!e.valid) continue;
    const u32 m = (e.pageMask & 0x01FFE000) | 0xFFF;
    if ((e.vpn & ~m) == (entryHi & ~m)) return static_cast<int>(i);
  }
  return -1;
}

// A VU memory takes the access only when it exists and the whole access fits.
PS2Memory::PlainTarget PS2Memory::plainTarget(u32 phys, u32 size) {
  // The size needs no check here: accesses arrive aligned to their own size, at most 16 bytes, and
  // 32 MiB is a multiple of 16, so none can cross the end.
  if (phys < PS2_RAM_SIZE) return {m_rdram ? m_rdram + phys : nullptr, -1};
  struct Range {
    u32 base;
    u32 size;
    u8* mem;
    int micro;
  };
  const Range ranges[] = {
      {kVu0MicroBase, PS2_VU0_MICRO_SIZE, m_vu0Micro.get(), 0},
      {kVu0DataBase, PS2_VU0_DATA_SIZE, m_vu0Data.get(), -1},
      {kVu1MicroBase, PS2_VU1_MICRO_SIZE, m_vu1Micro.get(), 1},
      {kVu1DataBase, PS2_VU1_DATA_SIZE, m_vu1Data.get(), -1},
  };
  for (const Range& r : ranges) {
    // Sixteen bytes at 0x11000FF0 end at offset 0x1000 and just fit VU0 micro memory. An address
    // such as 0x11001000 fits no range and falls through to the empty target.
    if (phys >= r.base && u64(phys - r.base) + size <= r.size)
      return {r.mem ? r.mem + (phys - r.base) : nullptr, r.micro};
  }
  return {};
}

// Must agree with translateAddress on the fixed segments. Each unsigned subtraction checks a whole
// range with one comparison, so 0x20000000 to 0x3FFFFFFF and 0x80000000 to 0xBFFFFFFF take one
// test each.
inline u8* PS2Memory::directRdram(u32 addr) {
  u32 phys;
  if (addr < PS2_RAM_SIZE)
    phys = addr;
  else if (addr - 0x20000000u < 0x20000000u)
    phys = addr & 0x01FFFFFF;
  else if (addr - 0x80000000u < 0x40000000u)
    phys = addr & 0x1FFFFFFF;
  else
    return nullptr;
  // A fixed segment can also lead to registers or VU memory: 0xB0000000 becomes 0x10000000, gets
  // null here and continues to the full decode.
  return phys < PS2_RAM_SIZE && m_rdram ? m_rdram + phys : nullptr;
}

// Micro-memory stores make compiled microcode stale.
void PS2Memory::noteStore(const PlainTarget& t) {
  if (t.microUnit == 0) noteVu0MicroWrite();
  if (t.microUnit == 1) noteVu1MicroWrite();
}

// RDRAM through a fixed segment and the scratchpad: served without the full
// decode. False when the access needs the rest of the map.
template <typename T>
bool PS2Memory::loadFast(u32 addr, T& value) {
  if (const u8* p = directRdram(addr)) {
    value = loadLe<T>(p);
    return true;
  }
  if (!isScratchpadAddress(addr)) return false;
  const u8* scratch = m_scratchpad;
  // Callers have already refused misaligned addresses, so an access starting inside the 16 KiB
  // also ends inside it. Without a buffer the load still succeeds, with 0.
  value = scratch ? loadLe<T>(scratch + (addr & (PS2_SCRATCHPAD_SIZE - 1))) : T(0);
  return true;
}

// 8- and 16-bit stores never mark code.
template <typename T>
bool PS2Memory::storeFast(u32 addr, const T& value) {
  if (u8* p = directRdram(addr)) {
    // The code regions receive the guest address, not the RDRAM offset. Testing hasCodeRegions
    // first spares the call while no region is registered.
    if (sizeof(T) >= 4 && hasCodeRegions()) markCodeWritten(addr, sizeof(T));
    storeLe(p, value);
    return true;
  }
  if (!isScratchpadAddress(addr)) return false;
  if (u8* scratch = m_scratchpad) storeLe(scratch + (addr & (PS2_SCRATCHPAD_SIZE - 1)), value);
  return true;
}

template <typename T>
bool PS2Memory::loadPlain(u32 phys, T& value) {
  // The address has been translated by now, so nothing can fail: a null target reads as 0, and the
  // constant true lets the load functions return this result directly.
  const PlainTarget t = plainTarget(phys, sizeof(T));
  value = t.ptr ? loadLe<T>(t.ptr) : T(0);
  return true;
}

template <typename T>
bool PS2Memory::storePlain(u32 addr, u32 phys, const T& value) {
  const PlainTarget t = plainTarget(phys, sizeof(T));
  if (!t.ptr) return true;
  // Fixed-segment RDRAM was served by storeFast, so RDRAM stores arriving here came through a TLB
  // page and need the same marking. VU memory is left out and is reported by noteStore instead.
  if (sizeof(T) >= 4 && phys < PS2_RAM_SIZE && hasCodeRegions()) markCodeWritten(addr, sizeof(T));
  storeLe(t.ptr, value);
  noteStore(t);
  return true;
}

u64 PS2Memory::loadGsPrivileged64(u32 addr) {
  // CSR needs its own path because gsPrivilegedSlot gives null for it. Clearing the low three bits
  // catches both halves, 0x12001000 and 0x12001004.
  if ((addr & ~7u) == 0x12001000) return std::atomic_ref<u64>(m_gsPrivileged[PS2_GS_CSR_SLOT]).load();
  const u64* slot = gsPrivilegedSlot(addr);
  return slot ? *slot : 0;
}

// --- loads -------------------------------------------------------------------

bool PS2Memory::read8(u32 addr, u8& value) {
  if (loadFast(addr, value)) return true;
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    // Registers are read as whole words and the byte is cut out: 0x10003021 reads the word at
    // 0x10003020 and shifts it right by 8.
    value = u8(readHwRegister(phys & ~3u) >> ((phys & 3) * 8));
    return true;
  }
  return loadPlain(phys, value);
}

bool PS2Memory::read16(u32 addr, u16& value) {
  if (addr & 1) return false;
  if (loadFast(addr, value)) return true;
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    value = u16(readHwRegister(phys & ~3u) >> ((phys & 2) * 8));
    return true;
  }
  return loadPlain(phys, value);
}

bool PS2Memory::read32(u32 addr, u32& value) {
  if (addr & 3) return false;
  if (loadFast(addr, value)) return true;
  if (isGsPrivilegedAddress(addr)) {
    // Bit 2 of the address picks the half: an offset of 4 shifts by 32 and returns the upper word.
    value = u32(loadGsPrivileged64(addr) >> ((addr & 4) * 8));
    return true;
  }
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    value = readHwRegister(phys);
    return true;
  }
  return loadPlain(phys, value);
}

bool PS2Memory::read64(u32 addr, u64& value) {
  if (addr & 7) return false;
  if (loadFast(addr, value)) return true;
  if (isGsPrivilegedAddress(addr)) {
    value = loadGsPrivileged64(addr);
    return true;
  }
  if (isHwPage(addr)) {
    // The raw stored words: a 64-bit read must not trigger register behaviour.
    value = u64(loadRegisterWord(addr)) | (u64(loadRegisterWord(addr + 4)) << 32);
    return true;
  }
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    u32 lo = 0, hi = 0;
    if (!read32(addr, lo) || !read32(addr + 4, hi)) return false;
    value = u64(lo) | (u64(hi) << 32);
    return true;
  }
  return loadPlain(phys, value);
}

bool PS2Memory::read128(u32 addr, u128& value) {
  if (addr & 15) return false;
  if (loadFast(addr, value)) return true;
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    value = 0;
    return true;
  }
  return loadPlain(phys, value);
}

// --- stores ------------------------------------------------------------------

// Narrow register stores merge into the stored word and go through the
// register behaviour as a whole word.
void PS2Memory::writeRegisterLane(u32 phys, u32 laneMask, u32 shift, u32 value) {
  const u32 word = phys & ~3u;
  // Starts from the stored word, so no read behaviour is triggered. Writing 0xAB with mask 0xFF
  // and shift 16 over 0x11223344 passes 0x11AB3344 on.
  writeHwRegister(word, (loadRegisterWord(word) & ~(laneMask << shift)) | ((value & laneMask) << shift));
}

bool PS2Memory::write8(u32 addr, u8 value) {
  if (storeFast(addr, value)) return true;
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    writeRegisterLane(phys, 0xFF, (phys & 3) * 8, value);
    return true;
  }
  return storePlain(addr, phys, value);
}

bool PS2Memory::write16(u32 addr, u16 value) {
  if (addr & 1) return false;
  if (storeFast(addr, value)) return true;
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    writeRegisterLane(phys, 0xFFFF, (phys & 2) * 8, value);
    return true;
  }
  return storePlain(addr, phys, value);
}

bool PS2Memory::write32(u32 addr, u32 value) {
  if (addr & 3) return false;
  if (storeFast(addr, value)) return true;
  if (isGsPrivilegedAddress(addr)) {
    if ((addr & ~7u) == 0x12001000) {
      writeGsCsr(addr & 7, value);
    } else if (u64* slot = gsPrivilegedSlot(addr)) {
      // The shift is 0 or 32, so the write replaces one half of the 64-bit slot and keeps the
      // other.
      const u32 shift = (addr & 4) * 8;
      *slot = (*slot & ~(0xFFFFFFFFull << shift)) | (u64(value) << shift);
    }
    return true;
  }
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    writeHwRegister(phys, value);
    return true;
  }
  return storePlain(addr, phys, value);
}

bool PS2Memory::write64(u32 addr, u64 value) {
  if (addr & 7) return false;
  if (storeFast(addr, value)) return true;
  if (isGsPrivilegedAddress(addr)) {
    if ((addr & ~7u) == 0x12001000) {
      std::atomic_ref<u64> csr(m_gsPrivileged[PS2_GS_CSR_SLOT]);
      u64 old = csr.load();
      // Bits 0 and 1 are cleared by writing 1 and kept by writing 0; the other bits take the new
      // value. With old low bits 3 and written low bits 1, 3 & ~1 leaves 2. A failed exchange
      // reloads old, so the result is worked out again from the current CSR.
      while (!csr.compare_exchange_weak(old, (value & ~3ull) | (old & 3 & ~value))) {
      }
    } else if (u64* slot = gsPrivilegedSlot(addr)) {
      *slot = value;
    }
    return true;
  }
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    // The low word goes first and each half triggers its own register behaviour, so the upper
    // register sees the effects of the lower write.
    writeHwRegister(phys, u32(value));
    writeHwRegister(phys + 4, u32(value >> 32));
    return true;
  }
  return storePlain(addr, phys, value);
}

bool PS2Memory::write128(u32 addr, const u128& value) {
  if (addr & 15) return false;
  if (storeFast(addr, value)) return true;
  u32 phys;
  if (!translateAddress(addr, phys)) return false;
  if (isHwPage(phys)) {
    u8 bytes[16];
    // The VIF FIFOs take the quadword as one 16-byte piece of command stream, so it is laid out in
    // memory order first. Other registers receive it as four word writes from the lowest address
    // up.
    storeLe(bytes, value);
    if (phys == PS2_REG_VIF0_FIFO) {
      runVif0Commands(bytes, 16);
    } else if (phys == PS2_REG_VIF1_FIFO) {
      runVif1Commands(bytes, 16);
    } else {
      for (u32 i = 0; i < 4; ++i) writeHwRegister(phys + 4 * i, loadLe<u32>(bytes + 4 * i));
    }
    return true;
  }
  return storePlain(addr, phys, value);
}

// --- throwing forms ----------------------------------------------------------

u8 PS2Memory::read8Checked(u32 addr) {
  u8 v = 0;
  // A byte access has no alignment rule, so a false result here can only be a TLB miss.
  if (!read8(addr, v)) throw std::runtime_error("TLB miss for address: 0x" + hexAddress(addr));
  return v;
}

void PS2Memory::write8Checked(u32 addr, u8 value) {
  if (!write8(addr, value)) throw std::runtime_error("TLB miss for address: 0x" + hexAddress(addr));
}

void PS2Memory::write32Checked(u32 addr, u32 value) {
  // write32 returns the same false for misalignment and for a TLB miss, so alignment is tested
  // first to give each its own message.
  if (addr & 3) throw std::runtime_error("Unaligned 32-bit write at address: 0x" + hexAddress(addr));
  if (!write32(addr, value)) throw std::runtime_error("TLB miss for address: 0x" + hexAddress(addr));
}

void PS2Memory::write128Checked(u32 addr, const u128& value) {
  // Tested ahead of write128 for the same reason: afterwards the two failures could not be told
  // apart.
  if (addr & 15) throw std::runtime_error("Unaligned 128-bit write at address: 0x" + hexAddress(addr));
  if (!write128(addr, value)) throw std::runtime_error("TLB miss for address: 0x" + hexAddress(addr));
}
