/*
 * Checks the formatter and the printf entry points against a zeroed 32 MB guest memory and a
 * hand-filled register context. Most cases place strings with putString, load argument slots with
 * reg or putWord, then either call an entry point and look at v0 and memory, or call format to
 * reach formatGuestString directly with a chosen convention and first slot. The runtime pointer is
 * null throughout, so memory accesses depend on ram alone.
 */
#include "stubs/guest_printf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ps2_stubs {
namespace {

class GuestPrintfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ram.assign(0x2000000, 0);
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[GPR_SP].d[0] = kSp;
  }
  // Strings are laid out upwards from 0x2000, and the 16 extra bytes leave room for the terminator
  // and a gap. They must stay below the fixed destinations at 0x8000 and 0x9000.
  u32 putString(const char* s) {
    const u32 at = next;
    std::memcpy(ram.data() + at, s, std::strlen(s) + 1);
    next += static_cast<u32>(std::strlen(s)) + 16;
    return at;
  }
  void putWord(u32 at, u32 v) { std::memcpy(ram.data() + at, &v, 4); }
  // The stack base has to follow the same rule as printfBody and sprintfBody, or the stack slots
  // tested here would differ from the real ones.
  std::string format(const char* fmt, VarArgAbi abi, s32 firstSlot) {
    GuestVarArgs a{ram.data(), &ctx, nullptr, abi == VarArgAbi::N32 ? kSp : kSp + 16, firstSlot, abi};
    return formatGuestString(ram.data(), fmt, a);
  }
  void reg(int slot, u64 v) { ctx.gpr[GPR_A0 + slot].d[0] = v; }

  static constexpr u32 kSp = 0x1000000;
  std::vector<u8> ram;
  R5900Context ctx;
  u32 next = 0x2000;
};

TEST_F(GuestPrintfTest, SprintfWritesTextAndCount) {
  const u32 dest = 0x8000;
  reg(0, dest);
  reg(1, putString("%d-%s"));
  reg(2, 42);
  reg(3, putString("ab"));
  sprintf(ram.data(), &ctx, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(ram.data() + dest), "42-ab");
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], 5);
  reg(3, 0);
  sprintf(ram.data(), &ctx, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(ram.data() + dest), "42-(null)");
}

TEST_F(GuestPrintfTest, SprintfCutsAt255AndNullFormatFails) {
  // 300 characters stay under the 1024 limit on formats, so the cut seen below comes from the 255
  // limit on output.
  std::string longFmt(300, 'x');
  const u32 dest = 0x9000;
  reg(0, dest);
  reg(1, putString(longFmt.c_str()));
  sprintf(ram.data(), &ctx, nullptr);
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], 255);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(ram.data() + dest)), 255u);
  reg(1, 0);
  sprintf(ram.data(), &ctx, nullptr);
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], -1);
  // The -1 fills the low 64 bits of v0, while the upper half is expected to be zero.
  EXPECT_EQ(ctx.gpr[GPR_V0].d[1], 0u);
}

// In the "%hd" row 0x12345 is cut to 0x2345, which is 9029, and 0x80 as a signed byte is -128. In
// the "%lld" row the words join as 0x0123456789ABCDEF, and the 9 after them shows that the pair
// used two slots.
TEST_F(GuestPrintfTest, ConversionTable) {
  double pi = 3.14159;
  u64 piBits;
  std::memcpy(&piBits, &pi, 8);
  const u32 str = putString("text");
  struct Case {
    const char* fmt;
    std::vector<u64> slots;  // a0.. from slot 0
    const char* want;
  } cases[] = {
      {"%5.2f", {0, 0, piBits & 0xFFFFFFFF, piBits >> 32}, " 3.14"},  // odd slot skipped
      {"%Lf", {0, 0, piBits & 0xFFFFFFFF, piBits >> 32}, "3.141590"},  // no long double
      {"%lld|%d", {0x89ABCDEF, 0x01234567, 9}, "81985529216486895|9"},
      {"%d %u %x", {0xFFFFFFFF, 0xFFFFFFFF, 0xBEEF}, "-1 4294967295 beef"},
      {"%hd %hu %hhx %hhd", {0x12345, 0xFFFF8001, 0x1FF, 0x80}, "9029 32769 ff -128"},
      {"%*d|", {static_cast<u64>(-5), 7}, "7    |"},
      {"%.*d|", {static_cast<u64>(-1), 0}, "0|"},  // negative precision: as if omitted
      {"%.*s|", {2, str}, "te|"},
      {"%c%c", {'o', 0x16B}, "ok"},
      {"a%nb%d", {0, 3}, "ab3"},
      {"%b %5S %%", {}, "%b %5S %"},
      {"end %-0", {}, "end %-0"},
      {"%s", {0}, "(null)"},
      {"%08.3x|%-6s|%+d", {0xAB, str, 5}, "     0ab|text  |+5"},
  };
  for (const auto& c : cases) {
    // Unused slots are zeroed so that no value from the previous row can leak into this one.
    for (size_t k = 0; k < 8; ++k) reg(static_cast<int>(k), k < c.slots.size() ? c.slots[k] : 0);
    // Slot 0 is the first variadic slot here.
    EXPECT_EQ(format(c.fmt, VarArgAbi::WordSlots, c.fmt == std::string("%5.2f") || c.fmt == std::string("%Lf") ? 1 : 0), c.want)
        << c.fmt;
  }
}

TEST_F(GuestPrintfTest, StackSlotsFollowTheConvention) {
  for (int k = 0; k < 8; ++k) reg(k, static_cast<u64>(k));
  putWord(kSp + 16, 100);  // word slots: slot 8 at sp + 16
  putWord(kSp + 20, 101);
  EXPECT_EQ(format("%d %d %d %d %d %d %d %d %d %d", VarArgAbi::WordSlots, 0), "0 1 2 3 4 5 6 7 100 101");
  // The words at sp + 16 and sp + 20 belong to n32 slot 10, which this format doesn't reach.
  putWord(kSp + 0, 200);  // n32: 8-byte slots from sp
  putWord(kSp + 8, 201);
  EXPECT_EQ(format("%d %d %d %d %d %d %d %d %d %d", VarArgAbi::N32, 0), "0 1 2 3 4 5 6 7 200 201");
}

TEST_F(GuestPrintfTest, N32TakesOneSlotPerValue) {
  double half = -2.5;
  u64 bits;
  std::memcpy(&bits, &half, 8);
  // The 64-bit value sits in odd slot 1, which WordSlots would skip; N32 reads it there whole.
  reg(1, 0x123456789ABCDEF0ull);
  reg(2, bits);
  reg(3, static_cast<u64>(-7));
  EXPECT_EQ(format("%llx %.1f %d", VarArgAbi::N32, 1), "123456789abcdef0 -2.5 -7");
}

TEST_F(GuestPrintfTest, PrintfCountsAndRejectsNullFormat) {
  reg(0, putString("n=%d\n"));
  reg(1, 12);
  testing::internal::CaptureStdout();
  guestProgramPrintf(ram.data(), &ctx, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "n=12\n");
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], 5);
  // The title's printf counts what it would print and prints nothing.
  reg(0, putString("%s=%05d"));
  reg(1, putString("count"));
  reg(2, 42);
  testing::internal::CaptureStdout();
  printf(ram.data(), &ctx, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // "count=00042" has 11 characters.
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], 11);
  reg(0, 0);
  printf(ram.data(), &ctx, nullptr);
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], -1);
}

}  // namespace
}  // namespace ps2_stubs
