/*
 * Tests the overlay without a window: whole frames on a bare ImGui context, and the functions
 * behind the tabs called directly with hand-made snapshots. The drawing test seeds guest memory,
 * registers and GS history, copies them, draws each tab and compares. The others check how rows
 * are chosen, ordered and worded, and that the hooks are registered and stay idle without a
 * window.
 */
#include "ui/debugger/debug_overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gs/gs_front_end.h"
#include "runtime/gs_binding.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "ui/debugger/debug_tabs.h"

namespace debugger {
namespace {

// The gaps between these addresses are 0x1000 or 0x400, so they are listed instead of computed
// from a stride.
constexpr u32 kChannels[] = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
                             0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400};

// An ImGui context with its font atlas built and no backend, as the
// overlay's frames would run on one.
class BareImGui : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // A null name stops ImGui from reading or writing a settings file, so runs do not affect each
    // other.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 1024);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels;
    int w, h;
    // The call is made for its side effect of building the font atlas, which NewFrame requires
    // when no backend does it; the returned pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(); }
  void frame(PS2Runtime& rt, DebugUiState& state) {
    ImGui::NewFrame();
    drawDebuggerWindow(rt, state);
    ImGui::Render();
  }
};

struct Registers {
  std::vector<u32> words;
  std::vector<u64> gsPrivileged;
  bool operator==(const Registers&) const = default;
};

Registers registersOf(PS2Runtime& rt) {
  Registers r;
  // loadRegisterWord returns the stored word, start bit included, where the guest's read would
  // show a channel as idle. The range gives 0x10000 / 0x10 = 4096 words.
  for (u32 a = 0x10000000; a < 0x10010000; a += 0x10) r.words.push_back(rt.loadRegisterWord(a));
  r.gsPrivileged.assign(rt.gsPrivilegedRegisters(), rt.gsPrivilegedRegisters() + PS2_GS_PRIV_SLOTS);
  return r;
}

TEST_F(BareImGui, DrawingEveryTabLeavesTheGuestUnchanged) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  rt.setPaused(true);
  // A stride of 4093 instead of 4096 moves the seeded byte to a different offset from one 4 KB
  // page to the next.
  for (u32 i = 0; i < PS2_RAM_SIZE; i += 4093) rt.rdram()[i] = static_cast<u8>(i * 7);
  for (u32 i = 0; i < PS2_SCRATCHPAD_SIZE; ++i) rt.scratchpad()[i] = static_cast<u8>(i);
  // If a tab wrote the idle value 0x45 back, the stored 0x145 would change and the comparison
  // would fail.
  for (u32 c : kChannels) rt.storeRegisterWord(c, 0x145);  // STR set
  rt.storeRegisterWord(0x1000A010, 0x00200000);
  rt.gsPrivilegedRegisters()[0] = 0x66;
  GSFrontEnd* gs = boundGsFrontEnd(rt);
  ASSERT_NE(gs, nullptr);
  // Recording must be on before the two writes, or the history would stay empty and its size check
  // would prove nothing.
  gs->setHistoryPaused(false);
  gs->writeRegisterLocked(0x0A, 0x80);
  gs->writeRegisterLocked(0x00, 0x156);
  const size_t history = gs->copyHistory().size();
  ASSERT_GT(history, 0u);
  // The reference copies are taken after all seeding and before the first frame, so a later
  // difference comes from drawing.
  const R5900Context boot = rt.bootContext();
  const std::vector<u8> rdram(rt.rdram(), rt.rdram() + PS2_RAM_SIZE);
  const std::vector<u8> scratch(rt.scratchpad(), rt.scratchpad() + PS2_SCRATCHPAD_SIZE);
  const Registers before = registersOf(rt);

  DebugUiState state;
  state.memoryAddress = 0x70000000;
  // Stand-ins for the IOP and SIF bridge copies, records in guest memory.
  state.iopSnapshot = [] {
    halx::iop::IopDebugSnapshot iop;
    iop.services.push_back({"libsd", {0x80000701}, true, {{"calls", 2, false}}});
    return iop;
  };
  state.sifSnapshot = [] {
    SifDebugView sif;
    // One server has a record inside RAM and the other has address 0, so the tab meets both a
    // readable and an unreadable record.
    sif.servers = {{0x80000701, 0x00200000}, {0x80000702, 0}};
    sif.clients = {{0x00200100, 1, 2, 0x80000701}};
    RpcEventView call;
    call.seq = 1;
    call.op = "CallRpc";
    call.flags = 0x41;
    sif.events = {call};
    return sif;
  };
  for (int round = 0; round < 2; ++round) {
    for (int t = 0; t < static_cast<int>(DebugTab::Count); ++t) {
      // ImGui can apply a requested selection one frame late, and the window clears the request
      // after the first frame. The second frame therefore draws the tab as the selected one.
      state.selectTab = static_cast<DebugTab>(t);
      frame(rt, state);
      frame(rt, state);
    }
    // The first round draws with the register table shown, the second with it hidden.
    state.showRegisters = false;
  }

  EXPECT_EQ(std::memcmp(rt.rdram(), rdram.data(), rdram.size()), 0);
  EXPECT_EQ(std::memcmp(rt.scratchpad(), scratch.data(), scratch.size()), 0);
  EXPECT_TRUE(registersOf(rt) == before);
  for (u32 c : kChannels) EXPECT_EQ(rt.loadRegisterWord(c), 0x145u) << std::hex << c;
  EXPECT_EQ(std::memcmp(&rt.bootContext(), &boot, sizeof boot), 0);
  EXPECT_EQ(gs->copyHistory().size(), history);
  EXPECT_FALSE(gs->isHistoryPaused());
}

