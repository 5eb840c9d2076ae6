// The memory's save-state body. loadState parses and checks the whole body
// before it changes anything.
#include "runtime/memory/ps2_memory.h"

#include "savestate/state_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The body has no field tags, so a change to its layout needs a new number here; loadState accepts
// this exact value only.
constexpr u32 kMemoryStateVersion = 1;
// The sum is 0x2000000 + 0x4000 + 0x400000 + 0x1000 + 0x1000 + 0x4000 + 0x4000. It is a literal,
// so it has to follow any change to the PS2_*_SIZE constants: loadState relies on it to prove that
// the copies cannot run short.
constexpr u64 kMemoryImageBytes = 0x240E000;  // RDRAM, scratchpad, GS memory and the four VU memories

using savestate::ByteReader;
using savestate::ByteWriter;

// The register file: the page of words, its written bitmap, and the words
// outside the page (sorted so that save, load, save gives the same bytes).
void saveRegisterFile(ByteWriter& o, const std::vector<u32>& page, const std::vector<u64>& written,
                      const std::unordered_map<u32, u32>& words) {
  o.put<u32>(u32(page.size()));
  for (u32 w : page) o.put<u32>(w);
  o.put<u32>(u32(written.size()));
  for (u64 w : written) o.put<u64>(w);
  // A hash map has no stable order and cannot be sorted in place, hence the copy. Its keys are
  // unique, so sorting the pairs by address settles the order completely.
  std::vector<std::pair<u32, u32>> map(words.begin(), words.end());
  std::sort(map.begin(), map.end());
  o.put<u32>(u32(map.size()));
  for (auto [address, value] : map) {
    o.put<u32>(address);
    o.put<u32>(value);
  }
}

// The writer always writes a full page and bitmap; anything else would
// leave the register file malformed.
bool readRegisterFile(ByteReader& in, std::vector<u32>& page, std::vector<u64>& written,
                      std::unordered_map<u32, u32>& words) {
  if (in.get<u32>() != PS2_REGISTER_PAGE_WORDS || !in.ok()) return false;
  page.resize(PS2_REGISTER_PAGE_WORDS);
  for (u32& w : page) w = in.get<u32>();
  if (in.get<u32>() != PS2_REGISTER_BITMAP_WORDS || !in.ok()) return false;
  written.resize(PS2_REGISTER_BITMAP_WORDS);
  for (u64& w : written) w = in.get<u64>();
  const u32 count = in.get<u32>();
  // The cap stops a corrupt count from driving a long run of insertions; the loop also ends as
  // soon as the reader fails.
  if (!in.ok() || count > 65536) return false;
  for (u32 i = 0; i < count && in.ok(); ++i) {
    // The address is read in its own statement because an assignment evaluates its right side
    // first: with both reads in one expression the value would be taken before the address.
    const u32 address = in.get<u32>();
    words[address] = in.get<u32>();
  }
  return in.ok();
}

// Fields go out one at a time, so struct padding never reaches the body. readTlb has to take them
// in the same order.
void saveTlb(ByteWriter& o, const std::vector<TlbEntry>& tlb) {
  o.put<u32>(u32(tlb.size()));
  for (const TlbEntry& e : tlb) {
    o.put<u32>(e.vpn);
    o.put<u32>(e.pfn);
    o.put<u32>(e.pageMask);
    o.put<u8>(e.valid ? 1 : 0);
  }
}

bool readTlb(ByteReader& in, std::vector<TlbEntry>& tlb) {
  // The count must match exactly, as the loaded vector replaces the live table and is indexed by
  // entry number.
  if (in.get<u32>() != PS2_TLB_ENTRIES || !in.ok()) return false;
  tlb.resize(PS2_TLB_ENTRIES);
  for (TlbEntry& e : tlb) {
    e.vpn = in.get<u32>();
    e.pfn = in.get<u32>();
    e.pageMask = in.get<u32>();
    e.valid = in.strictFlag();
  }
  return in.ok();
}

bool readHeldPackets(ByteReader& in, std::vector<std::vector<u8>>& held) {
  const u32 count = in.get<u32>();
  // The count is checked before the resize, so a damaged body cannot ask for a huge allocation.
  // Zero is valid and gives an empty list.
  if (!in.ok() || count > 4096) return false;
  held.resize(count);
  for (std::vector<u8>& p : held)
    if (!in.blob(p, 0x1000000)) return false;
  return true;
}

