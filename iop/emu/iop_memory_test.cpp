// IOP bus decode, the sysmem allocator and the memory state block.
#include "iop/emu/iop_memory.h"

#include <gtest/gtest.h>

#include "iop/emu/iop_state_io.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

// Drives IopMemory directly, without a CPU or modules, and checks results through its public
// calls. The heap tests compare returned addresses and free totals, and the bus tests write at one
// width or mirror and read back at another. The state tests fill a memory with busyState, then
// load the bytes into a second one, whole or damaged. Most tests build their own memory, so no
// order between them matters.
struct AllocCase {
  const char* name;
  std::vector<IopAllocation> existing;  // made by fixed allocations first
  uint32_t size, alignment;
  std::optional<uint32_t> fixed;
  uint32_t expected;
};

TEST(IopMemoryHeap, KnownAnswers) {
  // Two large alignments fail for different reasons: 0x200000 lies above the heap's end and is
  // refused outright, while 0x100000 is accepted but rounds 0x120000 up to 0x200000, outside the
  // heap. With 24 taken as 32, the first free address 0x120010 moves up to 0x120020.
  const AllocCase cases[] = {
      {"empty zero", {}, 0, 0, {}, 0x120000},
      {"whole heap", {}, 0xD0000, 4, {}, 0x120000},
      {"too big", {}, 0xD0001, 4, {}, 0},
      {"alignment 24 as 32", {{0x120000, 0x10}}, 16, 24, {}, 0x120020},
      {"alignment 0x200000", {}, 16, 0x200000, {}, 0},
      {"alignment 0x100000", {}, 16, 0x100000, {}, 0},
      {"first fit gap", {{0x120000, 0x100}, {0x120200, 0x100}}, 0x100, 16, {}, 0x120100},
      {"gap too small", {{0x120000, 0x100}, {0x120200, 0x100}}, 0x101, 16, {}, 0x120300},
      {"fixed at the end", {}, 16, 16, 0x1EFFF0, 0x1EFFF0},
      {"fixed past the end", {}, 17, 16, 0x1EFFF0, 0},
      {"fixed overlapping one byte", {{0x130000, 0x100}}, 16, 16, 0x1300F0, 0},
      {"fixed below the heap", {}, 16, 16, 0x11FFF0, 0},
  };
  for (const AllocCase& c : cases) {
    IopMemory m;
    // A setup block that cannot be placed stops the test, since the answer after it would mean
    // nothing.
    for (const IopAllocation& e : c.existing) ASSERT_EQ(m.allocate(e.size, 16, e.start), e.start) << c.name;
    EXPECT_EQ(m.allocate(c.size, c.alignment, c.fixed), c.expected) << c.name;
  }
}

TEST(IopMemoryHeap, FreeAndQueries) {
  IopMemory m;
  ASSERT_EQ(m.allocate(0, 0), 0x120000u);
  EXPECT_EQ(m.findAllocation(0x120000)->size, 16u);
  EXPECT_TRUE(m.isRangeDefined(0x120000, 16));
  ASSERT_EQ(m.allocate(0x100, 16, 0x120100), 0x120100u);
  // The hole from 0x120010 to 0x120100 is only 0xF0 bytes, so the space after the second block is
  // the largest. The total adds both: 0xF0 + 0xCFE00 = 0xCFEF0.
  EXPECT_EQ(m.largestFreeBlock(), 0x1F0000u - 0x120200u);
  EXPECT_EQ(m.totalFreeBytes(), 0xD0000u - 0x110u);
  EXPECT_FALSE(m.free(0x120104));
  EXPECT_TRUE(m.free(0x80120000));
  EXPECT_FALSE(m.isRangeDefined(0x120000, 16));
  EXPECT_FALSE(m.findAllocation(0x120000));
  EXPECT_TRUE(m.free(0x120100));
  EXPECT_EQ(m.largestFreeBlock(), 0xD0000u);
}

TEST(IopMemoryBus, InterruptRegisters) {
  IopMemory m;
  m.write32(0x1F801074, 0xFF);
  EXPECT_EQ(m.interruptMask(), 0xFFu);
  EXPECT_EQ(m.read32(0x1F801078), 1u);
  m.write32(0x1F801078, 2);
  EXPECT_EQ(m.interruptControl(), 0u);
  m.write32(0x1F801078, 1);
  m.write8(0x1F80107B, 0x01);  // the top byte of I_CTRL stores nothing
  EXPECT_EQ(m.interruptControl(), 1u);
  m.write32(0x1F801070, 0xFFFFFFFF);
  EXPECT_EQ(m.interruptStatus(), 0u);  // writes can only clear
  EXPECT_EQ(m.read8(0x1F801074), 0xFFu);
}

