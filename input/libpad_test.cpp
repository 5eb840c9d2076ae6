// The libpad entries: v0 values, state words and guest buffers.
#include <string>
#include <vector>

#include "input/input_test_support.h"

namespace pad {
namespace {

using namespace ps2_stubs;

// Lies well inside RDRAM, so tests that use it fail only for port or state reasons, not for the
// address.
constexpr u32 kBuffer = 0x100000;
// Buffers whose 32 bytes run past the end of RDRAM or of the scratchpad.
constexpr u32 kBadBuffers[] = {0x1FFFFF0, 0x70003FF0};

using PadLibTest = PadFixture;

// Both bad addresses have just 16 valid bytes left: 0x1FFFFF0 + 16 is 0x2000000, the end of RDRAM,
// and 0x70003FF0 + 16 is 0x70004000, the end of the scratchpad. A check of the start address alone
// would let them through.
TEST_F(PadLibTest, OpenAndReadRefuseBuffersThatDoNotLieWhollyInMemory) {
  // Port 0 is opened first so that the reads below can be refused only because of their buffer.
  EXPECT_EQ(call(scePadPortOpen, {0, 0, 0}), 1) << "address 0 opens without a buffer";
  for (u32 bad : kBadBuffers) {
    // Only the 16 bytes that exist are filled; checking the first and last of them shows that no
    // partial write took place.
    std::memset(guestPointer(rdram, bad), 0xAB, 16);
    EXPECT_EQ(call(scePadPortOpen, {1, 0, bad}), 0) << std::hex << bad;
    EXPECT_EQ(call(scePadRead, {0, 0, bad}), 0) << std::hex << bad;
    EXPECT_EQ(guestPointer(rdram, bad)[0], 0xAB) << "nothing written at " << std::hex << bad;
    EXPECT_EQ(guestPointer(rdram, bad)[15], 0xAB);
  }
  EXPECT_EQ(call(scePadGetState, {1, 0}), kStateDisconnected) << "the refused open left port 1 closed";
}

// The pattern 0xCD shows whether a refused read touched the buffer. The same buffer is then read
// through the open port to show that the refusals came from the port and slot numbers.
TEST_F(PadLibTest, ReadWritesOnlyOpenPortsOfSlotZero) {
  std::memset(guestPointer(rdram, kBuffer), 0xCD, 32);
  EXPECT_EQ(call(scePadRead, {0, 0, kBuffer}), 0) << "closed";
  // The open zeroes its own 32 bytes, so it gets a buffer 64 bytes further on and the pattern at
  // kBuffer stays intact.
  ASSERT_EQ(call(scePadPortOpen, {0, 0, kBuffer + 64}), 1);
  EXPECT_EQ(call(scePadRead, {0, 1, kBuffer}), 0) << "slot 1";
  EXPECT_EQ(call(scePadRead, {2, 0, kBuffer}), 0) << "port 2";
  EXPECT_EQ(frameAt(kBuffer)[0], 0xCD);
  EXPECT_EQ(call(scePadRead, {0, 0, kBuffer}), 1);
  EXPECT_EQ(frameAt(kBuffer), frame({0x00, 0x41, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80})) << "digital idle frame";
}

// Runs each command on an open port and polls the state twice, then checks what the same commands
// do on a closed port.
TEST_F(PadLibTest, CommandsReportExecCmdOnceThenStable) {
  ASSERT_EQ(call(scePadPortOpen, {0, 0, kBuffer}), 1);
  EXPECT_EQ(call(scePadGetState, {0, 0}), kStateStable) << "open sets no pending state";
  const std::vector<std::pair<const char*, std::vector<u64>>> commands = {
      {"main mode", {0, 0, 1}}, {"act align", {0, 0, kBuffer + 64}}, {"button info", {0, 0, 0xFFF}},
      {"req state", {0, 0, 1}}, {"enter press", {0, 0}},             {"exit press", {0, 0}}};
  // The entries pair with the argument lists above by index, so both lists must keep the same
  // order.
  const Entry entries[] = {scePadSetMainMode, scePadSetActAlign, scePadSetButtonInfo,
                           scePadSetReqState, scePadEnterPressMode, scePadExitPressMode};
  for (size_t k = 0; k < commands.size(); ++k) {
    const auto& args = commands[k].second;
    // A fresh context keeps the v0 and the arguments of the previous command from leaking into
    // this one.
    ctx = R5900Context{};
    for (size_t a = 0; a < args.size(); ++a) ctx.gpr[GPR_A0 + a].d[0] = args[a];
    entries[k](rdram, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], 1) << commands[k].first;
    EXPECT_EQ(call(scePadGetState, {0, 0}), kStateExecCmd) << commands[k].first;
    EXPECT_EQ(call(scePadGetState, {0, 0}), kStateStable) << commands[k].first;
  }
  // The request state was set by the fourth command; the two pressure commands after it went
  // through commandDone, which put it back to 0.
  EXPECT_EQ(call(scePadGetReqState, {0, 0}), 0) << "later commands clear the request state";
  EXPECT_EQ(call(scePadSetMainMode, {1, 0, 1}), 0) << "closed port";
  // The return value alone does not tell whether the port was open, so the next line checks that
  // port 1 still reads as disconnected.
  EXPECT_EQ(call(scePadSetReqState, {1, 0, 1}), 1) << "always 1";
  EXPECT_EQ(call(scePadGetState, {1, 0}), kStateDisconnected);
}

// Port 0 is open in digital mode and port 1 closed while the table runs, and none of its entries
// changes that, so the order of the cases does not matter.
TEST_F(PadLibTest, InformationQueries) {
  ASSERT_EQ(call(scePadPortOpen, {0, 0, kBuffer}), 1);
  struct Case {
    const char* what;
    Entry entry;
    std::vector<u64> args;
    // The result is compared as a signed 64-bit value, which also covers the upper half of the a2
    // value that scePadGetDmaStr hands back.
    int64_t v0;
  } cases[] = {
      {"act count", scePadInfoAct, {0, 0, u64(-1)}, 2},
      {"act 0", scePadInfoAct, {0, 0, 0}, 1},
      {"act 1", scePadInfoAct, {0, 0, 1}, 1},
      {"act 2", scePadInfoAct, {0, 0, 2}, 0},
      {"act closed", scePadInfoAct, {1, 0, 0}, 0},
      {"mode id digital", scePadInfoMode, {0, 0, 1, 0}, 4},
      {"mode ext id", scePadInfoMode, {0, 0, 2, 0}, 7},
      {"mode index digital", scePadInfoMode, {0, 0, 3, 0}, 0},
      {"mode table -1", scePadInfoMode, {0, 0, 4, u64(-1)}, 2},
      {"mode table 0", scePadInfoMode, {0, 0, 4, 0}, 4},
      {"mode table 1", scePadInfoMode, {0, 0, 4, 1}, 7},
      {"mode table 2", scePadInfoMode, {0, 0, 4, 2}, 0},
      {"mode term 5", scePadInfoMode, {0, 0, 5, 0}, 0},
      {"press mode", scePadInfoPressMode, {0, 0}, 1},
      {"press mode closed", scePadInfoPressMode, {1, 0}, 0},
      {"mask invalid port", scePadGetButtonMask, {0, 1}, 0xFFFF},
      {"mask", scePadGetButtonMask, {0, 0}, 0xFFFF},
      {"dma", scePadGetDmaStr, {0, 0, 77}, kBuffer},
      {"dma closed but valid", scePadGetDmaStr, {1, 0, 77}, 0},
      {"dma invalid keeps a2", scePadGetDmaStr, {3, 0, 0xFFFFFFFF80001234ull}, int64_t(0xFFFFFFFF80001234ull)},
      {"version", scePadGetModVersion, {}, 0x200},
  };
  for (const Case& c : cases) {
    ctx = R5900Context{};
    for (size_t a = 0; a < c.args.size(); ++a) ctx.gpr[GPR_A0 + a].d[0] = c.args[a];
    c.entry(rdram, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], c.v0) << c.what;
  }
  call(scePadSetMainMode, {0, 0, 1});
  EXPECT_EQ(call(scePadInfoMode, {0, 0, 1, 0}), 7) << "analog id";
  EXPECT_EQ(call(scePadInfoMode, {0, 0, 3, 0}), 1) << "analog index";
  // 0x18000 does not fit 16 bits: the cast drops bit 16 and leaves 0x8000.
  call(scePadSetButtonInfo, {0, 0, 0x18000});
  EXPECT_EQ(call(scePadGetButtonMask, {0, 0}), 0x8000) << "low 16 bits, zero-extended";
}