TEST(DebugOverlay, PeekedChannelControlReadsIdleLikeTheGuestReadButKeepsItsStartBit) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  rt.storeRegisterWord(0x1000A000, 0x145);
  rt.storeRegisterWord(0x1000A020, 0x145);
  // Bit 8 is masked out of a channel control word, 0x145 to 0x45, but 0x1000A020 is no control
  // register and comes back whole. The stored word is checked next, to show that peeking did not
  // clear the bit.
  EXPECT_EQ(peekDmaIoRegister(rt, 0x1000A000), 0x45u);
  EXPECT_EQ(peekDmaIoRegister(rt, 0x1000A020), 0x145u);
  EXPECT_EQ(rt.loadRegisterWord(0x1000A000), 0x145u);
  EXPECT_EQ(rt.readHwRegister(0x1000A000), peekDmaIoRegister(rt, 0x1000A000));
}

TEST(DebugOverlay, CopiedTextsOfTheCpuAndLogsTabs) {
  EXPECT_EQ(registerLine(0x00100528, 0x1218, 0x01FFFF50, 0xA420),
            "pc=0x00100528 ra=0x00001218 sp=0x01FFFF50 gp=0x0000A420");
  const std::vector<platform::RuntimeLogEntry> entries = {{7, "abc"}, {8, "[io] done\n"}, {9, "[gs] x\n"}};
  // An entry ends in exactly one newline: "abc" gains one and "[io] done" keeps its own.
  EXPECT_EQ(visibleLogText(entries, ImGuiTextFilter(""), false), "7\tabc\n8\t[io] done\n9\t[gs] x\n");
  // A leading minus excludes matches regardless of case, and the last argument puts the newest
  // line first.
  EXPECT_EQ(visibleLogText(entries, ImGuiTextFilter("-IO"), true), "9\t[gs] x\n7\tabc\n");
  // Commas separate alternatives, and blanks around them are ignored.
  EXPECT_EQ(visibleLogText(entries, ImGuiTextFilter(" GS , abc"), false), "7\tabc\n9\t[gs] x\n");
}

TEST(DebugOverlay, TheCpuTabShowsTheExecutorsOrAThreadsRegisters) {
  auto thread = [](u32 id, u8 status) {
    EeThreadRow r;
    r.id = id;
    r.status = status;
    r.pc = 0x1000 * id;
    return r;
  };
  // 0xAAAA cannot come from a thread row, whose pc is 0x1000 times its id, so the pc alone tells
  // which source was chosen.
  const CpuRegisters published{0xAAAA, 1, 2, 3};
  struct Case {
    std::vector<EeThreadRow> threads;
    u32 running;
    bool inGuest;
    u32 pc;
  } cases[] = {
      {{thread(1, 2), thread(2, 0)}, 2, true, 0xAAAA},   // inside guest code: the published words
      {{thread(1, 2), thread(2, 0)}, 2, false, 0x2000},  // the running thread
      {{thread(1, 5), thread(2, 2)}, 7, false, 0x2000},  // running id absent: first not dormant
      {{thread(1, 5), thread(2, 5)}, 7, false, 0x1000},  // all dormant: the first
      {{}, 0, false, 0xAAAA},                            // no threads
  };
  for (const Case& c : cases) {
    EeDebugSnapshot s;
    s.threads = c.threads;
    s.currentThreadId = c.running;
    const CpuRegisters shown = chooseCpuRegisters(s, c.inGuest, published);
    EXPECT_EQ(shown.pc, c.pc);
    // The row is null exactly when the published words are used, whether because guest code is
    // running or because there are no threads.
    EXPECT_EQ(shown.row != nullptr, c.pc != 0xAAAA);
  }
}