TEST(IopMemoryBus, DecodeAndMirrors) {
  IopMemory m;
  EXPECT_EQ(m.read32(0x1E000000), 0u);
  m.write32(0x1E000000, 0xCAFEF00D);
  // The top three address bits are dropped, so 0x9E000000 and 0xBE000000 both reach 0x1E000000.
  EXPECT_EQ(m.read32(0x9E000000), 0xCAFEF00Du);
  EXPECT_EQ(m.read32(0xBE000000), 0xCAFEF00Du);
  EXPECT_EQ(m.read8(0x1E000001), 0xF0u);
  // An unaligned word covers 0x1001 to 0x1004, lowest byte first, and marks exactly those bytes as
  // defined; 0x1000 before it stays undefined.
  m.write32(0x1001, 0x44332211);
  EXPECT_EQ(m.read8(0x1001), 0x11);
  EXPECT_EQ(m.read8(0x1004), 0x44);
  EXPECT_TRUE(m.isRangeDefined(0x1001, 4));
  EXPECT_FALSE(m.isRangeDefined(0x1000, 1));
  m.write32(0x1F800010, 0x01020304);
  EXPECT_EQ(m.read16(0x9F800012), 0x0102);
  m.write32(0x1D000040, 7);
  EXPECT_EQ(m.read32(0xBD000040), 7u);
  m.write8(0x1000, 'h');
  m.write8(0x1001, 'i');
  m.write8(0x1002, 0);
  EXPECT_EQ(m.readCString(0x81000, 0), "");
  EXPECT_EQ(m.readCString(0x1000, 16), "hi");
  // The length limit ends the string before its terminator is reached.
  EXPECT_EQ(m.readCString(0x1000, 1), "h");
}

TEST(IopMemoryBus, Spu2WordSplitsIntoTwoRegisters) {
  IopMemory m;
  m.write16(0x1F900010, 0x1234);
  m.write16(0x1F900012, 0x5678);
  EXPECT_EQ(m.read32(0x1F900010), 0x56781234u);
  EXPECT_EQ(m.read8(0x1F900011), 0x12);
  m.write32(0x1F900010, 0x0BAD0ACE);
  EXPECT_EQ(m.read16(0x1F900012), 0x0BAD);
  // The byte at the odd address is the upper half of the low register, so 0x0ACE becomes 0x77CE.
  m.write8(0x1F900011, 0x77);
  EXPECT_EQ(m.read16(0x1F900010), 0x77CE);
}

TEST(IopMemoryBus, Spu2DmaWithZeroBlockCountMovesOneWord) {
  IopMemory m;
  m.write32(0x1F8010C0, 0x1000);  // address
  m.write32(0x1F8010C4, 0);       // block count 0 counts as one word
  const uint64_t before = m.spu2().stats().dmaBytes;
  m.write32(0x1F8010C8, 0x01000201);
  EXPECT_EQ(m.spu2().stats().dmaBytes - before, 4u);
  // The readback lacks the 0x01000000 bit that the write had set, while the other bits stay.
  EXPECT_EQ(m.read32(0x1F8010C8), 0x00000201u);
  IopDmaCompletion done;
  ASSERT_TRUE(m.takeDmaCompletion(done));
  EXPECT_EQ(done.interruptLine, 36u);
  EXPECT_EQ(done.delayCycles, 64u);
  EXPECT_FALSE(m.takeDmaCompletion(done));
}

TEST(IopMemoryBus, CodePageWritesInvalidateEverything) {
  IopMemory m;
  // Code is tracked in pages of 256 bytes. Address 0x10FF is the last byte of page 0x10 and hits
  // the mark, while 0x2000 is in page 0x20 and leaves the generation alone.
  m.markCodePages(0x1000, 0x1100);
  const uint64_t generation = m.codeGeneration();
  m.write32(0x2000, 1);
  EXPECT_EQ(m.codeGeneration(), generation);
  m.write8(0x10FF, 1);
  EXPECT_EQ(m.codeGeneration(), generation + 1);
  EXPECT_FALSE(m.pageHasCode(0x1000));
}

