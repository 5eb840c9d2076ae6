/*
 * Checks the guest memory from the outside: address translation, loads and stores at each width,
 * register side effects, guest pointers and allocation. Many tests walk a table of addresses, and
 * many write through one alias of a location and read through another, so translation and storage
 * are checked together. The fixture gives each of its tests a newly initialised memory, while the
 * lifecycle and edge tests build their own to control when, or whether, initialize runs. The last
 * test has no expectations and depends on a sanitizer build to report a stray access.
 */
#include "runtime/memory/ps2_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class MemoryTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so TLB entries, registers and code
  // regions never carry over. The fatal assert keeps a test body from running on memory that
  // failed to allocate.
  void SetUp() override { ASSERT_TRUE(mem->initialize()); }
  std::unique_ptr<PS2Memory> mem = std::make_unique<PS2Memory>();
  u8* rdram() { return mem->rdram(); }
};

TEST_F(MemoryTest, InitializeGivesZeroedMemoriesAndDisplayDefaults) {
  EXPECT_EQ(mem->tlb().size(), 48u);
  for (const TlbEntry& e : mem->tlb()) EXPECT_FALSE(e.valid);
  EXPECT_EQ(mem->rdram()[0x1FFFFFF], 0);
  // Slots lie 16 bytes apart from 0x12000000, so slot 7 is the register at 0x12000070 and slot 8
  // the one at 0x12000080. Other tests here use these non-zero defaults to tell a real register
  // read from an unmapped one.
  EXPECT_EQ(mem->gsPrivilegedRegisters()[7], 0x1400u);
  EXPECT_EQ(mem->gsPrivilegedRegisters()[8], 0x001BF27F00000000ull);
  EXPECT_EQ(mem->gsPrivilegedRegisters()[9], 0x1400u);
  EXPECT_EQ(mem->gsPrivilegedRegisters()[10], 0x001BF27F00000000ull);
  // Reinitialising starts clean and bumps the micro counters again.
  const u64 vu1 = mem->vu1MicroWriteCount();
  mem->rdram()[5] = 7;
  ASSERT_TRUE(mem->initialize());
  EXPECT_EQ(mem->rdram()[5], 0);
  // The counter goes up rather than back to zero, so code that remembers an older count can tell
  // that the micro memory was replaced.
  EXPECT_EQ(mem->vu1MicroWriteCount(), vu1 + 1);
}

TEST_F(MemoryTest, TranslationOfFixedSegments) {
  // The segments are reduced differently. Addresses at 0x2 and 0x3 wrap at 32 MiB, so 0x22000010
  // becomes 0x10, while KSEG0 and KSEG1 lose only their top three bits, so 0xA2000000 becomes
  // 0x02000000, which is past RDRAM.
  struct Case {
    u32 addr;
    u32 expected;
  } cases[] = {
      {0x70000010, 0x10},        {0x70003FFF, 0x3FFF},      {0xF0000010, 0x10},
      {0x70004000, 0x70004000},  // just past the scratchpad: plain KUSEG
      {0x30000010, 0x10},        {0x22000010, 0x10},        {0x00100000, 0x00100000},
      {0x02000004, 0x02000004},  {0x80100000, 0x00100000},  {0xA2000000, 0x02000000},
      {0xBFC00000, 0x1FC00000},
  };
  for (const Case& c : cases) {
    u32 out = 0;
    ASSERT_TRUE(mem->translateAddress(c.addr, out)) << std::hex << c.addr;
    EXPECT_EQ(out, c.expected) << std::hex << c.addr;
  }
}

