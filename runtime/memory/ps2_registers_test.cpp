/*
 * Exercises the register file through its public reads and writes, mostly as tables of stores and
 * expected values. Many tests also reach past the register path, seeding or inspecting raw
 * storage, the VIF records or the GS slots, because a normal write would trigger the very
 * behaviour under test. Pending causes and event sinks are checked across threads as well. The
 * verbose log is tested in a child process, since its switch is latched on first use.
 */
#include "runtime/memory/ps2_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for every test, so no test sees another's memory. A
// failed assertion in SetUp keeps the test body from running.
class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem->initialize()); }
  std::unique_ptr<PS2Memory> mem = std::make_unique<PS2Memory>();
  u32 rd(u32 a) { return mem->readHwRegister(a); }
  void wr(u32 a, u32 v) { mem->writeHwRegister(a, v); }
};

// Sequences of stores followed by the value a 32-bit read returns.
TEST_F(RegisterTest, WriteThenReadTable) {
  struct Step {
    u32 addr;
    u32 value;
  };
  // The stores run in the listed order before the single read, so a row can show one register's
  // effect on another.
  struct Case {
    const char* what;
    std::vector<Step> writes;
    u32 readAddr;
    u32 expected;
  };
  const std::vector<Case> cases = {
      {"plain register reads back", {{0x10001234, 0x12345678}}, 0x10001234, 0x12345678},
      {"never written reads zero", {}, 0x1000C400, 0},
      {"off-page word is plain storage", {{0x10100000, 0xAB}}, 0x10100000, 0xAB},
      {"INTC_MASK plain", {{0x1000F010, 0x1234}}, 0x1000F010, 0x1234},
      {"IPU_CTRL drops bit 31", {{0x10002010, 0xFFFFFFFF}}, 0x10002010, 0x7FFFFFFF},
      {"IPU reset clears companions", {{0x10002000, 5}, {0x10002020, 6}, {0x10002030, 7}, {0x10002010, 0xC0000000}},
       0x10002000, 0},
      {"IPU reset keeps RST in CTRL", {{0x10002010, 0xC0000000}}, 0x10002010, 0x40000000},
      {"IPU gap reads zero", {{0x10002004, 9}}, 0x10002004, 0},
      {"CHCR reads idle", {{0x1000A000, 0x00000101}}, 0x1000A000, 0x1},
      {"D_CTRL shares the CHCR form", {{0x1000E000, 0x101}}, 0x1000E000, 0x1},
      {"0x10000200 range reads zero", {{0x10000204, 7}}, 0x10000204, 0},
      {"SIF 0x1000F230", {{0x1000F230, 1}}, 0x1000F230, 0x00060000},
      {"SIF 0x1000F240", {{0x1000F240, 1}}, 0x1000F240, 0xF0000002},
      {"SIF others read zero", {{0x1000F200, 1}}, 0x1000F200, 0},
      {"GIF_STAT composes CTRL and MODE bits",
       {{0x10003020, 0xFFFFFFFF}, {0x10003000, 0xF}, {0x10003010, 0xF}},
       0x10003020,
       0xFFFFFFF0 | 8 | 5},
      {"VIF0 register stored", {{0x10003810, 3}}, 0x10003810, 3},
      {"VIF1 CYCLE reads its 16-bit record", {{0x10003C40, 0xFFFFFFFF}}, 0x10003C40, 0xFFFF},
      {"GS register via register path", {{0x12000070, 0x2800}}, 0x12000070, 0x2800},
      {"GS register high lane", {{0x12000084, 0x55}}, 0x12000084, 0x55},
  };
  for (const Case& c : cases) {
    // The memory is initialised again for each row, so a row must list every store its expected
    // value depends on.
    ASSERT_TRUE(mem->initialize());
    for (const Step& s : c.writes) wr(s.addr, s.value);
    EXPECT_EQ(rd(c.readAddr), c.expected) << c.what;
  }
}

