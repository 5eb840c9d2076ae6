/*
 * Checks the debugger's text helpers against literal strings and its guest memory readers against
 * a real PS2Memory. The plain tests pass fixed values to lookup and formatting functions. The
 * HexView fixture sets up fresh guest memory before a test, which then writes bytes through the
 * host pointer and reads them back by guest address. Expected strings are compared exactly, so a
 * change of spacing, digit case or separator in a formatter fails here.
 */
#include "ui/debugger/debug_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "runtime/memory/ps2_memory.h"

namespace debugger {
namespace {

TEST(DebugFormat, NameTablesAnswerTheirValuesAndQuestionMarksElsewhere) {
  struct Case {
    const char* (*table)(u32);
    u32 value;
    const char* name;
  } cases[] = {
      {threadStatusName, 3, "WAITSUSP"}, {threadStatusName, 4, "SUSPEND"}, {threadStatusName, 6, "?"},
      {waitKindName, 6, "MPEG"},         {waitKindName, 7, "?"},           {primTypeName, 6, "SPRITE"},
      {primTypeName, 7, "?"},            {historyKindName, 4, "PRESENT"},  {historyKindName, 5, "?"},
      {gifFlgName, 3, "DISABLED"},       {gifFlgName, 4, "?"},             {gsRegisterName, 0x00, "PRIM"},
      {gsRegisterName, 0x0A, "?"},       {gsRegisterName, 0x3B, "TEXA"},   {gsRegisterName, 0x62, "LABEL"},
      {gsRegisterName, 0x63, "?"},       {gsRegisterName, 0x1D, "?"},      {gsRegisterName, 0xFFFFFFFF, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.table(c.value), c.name) << c.value;
}

TEST(DebugFormat, FlagsButtonsAndByteTexts) {
  // 0x41 is bits 0 and 6. Bit 5 (0x20) has no name, so it adds no text, and the nine bits of 0x1FF
  // give eight names.
  EXPECT_EQ(rpcFlagsText(0x41), "nowait,unhandled");
  EXPECT_EQ(rpcFlagsText(0x20), "");
  EXPECT_EQ(rpcFlagsText(0x1FF), "nowait,hle,callback,bad-client,server,unhandled,fallback-copy,fallback-zero");
  // Pad bits are active low: a clear bit is a pressed button, so 0xFFFE, with bit 0 clear, is
  // Select alone.
  EXPECT_EQ(padPressedButtons(0xFFFF), "none");
  EXPECT_EQ(padPressedButtons(0xFFFE), "Select");
  EXPECT_EQ(padPressedButtons(0x0000),
            "Select, L3, R3, Start, Up, Right, Down, Left, L2, R2, L1, R1, Triangle, Circle, Cross, Square");
  const u8 bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(hexBytesText(bytes, 3), "00 AB 7F");
  EXPECT_EQ(hexBytesText(bytes, 0), "");
  EXPECT_EQ(labelledWord("PC", 0x1F0), "PC: 0x000001F0");
  EXPECT_EQ(cdFileEndLbn(0x100000, 4), 0x00100004u);
}

class HexView : public testing::Test {
 protected:
  void SetUp() override {
    memory = std::make_unique<PS2Memory>();
    ASSERT_TRUE(memory->initialize());
    rdram = memory->rdram();
  }
  std::unique_ptr<PS2Memory> memory;
  u8* rdram = nullptr;
};

// A line holds 16 bytes and a partial one counts: 17 bytes make 2 lines. Zero bytes still give one
// line, and 5000 is cut to 4096, hence 256.
TEST_F(HexView, LineCountsFollowTheClampedByteCount) {
  struct Case {
    u32 bytes;
    size_t lines;
  } cases[] = {{0, 1}, {16, 1}, {17, 2}, {4096, 256}, {5000, 256}};
  for (const Case& c : cases) EXPECT_EQ(hexViewLines(rdram, 0x100000, c.bytes).size(), c.lines) << c.bytes;
}

TEST_F(HexView, LinesStartAtTheBoundaryAndReadTheRightMemory) {
  const char text[] = "Hello, PS2!\x01\x7F~ z";
  std::memcpy(rdram + 0x100000, text, 16);
  // The address is rounded down to a multiple of 16, so 0x100005 starts at 0x100000. In the text
  // column 0x01 and 0x7F become dots, while 0x7E and the space print.
  auto lines = hexViewLines(rdram, 0x100005, 16);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "00100000: 48 65 6C 6C 6F 2C 20 50 53 32 21 01 7F 7E 20 7A  |Hello, PS2!..~ z|");

  memory->scratchpad()[0x10] = 0x5A;
  lines = hexViewLines(rdram, 0x70000010, 16);
  EXPECT_EQ(lines[0].substr(0, 13), "70000010: 5A ");

  rdram[0] = 0xC3;
  lines = hexViewLines(rdram, 0xFFFFFFF0, 32);  // unmapped, then the wrap to 0
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 13), "FFFFFFF0: C3 ");
  EXPECT_EQ(lines[1].substr(0, 13), "00000000: C3 ");
  EXPECT_EQ(hexViewLines(nullptr, 0x20, 16)[0], "00000020: <invalid>");
}

TEST_F(HexView, SifRecordsAreReadOnlyWhenTheyTranslateWhole) {
  // Each word holds 0x100 plus its index, so a field's value tells its offset: queue reads 0x110,
  // which is word 16 at offset 0x40.
  for (u32 i = 0; i < 17; ++i) {
    const u32 word = 0x100 + i;
    std::memcpy(rdram + 0x200000 + i * 4, &word, 4);
  }
  const GuestServerRecord s = readGuestServerRecord(rdram, 0x80200000);
  EXPECT_TRUE(s.readable);
  EXPECT_EQ(s.func, 0x101u);
  EXPECT_EQ(s.cfunc, 0x104u);
  EXPECT_EQ(s.rpcNumber, 0x109u);
  EXPECT_EQ(s.queue, 0x110u);
  const GuestClientRecord c = readGuestClientRecord(rdram, 0x00200000);
  EXPECT_TRUE(c.readable);
  EXPECT_EQ(c.command, 0x104u);
  EXPECT_EQ(c.server, 0x109u);
  // A client record needs 40 bytes, so PS2_RAM_SIZE - 40 just fits it, but the longer server
  // record runs past the end there. 0x70003FF0 leaves only 16 bytes of scratchpad.
  const u32 unreadable[] = {0, PS2_RAM_SIZE - 40, 0x40000000, 0x70003FF0};
  for (u32 a : unreadable) {
    const GuestServerRecord bad = readGuestServerRecord(rdram, a);
    EXPECT_FALSE(bad.readable) << std::hex << a;
    EXPECT_EQ(bad.func, 0u);
  }
  EXPECT_FALSE(readGuestClientRecord(rdram, PS2_RAM_SIZE - 39).readable);
  EXPECT_TRUE(readGuestClientRecord(rdram, PS2_RAM_SIZE - 40).readable);
}

}  // namespace
}  // namespace debugger
