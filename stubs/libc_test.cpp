/*
 * Drives the guest C library bodies through guest registers and memory and checks their results,
 * log text and save-state parsing. Most tests load argument registers, run a body through call and
 * read v0; a register set for one call stays in force for the next until overwritten, so the order
 * of steps matters. The state tests build raw blocks byte by byte and feed them to the loader,
 * whose stream table is shared by the whole process.
 */
#include "stubs/libc.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "runtime/boot/io_paths.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

using LibcTest = StubFixture;

// The sixteen log lines belong to the name, not to the caller. This body call spends the first (48
// MiB cut to 32 MiB), the loop spends fifteen, and the last memcpy is the seventeenth clamp, which
// still clamps but prints nothing.
TEST_F(LibcTest, MemcpyClampLogsOncePerNameUpToSixteen) {
  testing::internal::CaptureStderr();
  reg(GPR_A0, 0x100000);
  reg(GPR_A1, 0x200000);
  reg(GPR_A2, 0x3000000);
  call(memcpy);
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "[memcpy] size clamp from 0x3000000 to 0x2000000\n");
  EXPECT_EQ(v0u(), 0x100000u);
  // 0x2000001 is one byte over the limit, the smallest length that gets clamped.
  for (int k = 0; k < 15; ++k) EXPECT_EQ(clampGuestMemop(0x2000001, "memcpy"), 0x2000000u);
  testing::internal::CaptureStderr();
  call(memcpy);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Of the 32 bytes, 16 fill 0x1FFFFF0 to 0x1FFFFFF and the other 16 land at 0 to 15, so byte 16
// must stay zero.
TEST_F(LibcTest, FillAndCopyWrapAtTheEndOfRdram) {
  reg(GPR_A0, 0x1FFFFF0);
  reg(GPR_A1, 0xAB);
  reg(GPR_A2, 32);
  call(memset);
  EXPECT_EQ(rdram[0x1FFFFF0], 0xAB);
  EXPECT_EQ(rdram[0x1FFFFFF], 0xAB);
  EXPECT_EQ(rdram[0], 0xAB);
  EXPECT_EQ(rdram[15], 0xAB);
  EXPECT_EQ(rdram[16], 0);
  // Overlapping copy: destination 4 above the source.
  for (int k = 0; k < 16; ++k) rdram[0x5000 + k] = static_cast<u8>(k + 1);
  // A plain forward byte copy would read bytes it had already overwritten and repeat 1, 2, 3, 4.
  // Expecting 1 to 16 holds memcpy to the same overlap rule as memmove.
  reg(GPR_A0, 0x5004);
  reg(GPR_A1, 0x5000);
  reg(GPR_A2, 16);
  call(memcpy);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(rdram[0x5004 + k], k + 1) << k;
  for (int k = 0; k < 16; ++k) rdram[0x6000 + k] = static_cast<u8>(k + 1);
  reg(GPR_A0, 0x6004);
  reg(GPR_A1, 0x6000);
  // The length in a2 is still the 16 set for memcpy.
  call(memmove);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(rdram[0x6004 + k], k + 1) << k;
}

// The strings differ at index 2, so length 3 gives -1 and length 2 gives 0. A zero-length memchr
// gives a null result, and a scratchpad match comes back as a guest address: 0x70000000 plus
// offset 16.
TEST_F(LibcTest, MemcmpAndMemchr) {
  putString(0x1000, "abc");
  putString(0x2000, "abd");
  reg(GPR_A0, 0x1000);
  reg(GPR_A1, 0x2000);
  reg(GPR_A2, 3);
  call(memcmp);
  EXPECT_EQ(v0(), -1);
  reg(GPR_A2, 2);
  call(memcmp);
  EXPECT_EQ(v0(), 0);
  reg(GPR_A2, 0);
  call(memchr);
  EXPECT_EQ(v0(), 0);
  host(0x70000000)[16] = 0x5A;
  reg(GPR_A0, 0x70000000);
  reg(GPR_A1, 0x5A);
  reg(GPR_A2, 64);
  call(memchr);
  EXPECT_EQ(v0u(), 0x70000010u);
}