// The trailing pending byte is read only to keep the stream in step; loadState works the flag out
// again from whether the list is empty.
bool readCauses(ByteReader& in, std::vector<u32>& causes) {
  const u32 count = in.get<u32>();
  if (!in.ok() || count > 4096) return false;
  causes.resize(count);
  for (u32& c : causes) c = in.get<u32>();
  (void)in.strictFlag();  // the pending byte follows from the list
  return in.ok();
}

}  // namespace

// Appends to the vector in exactly the order loadState reads. The small state comes first and the
// large images last, which lets the loader check everything, including the length that is left,
// before it overwrites any memory.
void PS2Memory::saveState(std::vector<u8>& out) {
  ByteWriter o(out);
  o.put<u32>(kMemoryStateVersion);
  o.put<u8>(m_gif.path3Active ? 1 : 0);
  o.put<u8>(m_gif.path3Masked ? 1 : 0);
  o.put<u32>(m_gif.directQwords);
  o.put<u8>(m_gif.directHl ? 1 : 0);
  o.put<u8>(m_aux.gifFifoPending ? 1 : 0);
  // These counters and the two below come back as one array of four: loadState hands elements 0
  // and 1 to the DMA controller, 2 to the GS privileged count and 3 to the VIF register count.
  m_dma.saveCounters(o);
  o.put<u64>(m_gsPrivWrites.load());
  o.put<u64>(m_vifRegWrites.load());
  m_timers.save(o);
  // The slots are plain u64 values, so atomic_ref supplies the atomic access; loadState stores
  // them the same way.
  for (u32 i = 0; i < PS2_GS_PRIV_SLOTS; ++i) o.put<u64>(std::atomic_ref<u64>(m_gsPrivileged[i]).load());
  for (u32 w : m_vif0Regs) o.put<u32>(w);
  for (u32 w : m_vif1Regs) o.put<u32>(w);
  o.bytes(m_vifReserved.data(), m_vifReserved.size());
  saveRegisterFile(o, m_registerPage, m_registerWritten, m_registerMap);
  saveTlb(o, m_tlb);
  o.put<u32>(u32(m_gif.heldPath3Packets.size()));
  for (const std::vector<u8>& p : m_gif.heldPath3Packets) o.blob(p);
  m_dma.saveQueues(o);
  {
    // One lock spans the count, the list and the flag, so the three agree even if another thread
    // adds a cause meanwhile.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    o.put<u32>(u32(m_pendingCauses.size()));
    for (u32 c : m_pendingCauses) o.put<u32>(c);
    o.put<u8>(m_pendingFlag.load() ? 1 : 0);
  }
  m_codeRegions.save(o);
  // The size, or 0 for no block, is written ahead of the images so that the loader knows the full
  // length early; the block's own bytes come last.
  o.put<u32>(m_spareBlock ? PS2_SPARE_BLOCK_SIZE : 0);
  if (m_rdram) o.bytes(m_rdram, PS2_RAM_SIZE);
  if (m_scratchpad) o.bytes(m_scratchpad, PS2_SCRATCHPAD_SIZE);
  if (m_gsLocalMemory) o.bytes(m_gsLocalMemory.get(), PS2_GS_LOCAL_MEMORY_SIZE);
  if (m_vu0Micro) o.bytes(m_vu0Micro.get(), PS2_VU0_MICRO_SIZE);
  if (m_vu0Data) o.bytes(m_vu0Data.get(), PS2_VU0_DATA_SIZE);
  if (m_vu1Micro) o.bytes(m_vu1Micro.get(), PS2_VU1_MICRO_SIZE);
  if (m_vu1Data) o.bytes(m_vu1Data.get(), PS2_VU1_DATA_SIZE);
  if (m_spareBlock) o.bytes(m_spareBlock.get(), PS2_SPARE_BLOCK_SIZE);
}