TEST_F(RegisterTest, IntcClearsWrittenOnesAndRaiseSetsCauses) {
  // The causes are seeded in raw storage, because a register write would clear bits instead of
  // setting them. Writing 4 turns 0xC into 0x8, raising 2 and 31 gives 0x8000000C, and cause 32 is
  // ignored.
  mem->storeRegisterWord(0x1000F000, 0x0000000C);
  wr(0x1000F000, 0x4);
  EXPECT_EQ(rd(0x1000F000), 0x8u);
  mem->raiseIntc(2);
  mem->raiseIntc(31);
  mem->raiseIntc(32);
  EXPECT_EQ(rd(0x1000F000), 0x8000000Cu);
}

TEST_F(RegisterTest, DStatClearsStatusTogglesMaskAndDerivesBit31) {
  // In the first row the status bit is cleared while its mask stays, so bit 31 remains off. In the
  // last row the written bit 31 has no effect, since no status bit is left to match a mask.
  struct Case {
    u32 before;
    u32 write;
    u32 after;
  } cases[] = {
      {0x00040004, 0x00000004, 0x00040000},
      {0x00040004, 0x00040000, 0x00000004},
      {0x00000004, 0x00040000, 0x80040004},  // mask toggled on while status set
      {0x7C00FC00, 0xFFFFFFFF, 0x7FFFFC00},  // reserved bits kept, all masks toggled
  };
  for (const Case& c : cases) {
    // Raw storage sets the starting value exactly; going through the register path would apply the
    // clear and toggle rules to it.
    mem->storeRegisterWord(0x1000E010, c.before);
    wr(0x1000E010, c.write);
    EXPECT_EQ(rd(0x1000E010), c.after) << std::hex << c.before << " w " << c.write;
  }
}

TEST_F(RegisterTest, ChannelStartKicksTheChainWalkAndReadsBackIdle) {
  const u64 starts = mem->dmaStartCount();
  wr(0x10009000, 0x00000101);  // VIF1_CHCR, QWC 0
  EXPECT_EQ(mem->dmaStartCount(), starts + 1);
  // The raw load shows that the start bit is still stored after the kick. Only the read through
  // read32 below clears it, which the second raw load confirms.
  EXPECT_EQ(mem->loadRegisterWord(0x10009000), 0x101u);
  u32 v = 0;
  ASSERT_TRUE(mem->read32(0x10009000, v));
  EXPECT_EQ(v, 0x1u);
  EXPECT_EQ(mem->loadRegisterWord(0x10009000), 0x1u);
  wr(0x10009010, 0x100);  // MADR: not a CHCR, no start
  EXPECT_EQ(mem->dmaStartCount(), starts + 1);
}

TEST_F(RegisterTest, Vif1BlockTracksRegisterWrites) {
  // This pointer refers to the live record, so later register writes show through it without being
  // fetched again.
  u32* vif1 = mem->vif1Block();
  struct Case {
    u32 addr;
    u32 value;
    // The index is the word in the record, here equal to the address offset divided by 16.
    u32 index;
    u32 expected;
  } cases[] = {
      {0x10003C40, 0x12345678, 4, 0x5678},  // CYCLE
      {0x10003C50, 0x7, 5, 3},              // MODE
      {0x10003C60, 0x1FF, 6, 0xFF},         // NUM
      {0x10003C70, 0xDEADBEEF, 7, 0xDEADBEEF},
      {0x10003C80, 0xCAFE, 8, 0xCAFE},
      {0x10003C90, 0xFFFF, 9, 0x3FF},
      {0x10003CE0, 0x7FF, 14, 0x3FF},  // TOP
      {0x10003C20, 0x55, 2, 0},        // ERR: storage only
  };
  for (const Case& c : cases) {
    wr(c.addr, c.value);
    EXPECT_EQ(vif1[c.index], c.expected) << std::hex << c.addr;
  }
  // STAT is seeded directly because a register write to it reaches storage only. 0x3F40 holds both
  // fields under test: the MARK write removes 0x40, then the FBRST write of 8 removes 0x3F00.
  vif1[0] = 0x3F40;
  wr(0x10003C30, 0x12345);  // MARK clears MRK
  EXPECT_EQ(vif1[0], 0x3F00u);
  EXPECT_EQ(vif1[3], 0x2345u);
  wr(0x10003C10, 0x8);  // STC
  EXPECT_EQ(vif1[0], 0u);
  // The GIF state is made nonzero first, so the checks after the reset can tell cleared fields
  // from untouched ones.
  mem->gif().directQwords = 4;
  mem->gif().directHl = 1;
  mem->gif().path3Masked = 1;
  wr(0x10003C10, 0x1);  // RST
  for (u32 i = 0; i < PS2_VIF_BLOCK_WORDS; ++i) EXPECT_EQ(vif1[i], 0u) << i;
  EXPECT_EQ(mem->gif().directQwords, 0u);
  EXPECT_EQ(mem->gif().path3Masked, 0);
  // VIF0 writes count but leave the VIF0 block alone.
  const u64 before = mem->vifRegisterWriteCount();
  wr(0x10003840, 0x1234);
  EXPECT_EQ(mem->vif0Block()[4], 0u);
  EXPECT_EQ(mem->vifRegisterWriteCount(), before + 1);
}