TEST_F(PadLibTest, StateNamesAndFrameCounter) {
  // The values 2 and -1 match no case of the switch and show the fallback name.
  const std::pair<u64, const char*> names[] = {
      {0, "DISCONNECTED"}, {1, "FINDPAD"}, {5, "EXECCMD"}, {6, "STABLE"}, {2, "UNKNOWN"}, {u64(-1), "UNKNOWN"}};
  for (const auto& [state, name] : names) {
    EXPECT_EQ(call(scePadStateIntToStr, {state, kBuffer}), 0) << name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guestPointer(rdram, kBuffer))), name);
  }
  // Exactly 6 bytes remain before the end of RDRAM at 0x2000000, while DISCONNECTED with its
  // terminator needs 13.
  std::memset(guestPointer(rdram, 0x1FFFFFA), 0xEE, 6);
  EXPECT_EQ(call(scePadStateIntToStr, {0, 0x1FFFFFA}), -1) << "name runs past RDRAM";
  EXPECT_EQ(guestPointer(rdram, 0x1FFFFFA)[0], 0xEE);
  // The counter returns its value from before the increment, hence 0 and then 1.
  EXPECT_EQ(call(scePadGetFrameCount), 0);
  EXPECT_EQ(call(scePadGetFrameCount), 1);
}

TEST_F(PadLibTest, OpenZeroesTheBufferAndCloseForgetsModes) {
  // Filling 40 bytes leaves 8 beyond the frame, which reveals a clear that runs too far.
  std::memset(guestPointer(rdram, kBuffer), 0x5A, 40);
  ASSERT_EQ(call(scePadPortOpen, {0, 0, kBuffer}), 1);
  EXPECT_EQ(frameAt(kBuffer), PadFrame{});
  EXPECT_EQ(guestPointer(rdram, kBuffer)[32], 0x5A) << "only 32 bytes";
  // Sets the flag that the close must drop, and also leaves an EXECCMD pending that must not show
  // once the port is closed.
  call(scePadEnterPressMode, {0, 0});
  EXPECT_EQ(call(scePadPortClose, {0, 0}), 1);
  EXPECT_EQ(call(scePadPortClose, {0, 1}), 0);
  EXPECT_EQ(call(scePadGetState, {0, 0}), kStateDisconnected);
  // The record is read directly, so the test takes the lock itself, and only after the last call,
  // since the entries lock the same mutex.
  auto held = padPorts().lock();
  EXPECT_EQ(padPorts().record(0).pressure, 0);
}

}  // namespace
}  // namespace pad