// A match is the caller's own pointer plus the offset. 0x80003000 reaches the bytes stored at
// 0x3000, yet the first 'l', at offset 2, must be reported as 0x80003002 and not 0x3002.
TEST_F(LibcTest, StringMatchesKeepTheCallersAddressForm) {
  putString(0x70000020, "xyz");
  reg(GPR_A0, 0x70000020);
  reg(GPR_A1, 'z');
  call(strchr);
  EXPECT_EQ(v0u(), 0x70000022u);
  putString(0x3000, "hello");
  reg(GPR_A0, 0x80003000);
  reg(GPR_A1, 'l');
  call(strchr);
  EXPECT_EQ(v0u(), 0x80003002u);
  // Searching for zero finds the terminator itself, at offset 5 of "hello".
  reg(GPR_A1, 0);
  call(strchr);
  EXPECT_EQ(v0u(), 0x80003005u);
  putString(0x3100, "ll");
  // The needle uses the plain address form while a0 keeps the 0x80000000 form; the result follows
  // a0.
  reg(GPR_A1, 0x3100);
  call(strstr);
  EXPECT_EQ(v0u(), 0x80003002u);
}

TEST_F(LibcTest, StringCopiesAndComparisons) {
  putString(0x4000, "");
  reg(GPR_A0, 0x4000);
  call(strlen);
  EXPECT_EQ(v0(), 0);
  // The 0x77 fill shows both halves of the strncpy rule: "ab" is padded with six zeros to length
  // 8, and the ninth byte is left alone.
  std::memset(host(0x4100), 0x77, 16);
  putString(0x4200, "ab");
  reg(GPR_A0, 0x4100);
  reg(GPR_A1, 0x4200);
  reg(GPR_A2, 8);
  call(strncpy);
  EXPECT_EQ(std::memcmp(host(0x4100), "ab\0\0\0\0\0\0\x77", 9), 0);
  putString(0x4300, "head");
  reg(GPR_A0, 0x4300);
  // a1 still points at "ab" from the strncpy step.
  call(strcat);
  EXPECT_EQ(str(0x4300), "headab");
  // Compares "ab" with "headab"; 'a' sorts before 'h', so the result is negative.
  reg(GPR_A1, 0x4300);
  reg(GPR_A0, 0x4200);
  call(strcmp);
  EXPECT_LT(v0(), 0);
  // With a length of 1 only the two 'h' bytes are compared, so "hx" and "headab" count as equal.
  reg(GPR_A2, 1);
  putString(0x4400, "hx");
  reg(GPR_A0, 0x4400);
  call(strncmp);
  EXPECT_EQ(v0(), 0);
}

TEST_F(LibcTest, StringsNeverRunPastTheirRegion) {
  // An unterminated string at the end of the scratchpad and a copy into it.
  std::memset(host(0x70003FF0), 'q', 16);
  // The scratchpad ends at 0x70003FFF, so 16 bytes remain and strlen stops there without having
  // met a zero.
  reg(GPR_A0, 0x70003FF0);
  call(strlen);
  EXPECT_EQ(v0(), 16);
  putString(0x5000, "0123456789abcdefghij");
  // Only 8 bytes are left in the region, so the 20-character source is cut to "01234567".
  reg(GPR_A0, 0x70003FF8);
  reg(GPR_A1, 0x5000);
  call(strcpy);
  EXPECT_EQ(std::memcmp(host(0x70003FF8), "01234567", 8), 0);
  reg(GPR_A0, 0x70003FF0);
  reg(GPR_A1, 0x70003FF0);
  call(strcmp);
  EXPECT_EQ(v0(), 0);
}

TEST_F(LibcTest, InvalidPointersAreReportedWithTheFailureResult) {
  testing::internal::CaptureStderr();
  // A separate context and null guest memory make every address unresolvable. strcmp then answers
  // 1, so the strings don't look equal, and strlen answers 0.
  R5900Context c{};
  c.gpr[GPR_A0].d[0] = 0x1000;
  c.gpr[GPR_A1].d[0] = 0x2000;
  ps2_stubs::strcmp(nullptr, &c, nullptr);
  EXPECT_EQ(c.gpr[GPR_V0].sd[0], 1);
  ps2_stubs::strlen(nullptr, &c, nullptr);
  EXPECT_EQ(c.gpr[GPR_V0].sd[0], 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "strcmp error: Invalid address provided. Str1: 0x1000 (host ptr valid: 0), Str2: 0x2000 (host ptr valid: 0)\n"
            "strlen error: Invalid address provided: 0x1000\n");
}

