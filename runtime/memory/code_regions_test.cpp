/*
 * Checks code regions through PS2Memory, then the saved state body that carries them along with
 * the rest of the memory. The first two tests register ranges and store into them, looking at the
 * messages and the modified bits. The others share a fixture that fills one memory with
 * recognizable values, saves it and loads the body, whole, cut short or altered, into a second
 * memory. They rely on offsets worked out from the body's fixed layout, so a change to that layout
 * means changing those constants too.
 */
#include "runtime/memory/ps2_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CodeRegions, RegistrationAndReports) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize());
  testing::internal::CaptureStderr();
  mem.registerCodeRegion(0x100000, 0x100000);
  // 0x2100001 - 0x100000 is 0x2000001, one byte over the 32 MiB limit.
  mem.registerCodeRegion(0x100000, 0x2100001);
  mem.registerCodeRegion(0x100000, 0x200000);
  // The repeat is dropped without a message, which is why only two lines are expected and one
  // region remains.
  mem.registerCodeRegion(0x100000, 0x200000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Ignoring invalid code region: start=0x100000 end=0x100000\n"
            "Ignoring oversized code region: start=0x100000 end=0x2100001\n");
  ASSERT_EQ(mem.codeRegions().regions().size(), 1u);
  // 0x100000 bytes at one bit per 4-byte word.
  EXPECT_EQ(mem.codeRegions().regions()[0].modifiedBits.size(), 0x40000u);
  EXPECT_TRUE(mem.isInCodeRegion(0x1FFFFF));
  EXPECT_FALSE(mem.isInCodeRegion(0x200000));
}

TEST(CodeRegions, StoresMarkTheWordsTheyCover) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize());
  // Six bytes, so the second word is only partly inside the region but still has a bit.
  mem.registerCodeRegion(0x100000, 0x100006);
  ASSERT_EQ(mem.codeRegions().regions()[0].modifiedBits.size(), 2u);
  ASSERT_TRUE(mem.write8(0x100000, 1));
  EXPECT_FALSE(mem.codeRegions().regions()[0].modifiedBits[0]) << "byte stores mark nothing";
  ASSERT_TRUE(mem.write32(0x100004, 1));
  EXPECT_TRUE(mem.codeRegions().regions()[0].modifiedBits[1]);
  EXPECT_FALSE(mem.codeRegions().regions()[0].modifiedBits[0]);
  // The 16 bytes run past the region's end at 0x100006; marking is clipped to the two words it
  // has.
  ASSERT_TRUE(mem.write128(0x100000, 1));
  EXPECT_TRUE(mem.codeRegions().regions()[0].modifiedBits[0]);
  // A zero length must return without marking or failing.
  mem.markCodeWritten(0x100000, 0);
}

// Memory a gets a distinct value in each of many parts of the state, while b stays freshly
// initialized, so a value found in b after a load came from the body.
struct StateTest : ::testing::Test {
  PS2Memory a, b;
  void SetUp() override {
    ASSERT_TRUE(a.initialize());
    ASSERT_TRUE(b.initialize());
    a.write32Checked(0x12340, 0xCAFEBABE);
    a.scratchpad()[5] = 7;
    a.gsLocalMemory()[9] = 8;
    a.vu1Data()[3] = 9;
    a.writeTlbEntry(3, 0x40000000, 0x123, 0x6000, true);
    a.writeHwRegister(0x10000010, 0x80);  // T0 mode with CUE
    a.storeRegisterWord(0x10009030, 0x5550);
    a.storeRegisterWord(0x1200FFF0, 0x77);  // outside the page: the hashed map
    a.storeRegisterWord(0x1300FFF0, 0x78);
    a.registerCodeRegion(0x100000, 0x100020);
    a.markCodeWritten(0x100008, 4);
    a.gif().heldPath3Packets.push_back(std::vector<u8>(32, 3));
    // This entry refers to 2 quadwords at 0x1000, while the VIF1 entry below carries its own 16
    // bytes, so both kinds of queue entry are saved.
    a.dma().gifQueue.push_back({0, 0x1000, 2, {}});
    a.dma().vif1Queue.push_back({1, 0x70000000, 0, std::vector<u8>(16, 4)});
    a.postPendingInterrupt(2);
    a.gif().path3Masked = 1;
    a.gif().directQwords = 12;
  }
  static std::vector<u8> save(PS2Memory& m) {
    std::vector<u8> out;
    m.saveState(out);
    return out;
  }
};

// Offsets of the counted blocks in a body.
constexpr size_t kPageCountAt = 4 + 4 + 4 + 32 + 4 * 24 + 20 * 8 + 92 + 92 + 280;
// Skips the page count word and its 16384 four-byte entries.
constexpr size_t kBitmapCountAt = kPageCountAt + 4 + 16384 * 4;

TEST_F(StateTest, SaveLoadSaveIsByteIdentical) {
  const std::vector<u8> body = save(a);
  // Taken before the load, because loading must raise each micro memory write count by exactly
  // one.
  const u64 counter0 = b.vu0MicroWriteCount(), counter1 = b.vu1MicroWriteCount();
  u64 offset = 0;
  ASSERT_TRUE(b.loadState(body.data(), body.size(), offset));
  EXPECT_EQ(offset, body.size());
  EXPECT_EQ(save(b), body);
  EXPECT_EQ(b.vu0MicroWriteCount(), counter0 + 1);
  EXPECT_EQ(b.vu1MicroWriteCount(), counter1 + 1);
  // The fixture's write of 0x80 to the T0 mode register enabled timer 0, so bit 0 must be set in b
  // as well.
  EXPECT_EQ(b.auxState().timerEnableMask, 1);
  // The fixture marked 0x100008, 8 bytes into the region, which is word 2.
  EXPECT_TRUE(b.codeRegions().regions()[0].modifiedBits[2]);
  EXPECT_EQ(b.takePendingDmacCauses(), std::vector<u32>{2});
  u32 v = 0;
  ASSERT_TRUE(b.read32(0x12340, v));
  EXPECT_EQ(v, 0xCAFEBABEu);
  EXPECT_EQ(b.loadRegisterWord(0x1300FFF0), 0x78u);
}