// Returns false with the memory unchanged if any of the seven memories is unallocated or the body
// is malformed. The caller's offset is assigned only on success.
bool PS2Memory::loadState(const u8* data, u64 size, u64& offset) {
  if (!m_rdram || !m_scratchpad || !m_gsLocalMemory || !m_vu0Micro || !m_vu0Data || !m_vu1Micro || !m_vu1Data)
    return false;
  ByteReader in(data, size, offset);
  if (in.get<u32>() != kMemoryStateVersion || !in.ok()) return false;
  // Declarators in one declaration are evaluated left to right, so these two reads keep the order
  // of the writes.
  const u8 newPath3Active = in.strictFlag(), newPath3Masked = in.strictFlag();
  const u32 newDirectQwords = in.get<u32>();
  const u8 newDirectHl = in.strictFlag(), newGifFifoPending = in.strictFlag();
  u64 counters[4];
  for (u64& c : counters) c = in.get<u64>();
  EeTimers::Bank timers{};
  EeTimers::read(in, timers);
  std::array<u64, PS2_GS_PRIV_SLOTS> privileged{};
  for (u64& s : privileged) s = in.get<u64>();
  std::array<u32, PS2_VIF_BLOCK_WORDS> vif0{}, vif1{};
  for (u32& w : vif0) w = in.get<u32>();
  for (u32& w : vif1) w = in.get<u32>();
  std::array<u8, PS2_VIF_RESERVED_BYTES> reserved{};
  in.bytes(reserved.data(), reserved.size());
  std::vector<u32> page;
  std::vector<u64> written;
  std::unordered_map<u32, u32> map;
  std::vector<TlbEntry> tlb;
  std::vector<std::vector<u8>> held;
  // A scratch controller receives the queues, so a failure further on leaves m_dma as it was;
  // adoptQueues takes them over in the apply step.
  DmaController queues(*this);
  std::vector<u32> causes;
  CodeRegions regions;
  // The calls run left to right and stop at the first failure. Their order is part of the format
  // and mirrors saveState.
  if (!readRegisterFile(in, page, written, map) || !readTlb(in, tlb) || !readHeldPackets(in, held) ||
      !queues.loadQueues(in) || !readCauses(in, causes) || !regions.load(in))
    return false;
  const u32 spareSize = in.get<u32>();
  if (!in.ok() || (spareSize != 0 && spareSize != PS2_SPARE_BLOCK_SIZE)) return false;
  // A body that carries a spare block loads only into a memory that has one to receive it.
  if (spareSize && !m_spareBlock) return false;
  // The images are copied straight into live memory with no temporary, so this length check is
  // what keeps the load all or nothing.
  if (in.remaining() < kMemoryImageBytes + spareSize) return false;

  // Everything is checked; apply.
  auto image = [&](u8* dst, u32 n) { in.bytes(dst, n); };
  image(m_rdram, PS2_RAM_SIZE);
  image(m_scratchpad, PS2_SCRATCHPAD_SIZE);
  image(m_gsLocalMemory.get(), PS2_GS_LOCAL_MEMORY_SIZE);
  image(m_vu0Micro.get(), PS2_VU0_MICRO_SIZE);
  image(m_vu0Data.get(), PS2_VU0_DATA_SIZE);
  image(m_vu1Micro.get(), PS2_VU1_MICRO_SIZE);
  image(m_vu1Data.get(), PS2_VU1_DATA_SIZE);
  if (spareSize) image(m_spareBlock.get(), spareSize);
  m_gif.path3Active = newPath3Active;
  m_gif.path3Masked = newPath3Masked;
  m_gif.directQwords = newDirectQwords;
  m_gif.directHl = newDirectHl;
  m_dma.setCounters(counters[0], counters[1]);
  m_gsPrivWrites.store(counters[2]);
  m_vifRegWrites.store(counters[3]);
  m_timers.restore(timers);
  for (u32 i = 0; i < PS2_GS_PRIV_SLOTS; ++i) std::atomic_ref<u64>(m_gsPrivileged[i]).store(privileged[i]);
  m_vif0Regs = vif0;
  m_vif1Regs = vif1;
  m_vifReserved = reserved;
  m_registerPage = std::move(page);
  m_registerWritten = std::move(written);
  m_registerMap = std::move(map);
  m_tlb = std::move(tlb);
  m_gif.heldPath3Packets = std::move(held);
  m_dma.adoptQueues(queues);
  m_codeRegions = std::move(regions);
  // directImage is not part of the body, so whatever it held before the load is dropped.
  m_gif.directImage.clear();
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingCauses = std::move(causes);
    m_pendingFlag.store(m_pendingCauses.empty() ? 0 : 1);
  }
  m_aux.gifFifoPending = newGifFifoPending;
  // The images went into VU micro memory without passing through the store path, so the change is
  // noted here for both units.
  noteVu0MicroWrite();
  noteVu1MicroWrite();
  offset = in.position();
  return true;
}