// Both VIFs answer STAT, CYCLE, MODE, NUM, MASK, CODE, ROW and COL from
// their own records, whatever the EE stored at the address.
TEST_F(RegisterTest, VifRegistersReadTheirRecords) {
  for (u32 base : {0x10003800u, 0x10003C00u}) {
    u32* block = base == 0x10003C00u ? mem->vif1Block() : mem->vif0Block();
    // Each word gets a value that carries its own index, so a read from the wrong word shows which
    // one was used. Offset 0x130 has index 19 and must return word 18, hence 0xA012.
    for (u32 i = 0; i < PS2_VIF_BLOCK_WORDS; ++i) block[i] = 0xA000 + i;
    struct Case {
      u32 offset, expected;
    } cases[] = {
        {0x000, 0xA000}, {0x040, 0xA004}, {0x050, 0xA005}, {0x060, 0xA006}, {0x070, 0xA007},
        {0x080, 0xA008}, {0x100, 0xA00F}, {0x130, 0xA012}, {0x140, 0xA013}, {0x170, 0xA016},
    };
    for (const Case& c : cases) EXPECT_EQ(rd(base + c.offset), c.expected) << std::hex << base + c.offset;
    // Reads of this register fall through to storage, so the record's seeded 0xA002 must not
    // appear.
    wr(base + 0x20, 0x55);  // ERR keeps what was stored
    EXPECT_EQ(rd(base + 0x20), 0x55u);
  }
}

TEST_F(RegisterTest, GsPrivilegedThroughRegisterPathCounts) {
  u64* gs = mem->gsPrivilegedRegisters();
  wr(0x12001000, 0x3);
  EXPECT_EQ(gs[PS2_GS_CSR_SLOT] & 3, 0u);
  // Both flags are set directly in the slot, since a register write can only clear them. Writing 1
  // then removes bit 0 and leaves 2.
  gs[PS2_GS_CSR_SLOT] = 0x3;
  wr(0x12001000, 0x1);
  EXPECT_EQ(gs[PS2_GS_CSR_SLOT], 0x2u);
  // Address offset 4 shifts the value by 32 bits, leaving the low half at zero.
  wr(0x12001044, 0x99);  // BUSDIR high lane
  EXPECT_EQ(gs[18], 0x9900000000ull);
  wr(0x12000160, 1);  // no slot
  EXPECT_EQ(rd(0x12000160), 0u);
  // The count covers two CSR writes, the BUSDIR write and the one without a slot, so a write
  // counts even when no register takes it.
  EXPECT_EQ(mem->gsPrivilegedWriteCount(), 4u);
  EXPECT_TRUE(mem->hasRegisterWord(0x12001044));
  EXPECT_EQ(mem->gsPrivilegedSlot(0x12001000), nullptr);
  EXPECT_EQ(mem->gsPrivilegedSlot(0x120000E4), &gs[14]);
  EXPECT_EQ(mem->gsPrivilegedSlot(0x12000004), &gs[0]);
  EXPECT_EQ(mem->gsPrivilegedSlot(0x12000008), nullptr);  // not a register address
  EXPECT_EQ(mem->gsPrivilegedSlot(0x120000F0), nullptr);
  EXPECT_EQ(mem->gsPrivilegedSlot(0x12001080), &gs[19]);
}