// The table under the header shows the same thread: its saved registers in
// the scheduler, the live context's inside guest code.
TEST(DebugOverlay, TheRegisterTableIsTheShownThreadsContext) {
  R5900Context waiting, live;
  waiting.reset();
  live.reset();
  waiting.gpr[4].w[0] = 0x1234;
  waiting.gpr[29].w[0] = 0x01FFFF00;
  // The top word of the 128-bit register is set to show that the saved copy keeps the full width,
  // not just the low 32 bits.
  waiting.gpr[31].w[3] = 0xCAFE;
  waiting.cop0Epc = 0x00100200;
  live.gpr[4].w[0] = 0x9999;
  EeDebugSnapshot s;
  EeThreadRow row;
  row.id = 1;
  row.status = 2;
  row.registers = threadRegisters(waiting);
  s.threads = {row};
  s.currentThreadId = 1;
  const EeThreadRegisters shown = shownRegisterTable(chooseCpuRegisters(s, false, {}), &live);
  EXPECT_EQ(shown.gpr[4].w[0], 0x1234u);
  EXPECT_EQ(shown.gpr[29].w[0], 0x01FFFF00u);
  EXPECT_EQ(shown.gpr[31].w[3], 0xCAFEu);
  EXPECT_EQ(shown.epc, 0x00100200u);
  EXPECT_EQ(shownRegisterTable(chooseCpuRegisters(s, true, {}), &live).gpr[4].w[0], 0x9999u);
  // Inside guest code without a live context the table is zero; it does not fall back to the
  // thread's saved 0x1234.
  EXPECT_EQ(shownRegisterTable(chooseCpuRegisters(s, true, {}), nullptr).gpr[4].w[0], 0u);
}

// A service without sids gets one row that ends in the number of its counters. One with sids gets
// a row per sid that spells the counters out, in hex where the flag is set, so 255 becomes 0xff.
// The fourth column turns to "yes" once the SIF server table holds that sid.
TEST(DebugOverlay, IopServiceRowsPerSidOrOneForAServiceWithoutSids) {
  halx::iop::IopDebugSnapshot iop;
  iop.services.push_back({"MCSERV", {}, true, {{"calls", 3, false}, {"last", 0x2A, true}}});
  iop.services.push_back({"libsd", {0x80000701, 0x80000702}, false, {{"calls", 255, true}}});
  iop.services.push_back({"DBCMAN", {0x80001300}, true, {}});
  using Row = std::array<std::string, 5>;
  const std::vector<Row> expected = {
      {"MCSERV", "yes", "-", "-", "2"},
      {"libsd", "no", "0x80000701", "no", "calls=0xff"},
      {"libsd", "no", "0x80000702", "no", "calls=0xff"},
      {"DBCMAN", "yes", "0x80001300", "no", "-"},
  };
  EXPECT_EQ(iopServiceRows(iop, {}), expected);
  iop.services[0].sids = {0x80000400};
  SifDebugView sif;
  sif.servers = {{0x80000400, 0x00300000}};
  EXPECT_EQ(iopServiceRows(iop, sif)[0], (Row{"MCSERV", "yes", "0x80000400", "yes", "calls=3, last=0x2a"}));
}

TEST(DebugOverlay, RpcTablesKeepTheirEventsNewestFirst) {
  auto event = [](u64 seq, const char* op, u32 flags) {
    RpcEventView e;
    e.seq = seq;
    e.op = op;
    e.flags = flags;
    return e;
  };
  // The events are out of order on purpose, so the results prove sorting by seq. With the
  // unhandled filter only 3 is left: 4 lacks bit 6, and 5 has it but no op name.
  const std::vector<RpcEventView> events = {event(3, "CallRpc", 0x41), event(1, "InitRpc", 0),
                                            event(4, "CallRpc", 0x01), event(2, "BindRpc", 0), event(5, "", 0x40)};
  auto seqs = [](const std::vector<RpcEventView>& rows) {
    std::vector<u64> out;
    for (const auto& r : rows) out.push_back(r.seq);
    return out;
  };
  EXPECT_EQ(seqs(rpcTracerRows(events, true)), (std::vector<u64>{3}));
  EXPECT_EQ(seqs(rpcTracerRows(events, false)), (std::vector<u64>{4, 3}));
  EXPECT_EQ(seqs(rpcHistoryRows(events, false)), (std::vector<u64>{5, 4, 3, 2, 1}));
  EXPECT_EQ(seqs(rpcHistoryRows(events, true)), (std::vector<u64>{4, 3}));  // no op name is not CallRpc
}

TEST(DebugOverlay, RegistersItsThreeHooksWithTheStateAsUserData) {
  PS2Runtime rt;
  DebugUiState state;
  registerDebugUi(rt, state);
  EXPECT_EQ(rt.host().debugUi.init, &setupDebugUiImGui);
  EXPECT_EQ(rt.host().debugUi.draw, &drawRuntimeDebugger);
  EXPECT_EQ(rt.host().debugUi.shutdown, &shutdownDebugUiImGui);
  EXPECT_EQ(rt.host().debugUi.userData, &state);
  // Without a window the set-up makes nothing and drawing does nothing.
  setupDebugUiImGui(&rt, &state);
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  drawRuntimeDebugger(&rt, &state);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

}  // namespace
}  // namespace debugger