// v0 holds the full 64-bit quotient and v1 its upper 32 bits, zero-extended: -3 gives 0xFFFFFFFF
// and 0x100000000 gives 1. Division by zero yields 0, 7 / -2 truncates toward zero, and INT64_MIN
// / -1 wraps back to INT64_MIN, a case that is undefined for a plain C++ division.
TEST_F(LibcTest, DivdiKnownAnswers) {
  struct Case {
    s64 n, d;
    u64 v0, v1;
  } cases[] = {
      {7, 0, 0, 0},
      {7, -2, static_cast<u64>(-3), 0xFFFFFFFF},
      {INT64_MIN, -1, 0x8000000000000000ull, 0x80000000},
      {0x100000000ll * 5, 5, 0x100000000ull, 1},
      {-9, 3, static_cast<u64>(-3), 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    reg(GPR_A0, static_cast<u64>(c.n));
    reg(GPR_A1, static_cast<u64>(c.d));
    call(__divdi3);
    EXPECT_EQ(ctx.gpr[GPR_V0].d[0], c.v0) << c.n << "/" << c.d;
    EXPECT_EQ(ctx.gpr[GPR_V1].d[0], c.v1) << c.n << "/" << c.d;
    EXPECT_EQ(ctx.gpr[GPR_V0].d[1], 0u);
  }
}

TEST_F(LibcTest, MathBodiesUseTheirRegisters) {
  // 3.0 is nearest to 2 quarter turns, so v0 is 2 and the remainder is about -0.1416. The expected
  // value uses fma because a separately rounded product could differ in the last bit.
  ctx.fpr[12] = 3.0f;
  reg(GPR_A0, 0x7000);
  call(__ieee754_rem_pio2f);
  EXPECT_EQ(v0(), 2);
  EXPECT_EQ(flt(0x7000), std::fma(-2.0f, 1.5707964f, 3.0f));
  EXPECT_EQ(flt(0x7004), 0.0f);
  ctx.fpr[12] = 0.5f;
  ctx.fpr[13] = 0.25f;
  // With a0 zero, the sine ignores the 0.25 in f13; the cosine adds it and works on 0.75.
  reg(GPR_A0, 0);
  call(__kernel_sinf);
  EXPECT_EQ(ctx.fpr[0], std::sin(0.5f));
  call(__kernel_cosf);
  EXPECT_EQ(ctx.fpr[0], std::cos(0.75f));
  const double x = -2.5;
  // The double argument travels as raw bits in a0, not in a float register.
  std::memcpy(&ctx.gpr[GPR_A0].d[0], &x, 8);
  ctx.gpr[GPR_V0].d[1] = 0x1234;
  call(floor);
  double r;
  std::memcpy(&r, &ctx.gpr[GPR_V0].d[0], 8);
  EXPECT_EQ(r, -3.0);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[1], 0x1234u);  // a double result keeps the upper half
  // a0 still holds -2.5. Taking floor's result from v0 instead would give 3.
  call(fabs);
  std::memcpy(&r, &ctx.gpr[GPR_V0].d[0], 8);
  EXPECT_EQ(r, 2.5);
}