TEST_F(MemoryTest, TlbMapsOnlyTheMatchingPage) {
  u32 out = 0;
  // No entry is valid yet, so the mapped segment misses. Both forms are tried: one returns false,
  // the other throws with the address in the message.
  EXPECT_FALSE(mem->translateAddress(0xC0001234, out));
  try {
    mem->translateOrThrow(0xC0001234);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TLB miss for address: 0xc0001234");
  }
  // The low bits 0xABC are there to be discarded: the entry reads back as 0xC0000000. Frame 0x100
  // gives base 0x00100000, so offset 0x234 lands at 0x00100234.
  ASSERT_TRUE(mem->writeTlbEntry(3, 0xC0000ABC, 0x00100, 0, true));
  ASSERT_TRUE(mem->translateAddress(0xC0000234, out));
  EXPECT_EQ(out, 0x00100234u);
  EXPECT_FALSE(mem->translateAddress(0xC0001234, out));
  EXPECT_EQ(mem->probeTlb(0xC0000000), 3);
  EXPECT_EQ(mem->probeTlb(0xC0001000), -1);

  u32 vpn, pfn, mask;
  bool valid;
  ASSERT_TRUE(mem->readTlbEntry(3, vpn, pfn, mask, valid));
  EXPECT_EQ(vpn, 0xC0000000u);
  EXPECT_TRUE(valid);
  // Index 48 is the first one past the 48-entry table; both calls must refuse it.
  EXPECT_FALSE(mem->writeTlbEntry(48, 0, 0, 0, true));
  EXPECT_FALSE(mem->readTlbEntry(48, vpn, pfn, mask, valid));

  // Page-mask bits widen the match (bit 12 stays a compare bit: only one
  // page of a pair is modelled).
  ASSERT_TRUE(mem->writeTlbEntry(4, 0xD0000000, 0x00200, 0x00006000, true));
  // Mask 0x6000 takes bits 13 and 14 out of the compare and adds them to the offset, so 0xD0006FFC
  // matches and gives 0x00200000 + 0x6FFC. Address 0xD0001000 differs in bit 12 and misses.
  ASSERT_TRUE(mem->translateAddress(0xD0006FFC, out));
  EXPECT_EQ(out, 0x00206FFCu);
  EXPECT_FALSE(mem->translateAddress(0xD0001000, out));
  u32 word = 0;
  // The store goes through the mapping and the load uses the physical address, which shows that
  // both reach the same RDRAM word.
  ASSERT_TRUE(mem->write32(0xD0000010, 0xAABBCCDD));
  ASSERT_TRUE(mem->read32(0x00200010, word));
  EXPECT_EQ(word, 0xAABBCCDDu);
}

TEST_F(MemoryTest, LoadsSeeTheMappedTarget) {
  std::memcpy(rdram() + 0x10, "\x11\x22\x33\x44", 4);
  std::memcpy(rdram() + 0x100000, "\x55\x66\x77\x88", 4);
  std::memcpy(mem->scratchpad() + 0x10, "\x01\x02\x03\x04", 4);
  mem->vu0Micro()[0xFFF] = 0x5A;
  // Words are little-endian, so bytes 01 02 03 04 read as 0x04030201. Address 0x12000084 picks the
  // upper half of slot 8, and 0xB2000070 reads 0 because the GS registers are not reachable
  // through KSEG1.
  struct Case {
    u32 addr;
    u32 expected;
  } cases[] = {
      {0x70000010, 0x04030201}, {0xF0000010, 0x04030201}, {0x30000010, 0x44332211},
      {0x80100000, 0x88776655}, {0xA2000000, 0},          {0x02000004, 0},
      {0x12000070, 0x1400},     {0x12000074, 0},          {0x12000084, 0x001BF27F},
      {0xB2000070, 0},          {0x11001000, 0},          {0x1FC00000, 0},
      {0x12000160, 0},  // names no slot
  };
  for (const Case& c : cases) {
    // The start value is non-zero, so a load that returned true without writing its result would
    // not pass for an unmapped zero.
    u32 v = 0xDEAD;
    ASSERT_TRUE(mem->read32(c.addr, v)) << std::hex << c.addr;
    EXPECT_EQ(v, c.expected) << std::hex << c.addr;
  }
  u8 b = 0;
  ASSERT_TRUE(mem->read8(0x11000FFF, b));
  EXPECT_EQ(b, 0x5A);
  u16 h = 0xFFFF;
  ASSERT_TRUE(mem->read16(0x12000070, h));  // GS range is unmapped for 16-bit
  EXPECT_EQ(h, 0);
  u64 d = 0;
  ASSERT_TRUE(mem->read64(0x12000080, d));
  EXPECT_EQ(d, 0x001BF27F00000000ull);
}