// The body's layout is fixed: a digest of the fixture's bytes (with a timer
// part-way through a tick) catches any field that moved, widened or went.
TEST_F(StateTest, BodyBytesKeepTheirLayout) {
  a.advanceTimers(123457);
  const std::vector<u8> body = save(a);
  u64 digest = 0xcbf29ce484222325ull;
  // Each byte is mixed in before the multiply, so the digest depends on the order of the bytes as
  // well as their values. The unsigned product wraps by design.
  for (u8 byte : body) digest = (digest ^ byte) * 0x100000001b3ull;
  EXPECT_EQ(body.size(), 39972360u);
  EXPECT_EQ(digest, 0x77da850e2766656eull);
}

TEST_F(StateTest, RefusalsLeaveTheMemoryUnchanged) {
  const std::vector<u8> body = save(a);
  // Compared once at the end, after all the refused loads, so a change left behind by any of them
  // would show.
  const std::vector<u8> before = save(b);
  auto refused = [&](const std::vector<u8>& bytes) {
    u64 offset = 0;
    // A refusal must also leave the caller's offset where it was.
    return !b.loadState(bytes.data(), bytes.size(), offset) && offset == 0;
  };
  // Every prefix around the fixed fields and counted blocks, a stride through
  // the long runs of words and the memory images.
  const size_t fixedEnd = body.size() - 0x240E000 - PS2_SPARE_BLOCK_SIZE;
  auto prefixRefused = [&](size_t n) {
    u64 offset = 0;
    // Passes a shorter length over the same buffer, so the thousands of cuts need no copy of a
    // body of about 40 MB.
    return !b.loadState(body.data(), n, offset) && offset == 0;
  };
  for (size_t n = 0; n < fixedEnd;) {
    ASSERT_TRUE(prefixRefused(n)) << n;
    // Cuts at every byte near the counts and the end of the fixed part, and every 509 bytes
    // elsewhere. As 509 is odd, the strided cuts fall at all positions within a word.
    const bool dense = n < kPageCountAt + 64 || (n + 64 > kBitmapCountAt && n < kBitmapCountAt + 2200) ||
                       n + 2048 > fixedEnd;
    n += dense ? 1 : 509;
  }
  for (size_t n : {fixedEnd, fixedEnd + 1, body.size() / 2, body.size() - 1}) EXPECT_TRUE(prefixRefused(n)) << n;
  auto with = [&](size_t at, u32 value) {
    std::vector<u8> bad = body;
    std::memcpy(bad.data() + at, &value, 4);
    return bad;
  };
  auto wordAt = [&](size_t at) {
    u32 v;
    // Copied rather than read through a cast pointer, since the offset need not be aligned.
    std::memcpy(&v, body.data() + at, 4);
    return v;
  };
  const size_t mapCountAt = kBitmapCountAt + 4 + 256 * 8;
  // Skips the map's count and two 8-byte entries, one for each of the fixture's register words
  // outside the page.
  const size_t tlbCountAt = mapCountAt + 4 + 2 * 8;
  // Confirms the computed offsets first; otherwise the altered words below could land in other
  // fields and be refused for the wrong reason.
  ASSERT_EQ(wordAt(kPageCountAt), 16384u);
  ASSERT_EQ(wordAt(kBitmapCountAt), 256u);
  ASSERT_EQ(wordAt(mapCountAt), 2u);
  ASSERT_EQ(wordAt(tlbCountAt), 48u);
  EXPECT_TRUE(refused(with(0, 2))) << "version";
  // On a little-endian host the 2 lands in the byte at offset 4.
  EXPECT_TRUE(refused(with(4, 2))) << "bool byte of 2";
  EXPECT_TRUE(refused(with(kPageCountAt, 16383)));
  EXPECT_TRUE(refused(with(kPageCountAt, 0)));
  EXPECT_TRUE(refused(with(kBitmapCountAt, 255)));
  EXPECT_TRUE(refused(with(tlbCountAt, 47)));
  EXPECT_TRUE(refused(with(tlbCountAt, 49)));
  EXPECT_TRUE(refused(with(fixedEnd - 4, 0x100000))) << "spare size";
  EXPECT_EQ(save(b), before);
  // A start offset beyond the size must be refused too; an unsigned size minus offset would wrap
  // to a huge remainder.
  u64 past = body.size() + 1;
  EXPECT_FALSE(b.loadState(body.data(), body.size(), past));
}

TEST_F(StateTest, SpareBlockMayBeAbsentFromTheBody) {
  std::vector<u8> body = save(a);
  const size_t spareAt = body.size() - 0x240E000 - PS2_SPARE_BLOCK_SIZE - 4;
  const u32 zero = 0;
  // Sets the size word just before the memory images to 0, and the body is then shortened by the
  // same amount to match.
  std::memcpy(body.data() + spareAt, &zero, 4);
  body.resize(body.size() - PS2_SPARE_BLOCK_SIZE);
  // A marker in b's own spare block, which a body without one must leave alone.
  b.spareBlock()[0] = 0x42;
  u64 offset = 0;
  ASSERT_TRUE(b.loadState(body.data(), body.size(), offset));
  EXPECT_EQ(b.spareBlock()[0], 0x42);
}

}  // namespace