TEST_F(LibcTest, AllocatorsAndRandom) {
  // The _r form takes count and size in a1 and a2. A zero count gives null, and so does 0x10000 *
  // 0x10001 = 0x100010000, whose low 32 bits alone would pass for a small 64 KiB request.
  reg(GPR_A1, 0);
  reg(GPR_A2, 16);
  call(_calloc_r);
  EXPECT_EQ(v0(), 0);
  reg(GPR_A1, 0x10000);
  reg(GPR_A2, 0x10001);
  call(_calloc_r);
  EXPECT_EQ(v0(), 0);
  reg(GPR_A0, 64);
  call(malloc);
  const u32 block = v0u();
  EXPECT_NE(block, 0u);
  EXPECT_EQ(block % 16, 0u);
  reg(GPR_A0, block);
  call(free);
  reg(GPR_A0, 7);
  call(srand);
  EXPECT_EQ(v0(), 0);
  for (int k = 0; k < 100; ++k) {
    call(rand);
    EXPECT_GE(v0(), 0);
    EXPECT_LE(v0(), 32767);
  }
  // Handle 0 succeeds without naming a stream; 5 is not an open handle, so it fails and is logged.
  reg(GPR_A0, 0);
  call(fflush);
  EXPECT_EQ(v0(), 0);
  testing::internal::CaptureStderr();
  reg(GPR_A0, 5);
  call(fflush);
  EXPECT_EQ(v0(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fflush error: Invalid file handle 0x5\n");
}

// Builds the saved layout: version, next handle and entry count, then per entry the handle,
// length-prefixed path and mode, and a 64-bit position. The count therefore sits at byte offset 8.
std::vector<u8> libcBlock(u32 nextHandle, const std::vector<std::tuple<u32, std::string, std::string, s64>>& entries) {
  std::vector<u8> b;
  appendU32(b, 1);
  appendU32(b, nextHandle);
  appendU32(b, static_cast<u32>(entries.size()));
  for (const auto& [h, path, mode, pos] : entries) {
    appendU32(b, h);
    appendU32(b, static_cast<u32>(path.size()));
    appendBytes(b, path.data(), path.size());
    appendU32(b, static_cast<u32>(mode.size()));
    appendBytes(b, mode.data(), mode.size());
    appendU64(b, static_cast<u64>(pos));
  }
  return b;
}

class LibcStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    base = std::filesystem::temp_directory_path() / ("velquor_libc_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "root");
    IoPathSettings s;
    s.elfDirectory = (base / "root").string();
    // The roots set here all point at base/root, so a file directly under base counts as outside
    // them.
    s.hostRoot = s.cdRoot = s.mc0Root = (base / "root").string();
    setIoPathSettings(s);
    std::ofstream(base / "root" / "data.bin") << "0123456789";
  }
  void TearDown() override {
    // Leave the process-wide table empty for the other tests.
    const std::vector<u8> empty = libcBlock(1, {});
    u64 cursor = 0;
    EXPECT_TRUE(loadLibcState(empty.data(), empty.size(), cursor));
    std::filesystem::remove_all(base);
  }
  std::filesystem::path base;
};

TEST_F(LibcStateTest, RoundTripReopensAtThePosition) {
  const std::string path = (base / "root" / "data.bin").string();
  std::vector<u8> b = libcBlock(0, {{4, path, "rb", 3}, {5, (base / "root" / "new.bin").string(), "w", 0}});
  u64 cursor = 0;
  ASSERT_TRUE(loadLibcState(b.data(), b.size(), cursor));
  EXPECT_EQ(cursor, b.size());
  EXPECT_EQ(libcOpenStreamCount(), 2u);
  EXPECT_TRUE(std::filesystem::exists(base / "root" / "new.bin"));  // created by "w+b"
  std::vector<u8> saved;
  saveLibcState(saved);
  BlockReader r{saved.data(), saved.size(), 0};
  u32 version, next, count;
  ASSERT_TRUE(r.u32v(version) && r.u32v(next) && r.u32v(count));
  EXPECT_EQ(next, 1u);  // a saved 0 restores 1
  EXPECT_EQ(count, 2u);
}

// One valid stream is loaded first. Each refused block must leave that stream in place and its own
// cursor at 0, which shows that a failed load doesn't commit partial results.
TEST_F(LibcStateTest, MalformedOrForeignBlocksChangeNothing) {
  const std::string inside = (base / "root" / "data.bin").string();
  std::vector<u8> good = libcBlock(2, {{4, inside, "rb", 0}});
  u64 cursor = 0;
  ASSERT_TRUE(loadLibcState(good.data(), good.size(), cursor));
  const std::vector<std::vector<u8>> bad = {
      libcBlock(1, std::vector<std::tuple<u32, std::string, std::string, s64>>(0)),  // patched to 4097 below
      libcBlock(1, {{1, std::string(4097, 'a'), "rb", 0}}),
      libcBlock(1, {{1, inside, std::string(65, 'r'), 0}}),
      libcBlock(1, {{1, inside, "rb", -1}}),
      libcBlock(1, {{1, (base / "outside.bin").string(), "w", 0}}),
      libcBlock(1, {{1, (base / "root" / ".." / "escape.bin").string(), "a", 0}}),
      libcBlock(1, {{1, "/etc/passwd", "rb", 0}}),
  };
  for (size_t k = 0; k < bad.size(); ++k) {
    std::vector<u8> b = bad[k];
    // 4097 is 0x1001, stored low byte first over the zero count.
    if (k == 0) b[8] = 0x01, b[9] = 0x10;  // count 4097
    u64 c = 0;
    EXPECT_FALSE(loadLibcState(b.data(), b.size(), c)) << k;
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(libcOpenStreamCount(), 1u) << k;
  }
  // Modes "w" and "a" create files on open, so their absence proves the paths were refused before
  // opening.
  EXPECT_FALSE(std::filesystem::exists(base / "outside.bin"));
  EXPECT_FALSE(std::filesystem::exists(base / "escape.bin"));
  // Cuts into the last entry's 8-byte position.
  std::vector<u8> truncated(good.begin(), good.end() - 3);
  u64 c = 0;
  EXPECT_FALSE(loadLibcState(truncated.data(), truncated.size(), c));
}

}  // namespace
}  // namespace ps2_stubs