TEST_F(MemoryTest, MisalignmentAndTlbMissFailWithoutTouchingTheOutValue) {
  // Each of the first four addresses is aligned for the next smaller width but not for its own:
  // 0x108 is a multiple of 8 but not of 16. Address 0xC0001230 is aligned for every width, so only
  // the TLB miss can make it fail.
  struct Case {
    u32 addr;
    int width;
  } cases[] = {{0x101, 16}, {0x102, 32}, {0x104, 64}, {0x108, 128}, {0xC0001230, 32}, {0xC0001230, 8}};
  for (const Case& c : cases) {
    u8 v8 = 0xAB;
    u16 v16 = 0xABAB;
    u32 v32 = 0xABABABAB;
    u64 v64 = 7;
    u128 v128 = 9;
    bool ok = true;
    switch (c.width) {
      // The store is tried only once the load has failed, and ok ends up false only if both fail.
      case 8: ok = mem->read8(c.addr, v8) || mem->write8(c.addr, 1); break;
      case 16: ok = mem->read16(c.addr, v16) || mem->write16(c.addr, 1); break;
      case 32: ok = mem->read32(c.addr, v32) || mem->write32(c.addr, 1); break;
      case 64: ok = mem->read64(c.addr, v64) || mem->write64(c.addr, 1); break;
      default: ok = mem->read128(c.addr, v128) || mem->write128(c.addr, v128); break;
    }
    EXPECT_FALSE(ok) << std::hex << c.addr << " width " << std::dec << c.width;
    // Only the variable of the chosen width was passed in; its start value must survive the failed
    // load.
    EXPECT_EQ(v8, 0xAB);
    EXPECT_EQ(v16, 0xABAB);
    EXPECT_EQ(v32, 0xABABABABu);
    EXPECT_EQ(v64, 7u);
    EXPECT_TRUE(v128 == 9);
  }
  u64 d = 0;
  EXPECT_TRUE(mem->read64(0x12000070, d));
}