TEST(IopMemoryBus, RegisterStoreKeepsItsLimit) {
  test::FakeIopHost host;
  IopMemory m(&host);
  // Fills the map to exactly its limit with addresses outside the two register pages. The next two
  // new addresses are dropped and read back as 0, with one log line for both.
  for (uint32_t k = 0; k < kIopRegisterMapLimit; ++k) m.write32(0x1E000000 + 4 * k, k + 1);
  m.write32(0x1C000000, 5);
  m.write32(0x1C000004, 5);
  EXPECT_EQ(m.read32(0x1C000000), 0u);
  EXPECT_EQ(host.takeLog().size(), 1u);
  m.write32(0x1E000000, 9);  // known addresses still update
  EXPECT_EQ(m.read32(0x1E000000), 9u);
  std::vector<uint8_t> state;
  m.saveState(state);
  IopMemory copy;
  size_t cursor = 0;
  // A map at its limit must still load, so the bus and the state reader have to agree on the same
  // bound.
  EXPECT_TRUE(copy.loadState(state.data(), state.size(), cursor));
}

// Touches the heap, the register map, the interrupt mask, RAM, the scratchpad and the SPU2, so
// that losing one of them in a save or load can show.
std::vector<uint8_t> busyState(IopMemory& m) {
  m.allocate(0x40, 16);
  m.write32(0x1E000010, 3);
  m.write32(0x1F801074, 0x9);
  m.write32(0x4000, 0x11223344);
  m.write8(0x1F800000, 0x5A);
  m.write16(0x1F9001B0, 0x8000);
  std::vector<uint8_t> out;
  m.saveState(out);
  return out;
}

TEST(IopMemoryState, RoundTripIsByteIdentical) {
  IopMemory a;
  const std::vector<uint8_t> first = busyState(a);
  IopMemory b;
  size_t cursor = 0;
  ASSERT_TRUE(b.loadState(first.data(), first.size(), cursor));
  EXPECT_EQ(cursor, first.size());
  std::vector<uint8_t> second;
  b.saveState(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(b.read32(0x1E000010), 3u);
  EXPECT_EQ(b.interruptMask(), 9u);
  EXPECT_EQ(b.findAllocation(0x120000)->size, 0x40u);
}

TEST(IopMemoryState, RefusesBadBlocksAndStaysUnchanged) {
  IopMemory a;
  const std::vector<uint8_t> good = busyState(a);
  IopMemory b;
  b.write32(0x4000, 0xDEAD);
  const uint64_t generation = b.codeGeneration();
  // The same memory takes every bad block in turn, so a refusal that changed its RAM word or
  // generation would also fail the cases after it.
  auto refused = [&](const std::vector<uint8_t>& bytes) {
    size_t cursor = 0;
    const bool ok = b.loadState(bytes.data(), bytes.size(), cursor);
    return !ok && cursor == 0 && b.read32(0x4000) == 0xDEAD && b.codeGeneration() == generation;
  };
  // Cuts of 0 and 3 bytes end inside the version word, 100 ends inside the register pages, and the
  // last one lacks a single scratchpad byte.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{100}, good.size() / 2, good.size() - 1}) {
    EXPECT_TRUE(refused(std::vector<uint8_t>(good.begin(), good.begin() + cut))) << cut;
  }
  std::vector<uint8_t> version = good;
  version[0] = 2;
  EXPECT_TRUE(refused(version));
  // Allocation count 65,537, right after the register map.
  std::vector<uint8_t> tooMany = good;
  // Five words, the pending byte, the interrupt line and the 64-bit delay make 33 bytes; the two
  // register pages add 0x4000.
  const size_t mapCount = 4 * 5 + 1 + 4 + 8 + 0x4000;
  uint32_t entries;
  std::memcpy(&entries, &tooMany[mapCount], 4);
  const uint32_t count = 65537;
  // Skips the map's own count and its 8-byte entries. The count written is one above the limit
  // that parseState passes to the reader.
  std::memcpy(&tooMany[mapCount + 4 + 8 * entries], &count, 4);
  EXPECT_TRUE(refused(tooMany));
}

}  // namespace
}  // namespace halx::iop
