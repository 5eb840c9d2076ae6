/*
 * Checks the CRC-32 and FNV-1a 64 routines against fixed values, and checks that hashing in pieces
 * matches hashing in one go. Since both routines have a fast path over eight or more bytes and a
 * byte-wise tail, the inputs are sized to reach each of them. The FNV zero shortcut is compared
 * with a plain byte loop, which serves as the reference.
 */
#include "savestate/checksums.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace savestate {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Expected values from Python's zlib.crc32.
TEST(Crc32, MatchesZlib) {
  // Holds each byte value once; its 256 bytes make 32 eight-byte rounds with no tail.
  std::vector<uint8_t> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
  // The lengths mix the two loops: 9 bytes take one eight-byte round and one tail byte, 43 take
  // five rounds and three tail bytes, and 3 use the tail alone.
  const struct {
    std::vector<uint8_t> data;
    uint32_t crc;
  } cases[] = {
      {{}, 0x00000000},
      {bytesOf("a"), 0xe8b7be43},
      {bytesOf("abc"), 0x352441c2},
      {bytesOf("123456789"), 0xcbf43926},
      {bytesOf("The quick brown fox jumps over the lazy dog"), 0x414fa339},
      {ramp, 0x29058c73},
      {std::vector<uint8_t>(32, 0x00), 0x190a55ad},
      {std::vector<uint8_t>(32, 0xFF), 0xff6cab0b},
      {bytesOf("HLVRSTAT"), 0xb39ca3f4},
  };
  for (const auto& c : cases) EXPECT_EQ(crc32(c.data.data(), c.data.size()), c.crc) << c.data.size();
}

TEST(Crc32, ContinuesLikeZlibAndIgnoresEmptyPieces) {
  const std::string whole = "123456789";
  uint32_t running = 0;
  // Both end points are included, so one piece is empty at cut 0 and at cut 9. Cut 1 puts the
  // eight-byte round in the second piece, cut 8 in the first.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    running = crc32Update(whole.data(), cut, 0);
    running = crc32Update(whole.data() + cut, whole.size() - cut, running);
    EXPECT_EQ(running, 0xcbf43926u) << cut;
  }
  // A null pointer returns the running value even with a nonzero length.
  EXPECT_EQ(crc32Update(nullptr, 10, 0x12345678u), 0x12345678u);
  EXPECT_EQ(crc32Update(whole.data(), 0, 0xCAFEF00Du), 0xCAFEF00Du);
}

TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(fnv1a64(nullptr, 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar", 6), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a64("123456789", 9), 0x06d5573923c6cdfcull);
  // Passing the hash of "1234" as the start value continues the chain, so the result equals that
  // of "123456789".
  EXPECT_EQ(fnv1a64("56789", 5, fnv1a64("1234", 4)), 0x06d5573923c6cdfcull);
}

// Zero words and zero blocks take a shortcut: buffers mixing zero runs of
// every length and alignment with other bytes hash as the byte chain does.
TEST(Fnv1a64, ZeroRunsHashAsTheByteChain) {
  auto chain = [](const uint8_t* p, size_t n, uint64_t h) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnv1a64Prime;
    return h;
  };
  std::vector<uint8_t> data(4096, 0);
  // A fixed seed gives the same buffer on each run, so a failure can be repeated.
  uint32_t seed = 99;
  for (size_t i = 0; i < data.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs of zeros of 1 to 300 bytes between single and clustered bytes.
    if ((seed >> 16) % 7 == 0) i += (seed >> 8) % 300;
    else if (i < data.size()) data[i] = uint8_t(seed >> 24 | 1);
  }
  // Blocks are counted from the start pointer, so each offset shifts the zero runs against them.
  // Length 63 stays in the byte loop, 64 is one block, and 65 adds a tail byte. The largest case,
  // 100 + 3996, ends exactly at the buffer's 4096 bytes.
  for (size_t start : {size_t(0), size_t(1), size_t(7), size_t(63), size_t(64), size_t(100)})
    for (size_t length : {size_t(0), size_t(8), size_t(63), size_t(64), size_t(65), size_t(1000), data.size() - 100})
      EXPECT_EQ(fnv1a64(data.data() + start, length, 0x1234), chain(data.data() + start, length, 0x1234))
          << start << " " << length;
  // 65536 zeros are 1024 whole blocks, so the result comes from the block multiplication alone.
  const std::vector<uint8_t> zeros(1 << 16, 0);
  EXPECT_EQ(fnv1a64(zeros.data(), zeros.size()), chain(zeros.data(), zeros.size(), kFnv1a64OffsetBasis));
}

}  // namespace
}  // namespace savestate