TEST_F(MemoryTest, ThrowingFormsNameTheAddress) {
  // Returning a fixed string when nothing is thrown turns a missing exception into an ordinary
  // mismatch that shows what was expected.
  auto message = [](auto fn) {
    try {
      fn();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no throw");
  };
  EXPECT_EQ(message([&] { mem->write32Checked(0x102, 1); }), "Unaligned 32-bit write at address: 0x102");
  EXPECT_EQ(message([&] { mem->write128Checked(0x108, 1); }), "Unaligned 128-bit write at address: 0x108");
  EXPECT_EQ(message([&] { mem->write32Checked(0xC0000000, 1); }), "TLB miss for address: 0xc0000000");
  EXPECT_EQ(message([&] { mem->read8Checked(0xC0000001); }), "TLB miss for address: 0xc0000001");
  EXPECT_EQ(message([&] { mem->write8Checked(0xC0000001, 1); }), "TLB miss for address: 0xc0000001");
  // KSEG0 address 0x80000003 and physical 0x3 are the same byte; byte accesses have no alignment
  // rule, so an odd address is fine.
  mem->write8Checked(0x80000003, 0x42);
  EXPECT_EQ(mem->read8Checked(0x3), 0x42);
}

TEST_F(MemoryTest, StoresReachTheirTargetsAndCountMicroWrites) {
  const u64 vu0 = mem->vu0MicroWriteCount();
  const u64 vu1 = mem->vu1MicroWriteCount();
  ASSERT_TRUE(mem->write32(0x1100C000, 1));  // VU1 data: no count
  EXPECT_EQ(mem->vu1MicroWriteCount(), vu1);
  // VU1 micro memory starts at 0x11008000. One store adds one to its counter, and the bytes land
  // in little-endian order.
  ASSERT_TRUE(mem->write32(0x11008000, 0xCAFEF00D));
  EXPECT_EQ(mem->vu1MicroWriteCount(), vu1 + 1);
  EXPECT_EQ(std::memcmp(mem->vu1Micro(), "\x0D\xF0\xFE\xCA", 4), 0);
  ASSERT_TRUE(mem->write8(0x11000000, 1));
  EXPECT_EQ(mem->vu0MicroWriteCount(), vu0 + 1);
  // An access that does not fit wholly in the memory is unmapped.
  ASSERT_TRUE(mem->write128(0x11000FF0, u128(1)));
  EXPECT_EQ(mem->vu0Micro()[0xFF0], 1);
  ASSERT_TRUE(mem->write32(0x11001000, 5));  // gap between VU0 memories: dropped

  // The two halves differ, so swapped halves would show up in the comparison.
  const u128 q = (u128(0x0123456789ABCDEFull) << 64) | 0xFEDCBA9876543210ull;
  ASSERT_TRUE(mem->write128(0xA0000100, q));
  u128 back = 0;
  ASSERT_TRUE(mem->read128(0x00000100, back));
  EXPECT_TRUE(back == q);
  ASSERT_TRUE(mem->write64(0x70000008, 0x1122334455667788ull));
  u32 lo = 0;
  // The 64-bit store put its low word at the lower address, so a 32-bit load there, through the
  // other scratchpad alias, returns 0x55667788.
  ASSERT_TRUE(mem->read32(0xF0000008, lo));
  EXPECT_EQ(lo, 0x55667788u);
  ASSERT_TRUE(mem->write16(0x3000000E, 0xBEEF));
  u16 h = 0;
  ASSERT_TRUE(mem->read16(0x8000000E, h));
  EXPECT_EQ(h, 0xBEEF);
  // Unmapped stores are dropped but succeed.
  ASSERT_TRUE(mem->write32(0x02000000, 1));
  // The address names a real GS register, but 16-bit stores do not reach it; the 32-bit load that
  // follows shows the default still in place.
  ASSERT_TRUE(mem->write16(0x12000070, 1));
  u32 dispfb = 0;
  ASSERT_TRUE(mem->read32(0x12000070, dispfb));
  EXPECT_EQ(dispfb, 0x1400u);
}

TEST_F(MemoryTest, GsPrivilegedStoresChangeOnlyTheSlot) {
  // Offset 0x74 is the upper half of slot 7, so the default 0x1400 in the lower half stays.
  ASSERT_TRUE(mem->write32(0x12000074, 0xAABBCCDD));
  EXPECT_EQ(mem->gsPrivilegedRegisters()[7], 0xAABBCCDD00001400ull);
  ASSERT_TRUE(mem->write64(0x12000000, 0x1234));
  EXPECT_EQ(mem->gsPrivilegedRegisters()[0], 0x1234u);
  // Stores made this way leave the privileged write count alone and add no word to the register
  // file.
  EXPECT_EQ(mem->gsPrivilegedWriteCount(), 0u);
  EXPECT_FALSE(mem->hasRegisterWord(0x12000000));
  ASSERT_TRUE(mem->write32(0xB2000000, 0x99));  // KSEG1 alias: unmapped
  EXPECT_EQ(mem->gsPrivilegedRegisters()[0], 0x1234u);
}

TEST_F(MemoryTest, CsrSignalAndFinishAreWriteOneToClear) {
  u64* csr = &mem->gsPrivilegedRegisters()[PS2_GS_CSR_SLOT];
  *csr = 0x0000000500000003ull;  // SIGNAL, FINISH set; high word 5
  // Writing 0x101 to a low word of 3 clears bit 0, where a one was written, keeps bit 1, where a
  // zero was written, and stores bit 8 as an ordinary bit, which gives 0x102. The high word keeps
  // its 5.
  ASSERT_TRUE(mem->write32(0x12001000, 0x1 | 0x100));
  EXPECT_EQ(*csr, 0x0000000500000102ull);
  // The upper half has no clearing rule: the written word simply replaces it.
  ASSERT_TRUE(mem->write32(0x12001004, 0x77));
  EXPECT_EQ(*csr, 0x0000007700000102ull);
  // A 64-bit store applies the same rule to its low word: the one in bit 1 clears FINISH, and bit
  // 8 takes the written zero. The high word is replaced.
  ASSERT_TRUE(mem->write64(0x12001000, 0xABCD000000000002ull));
  EXPECT_EQ(*csr, 0xABCD000000000000ull);
  u64 v = 0;
  ASSERT_TRUE(mem->read64(0x12001000, v));
  EXPECT_EQ(v, 0xABCD000000000000ull);
}

TEST_F(MemoryTest, RegisterPageWidths) {
  mem->storeRegisterWord(0x10008000, 0x00000101);  // VIF0_CHCR with STR
  u64 d = 0;
  // The 64-bit load has to come before the 32-bit one, because the latter changes the register: it
  // clears bit 8, turning 0x101 into 0x1, and stores that back.
  ASSERT_TRUE(mem->read64(0x10008000, d));  // raw words, STR kept
  EXPECT_EQ(d, 0x101u);
  EXPECT_EQ(mem->loadRegisterWord(0x10008000), 0x101u);
  u32 w = 0;
  ASSERT_TRUE(mem->read32(0x10008000, w));  // behaviour: STR clears
  EXPECT_EQ(w, 0x1u);
  EXPECT_EQ(mem->loadRegisterWord(0x10008000), 0x1u);

  mem->storeRegisterWord(0x10003000, 0x11223344);
  u8 b = 0;
  ASSERT_TRUE(mem->read8(0x10003002, b));
  EXPECT_EQ(b, 0x22);
  u16 h = 0;
  ASSERT_TRUE(mem->read16(0x10003002, h));
  EXPECT_EQ(h, 0x1122);
  // Narrow stores merge into the containing word. Byte 1 of 0x11223344 becomes 0xEE, giving
  // 0x1122EE44; the halfword store at offset 2, through KSEG1, then gives 0xABCDEE44.
  ASSERT_TRUE(mem->write8(0x10003001, 0xEE));
  EXPECT_EQ(mem->loadRegisterWord(0x10003000), 0x1122EE44u);
  ASSERT_TRUE(mem->write16(0xB0003002, 0xABCD));
  EXPECT_EQ(mem->loadRegisterWord(0x10003000), 0xABCDEE44u);

  u128 q = 5;
  // The word here is 0xABCDEE44, yet a 128-bit load from the register page yields zero; q starts
  // at 5 to prove that it was written.
  ASSERT_TRUE(mem->read128(0x10003000, q));
  EXPECT_TRUE(q == 0);
  // Wide stores split into 32-bit words, lowest first: two for 64 bits, and four for 128, where
  // the 4 shifted by 96 lands at offset 0xC.
  ASSERT_TRUE(mem->write64(0x10003100, 0x0000000200000001ull));
  EXPECT_EQ(mem->loadRegisterWord(0x10003100), 1u);
  EXPECT_EQ(mem->loadRegisterWord(0x10003104), 2u);
  ASSERT_TRUE(mem->write128(0x10003200, (u128(4) << 96) | 3));
  EXPECT_EQ(mem->loadRegisterWord(0x10003200), 3u);
  EXPECT_EQ(mem->loadRegisterWord(0x1000320C), 4u);
}

TEST_F(MemoryTest, VifFifoQuadwordsGoToTheInterpreters) {
  int vif0 = 0, vif1 = 0;
  u8 seen[16] = {};
  // The runners stand in for the interpreters. Each adds up the sizes it is given, so a total of
  // 16 means one quadword arrived once and at the right unit.
  mem->vif0CommandRunner = [&](PS2Memory&, const u8*, u32 size) { vif0 += int(size); };
  mem->vif1CommandRunner = [&](PS2Memory&, const u8* data, u32 size) {
    vif1 += int(size);
    std::memcpy(seen, data, 16);
  };
  ASSERT_TRUE(mem->write128(0x10005000, u128(0x0A0B0C0D)));
  // The KSEG1 alias is used on purpose: 0xB0004000 must reach VIF0 just as 0x10004000 would.
  ASSERT_TRUE(mem->write128(0xB0004000, u128(1)));
  EXPECT_EQ(vif0, 16);
  EXPECT_EQ(vif1, 16);
  EXPECT_EQ(seen[0], 0x0D);
  // The quadword is handed to the runner and not stored as a register value.
  EXPECT_FALSE(mem->hasRegisterWord(0x10005000));
}

TEST_F(MemoryTest, CodeStoresMarkOnlyWideRdramWrites) {
  mem->registerCodeRegion(0x100000, 0x100100);
  ASSERT_TRUE(mem->write8(0x100000, 1));
  ASSERT_TRUE(mem->write16(0x100004, 1));
  EXPECT_FALSE(mem->codeRegions().regions()[0].modifiedBits[0]);
  EXPECT_FALSE(mem->codeRegions().regions()[0].modifiedBits[1]);
  // There is one bit per 32-bit word, counted from the start of the region. Offset 0x10 is word 4,
  // and a 64-bit store also covers word 5.
  ASSERT_TRUE(mem->write64(0x100010, 1));
  EXPECT_TRUE(mem->codeRegions().regions()[0].modifiedBits[4]);
  EXPECT_TRUE(mem->codeRegions().regions()[0].modifiedBits[5]);
  // The end address is exclusive: 0x1000FC is the last word inside and 0x100100 is already
  // outside.
  EXPECT_TRUE(mem->isInCodeRegion(0x1000FC));
  EXPECT_FALSE(mem->isInCodeRegion(0x100100));
}

TEST_F(MemoryTest, GuestPointerKeepsOffsetZeroFallback) {
  u8* r = rdram();
  // Unlike the checked form below, this one gives a pointer for every address as long as the base
  // is not null: RDRAM addresses wrap at 32 MiB, so 0x02000010 gives offset 0x10, and unmapped or
  // TLB-mapped ones fall back to the base. Only the RDRAM base is passed in, yet scratchpad
  // addresses resolve to the scratchpad block.
  struct Case {
    u32 addr;
    u8* expected;
  } cases[] = {
      {0x50000000, r},        {0x80000010, r + 0x10},     {0xA1FFFFFF, r + 0x1FFFFFF},
      {0x02000010, r + 0x10}, {0x21000000, r + 0x1000000}, {0xC0000000, r},
      {0x70000020, mem->scratchpad() + 0x20},             {0xF0003FFF, mem->scratchpad() + 0x3FFF},
  };
  for (const Case& c : cases) EXPECT_EQ(guestPointer(r, c.addr), c.expected) << std::hex << c.addr;
  EXPECT_EQ(guestPointer(nullptr, 0x100), nullptr);
}

TEST_F(MemoryTest, CheckedGuestPointerRefusesWhatCouldNotBeWrittenSafely) {
  u8* r = rdram();
  // The 16-byte cases end exactly on the limit, for example 0x01FFFFF0 + 16 = 0x02000000, and are
  // accepted; one byte more is refused.
  struct Case {
    u32 addr;
    u32 size;
    u8* expected;
  } cases[] = {
      {0x80000010, 16, r + 0x10},
      {0x01FFFFF0, 16, r + 0x1FFFFF0},
      {0x01FFFFF0, 17, nullptr},  // would run past RDRAM
      {0x02000010, 4, nullptr},   // beyond 32 MiB: no wrap
      {0x50000000, 4, nullptr},   // unmapped: no offset-0 fallback
      {0xC0000000, 4, nullptr},
      {0x70003FF0, 16, mem->scratchpad() + 0x3FF0},
      {0x70003FF0, 17, nullptr},
      {0x30000010, 4, r + 0x10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(guestPointerChecked(r, c.addr, c.size), c.expected) << std::hex << c.addr << " +" << c.size;
  EXPECT_EQ(guestPointerChecked(nullptr, 0x100, 4), nullptr);
}

TEST_F(MemoryTest, ReadGuestU32WrapsEachByte) {
  u8* r = rdram();
  r[0x1FFFFFE] = 0x11;
  r[0x1FFFFFF] = 0x22;
  r[0] = 0x33;
  r[1] = 0x44;
  // The four bytes come from offsets 0x1FFFFFE, 0x1FFFFFF, 0 and 1, in that order, so the value is
  // 0x44332211. A single 4-byte copy would run past the end of RDRAM.
  EXPECT_EQ(readGuestU32(r, 0x01FFFFFE), 0x44332211u);
  EXPECT_EQ(readGuestU32(r, 0x81FFFFFE), 0x44332211u);
}

TEST(MemoryLifecycle, UninitialisedMemoryReadsZeroAndDropsStores) {
  // initialize is never called here, so there are no buffers: accesses still succeed, loads give
  // zero and stores have no effect.
  PS2Memory empty;
  u32 v = 1;
  EXPECT_TRUE(empty.read32(0x100, v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(empty.write32(0x70000000, 1));
}

}  // namespace

namespace {

TEST(MemoryLifecycle, AllocationFailureLeavesNothingAllocated) {
#ifdef VELQUOR_SANITIZED
  GTEST_SKIP() << "the sanitizer allocator aborts instead of failing";
#else
  PS2Memory mem;
  // The first call succeeds so that the failing one has live buffers to release; the checks below
  // would catch a pointer left over from it.
  ASSERT_TRUE(mem.initialize());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(mem.initialize(1ull << 62));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error initializing PS2 memory: std::bad_alloc\n");
  EXPECT_EQ(mem.rdram(), nullptr);
  EXPECT_EQ(mem.scratchpad(), nullptr);
  EXPECT_EQ(mem.vu1Micro(), nullptr);
  // The scratchpad address would normally resolve outside RDRAM, but a null base must still give
  // null.
  EXPECT_EQ(guestPointer(mem.rdram(), 0x70000000), nullptr);
  // A failed attempt must not spoil the object: a later call with the default size works.
  ASSERT_TRUE(mem.initialize());
#endif
}

}  // namespace

namespace {

// Accesses at the edges of every region, all widths, both directions: under
// the sanitizer build any access outside the owned buffers fails this test.
TEST(MemoryEdges, RandomAccessesStayInsideBuffers) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize());
  mem.writeTlbEntry(0, 0xC0000000, 0x01FFF, 0x01FFE000, true);  // 32 MiB page ending past RDRAM
  mem.writeTlbEntry(1, 0xE0000000, 0x11000, 0, true);            // onto VU0 micro memory
  // The region ends where RDRAM ends, so wide stores at the top of memory also exercise the last
  // of its modified bits.
  mem.registerCodeRegion(0x01FFFF00, 0x02000000);
  const u32 edges[] = {0x0,        0x01FFFFF0, 0x02000000, 0x11000FF0, 0x11003FF0, 0x11004FF0, 0x1100BFF0,
                       0x1100FFF0, 0x10000000, 0x1000FFF0, 0x12000000, 0x12001FF0, 0x70003FF0, 0xF0003FF0,
                       0x3FFFFFF0, 0x81FFFFF0, 0xBFFFFFF0, 0xC1FFFFF0, 0xE0000FF0, 0xFFFFFFF0};
  // The seed is fixed, so a failure can be repeated. The generator relies on unsigned arithmetic
  // wrapping at 32 bits.
  u32 seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 100000; ++i) {
    // Adding 0 to 31 covers both sides of a limit and many misaligned addresses: from 0x01FFFFF0
    // it reaches 0x0200000F, and from 0xFFFFFFF0 it wraps round to the bottom of memory.
    const u32 addr = edges[next() % (sizeof edges / sizeof edges[0])] + (next() % 32);
    const u32 v = next();
    // Return values are ignored because misaligned addresses and TLB misses are expected to fail;
    // what matters is where the accesses land.
    switch (next() % 10) {
      case 0: { u8 x; mem.read8(addr, x); break; }
      case 1: { u16 x; mem.read16(addr, x); break; }
      case 2: { u32 x; mem.read32(addr, x); break; }
      case 3: { u64 x; mem.read64(addr, x); break; }
      case 4: { u128 x; mem.read128(addr, x); break; }
      case 5: mem.write8(addr, u8(v)); break;
      case 6: mem.write16(addr, u16(v)); break;
      case 7: mem.write32(addr, v); break;
      case 8: mem.write64(addr, v); break;
      default: mem.write128(addr, u128(v)); break;
    }
  }
  SUCCEED();
}

}  // namespace