TEST_F(RegisterTest, PendingCausesAreTakenOnceInOrder) {
  EXPECT_TRUE(mem->takePendingDmacCauses().empty());
  mem->postPendingInterrupt(2);
  mem->postPendingInterrupt(9);
  EXPECT_TRUE(mem->hasPendingDmacCauses());
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
  EXPECT_EQ(mem->takePendingDmacCauses(), (std::vector<u32>{2, 9}));
  EXPECT_FALSE(mem->hasPendingDmacCauses());
  EXPECT_TRUE(mem->takePendingDmacCauses().empty());

  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) mem->postPendingInterrupt(1);
    });
  size_t taken = 0;
  // All posters are joined before the take, so the total must be exactly 4 times 1000; a smaller
  // number would mean a lost post.
  for (auto& p : posters) p.join();
  taken += mem->takePendingDmacCauses().size();
  EXPECT_EQ(taken, 4000u);
}

// The static function fits the plain callback pointer, and the context pointer carries the log
// object back to it.
struct SinkLog {
  std::vector<u8> codes;
  static void callback(void* ctx, u8 code) { static_cast<SinkLog*>(ctx)->codes.push_back(code); }
};

TEST_F(RegisterTest, EventSinkIsPerThreadAndPerMemory) {
  SinkLog log;
  // The log lives on this test's stack while the sink outlives the test on this thread, so the
  // sink must be removed before returning.
  PS2Memory::setThreadEventSink(mem.get(), &log, &SinkLog::callback);
  rd(0x10000000);        // T0 COUNT read
  wr(0x10000810, 0x80);  // T1 MODE write
  wr(0x10001830, 1);     // T3 HOLD does not exist: plain storage, no events
  EXPECT_EQ(log.codes, (std::vector<u8>{0, 0, 1}));

  PS2Memory other;
  ASSERT_TRUE(other.initialize());
  other.writeHwRegister(0x10000000, 5);  // sink belongs to another memory
  // A new thread starts with an empty sink, so the same memory reports nothing there. Joining at
  // once also keeps the size check free of races.
  std::thread([&] { mem->writeHwRegister(0x10000000, 5); }).join();  // other thread: no sink
  EXPECT_EQ(log.codes.size(), 3u);
  PS2Memory::setThreadEventSink(nullptr, nullptr, nullptr);
  rd(0x10000000);
  EXPECT_EQ(log.codes.size(), 3u);
}

TEST_F(RegisterTest, TimerRegistersMaskTheirFields) {
  wr(0x10000000, 0x12345);
  EXPECT_EQ(rd(0x10000000), 0x2345u);
  wr(0x10000820, 0xFFFFF);
  EXPECT_EQ(rd(0x10000820), 0xFFFFu);
  wr(0x10000830, 0x1ABCD);  // T1 HOLD
  EXPECT_EQ(rd(0x10000830), 0xABCDu);
  // The write has bits 10 and 11 set, but they read back as zero, leaving 0x3FF. This is timer 2,
  // so the enable mask shows bit 2, value 4.
  wr(0x10001010, 0xFFFF);  // EQUF/OVFF cannot be set by a write
  EXPECT_EQ(rd(0x10001010), 0x3FFu);
  EXPECT_EQ(mem->auxState().timerEnableMask, 0x4);
  EXPECT_EQ(mem->auxState().owner, mem.get());
  wr(0x10001010, 0);
  EXPECT_EQ(mem->auxState().timerEnableMask, 0);
}

}  // namespace

namespace {

// The verbose switch is read once per process, so the check runs in a fresh
// child process.
TEST(IntcVerboseLog, LinesAreNumberedFormattedAndCapped) {
  // The threadsafe style runs the test binary afresh for the child, so the variable is set before
  // any log site there reads it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("VELQUOR_VERBOSE_LOGS", "1", 1);
        PS2Memory m;
        m.initialize();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 40; ++i) m.raiseIntc(3);
        m.writeHwRegister(PS2_REG_INTC_STAT, 0x8);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool ok = err.find("[velquor:intc-raise] n=1 cause=3 before=0x00000000 after=0x00000008\n") == 0 &&
                        err.find("[velquor:intc-raise] n=32 ") != std::string::npos &&
                        err.find("n=33") == std::string::npos &&
                        err.find("[velquor:intc-w1c] n=1 write=0x00000008 before=0x00000008 after=0x00000000\n") !=
                            std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
