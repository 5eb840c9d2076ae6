// The emulated IOP through its facade: imports reach the host libraries or a
// library another module registered; the clock, alarms, DMA lines and the
// state follow.
#include <cstring>

#include "iop/emu/iop_emulator_test_fixture.h"

namespace halx::iop {
namespace {

using namespace test;
using namespace test::enc;

using IopEmulatorImports = Fixture;

TEST_F(IopEmulatorImports, StdioPrintsVerbatim) {
  // printf's v0 passes through callFrame unchanged, so the start result is the text's length,
  // eight characters. The %d is logged as written, not expanded.
  EXPECT_EQ(load("p.irx", printing("hello %d")).startResult, 8);
  EXPECT_TRUE(host.logContains("1 [IOP printf] hello %d"));
}

TEST_F(IopEmulatorImports, RegisteredLibraryServesAnotherModule) {
  // Exporter: registers {answer} through loadcore 6 and stays resident.
  Asm e;
  // Byte offsets in the image: the frame takes nine words, so the function sits at 36 and the
  // table at 44. The table is 28 bytes (a 20-byte header, one export, one zero) and the import
  // descriptor header another 20, which puts the stubs at 92.
  const uint32_t frame = 9 * 4, answer = frame, table = answer + 8, stubs = table + 28 + 20;
  e.callFrame(stubs, table);
  e.spec.code[7] = jr(kRa);
  e.spec.code[8] = addiu(kSp, kSp, 16);
  e.emit(jr(kRa));
  e.emit(addiu(kV0, 0, 42));
  e.emit(kExportTableMagic);
  e.emit(0);
  e.emit(0x0101);
  e.name("answer");
  // The export is written as an offset and relocation type 2 adds the load address, because the
  // registry keeps the word as found and the dispatcher jumps to it.
  e.emit(answer, 2);
  e.emit(0);
  ASSERT_EQ(e.imports("loadcore", 0x0101, {6}), stubs);
  ASSERT_EQ(load("exporter.irx", e.image()).startResult, 0);
  // Importer: calls answer:0 and returns its result.
  Asm i;
  i.callFrame(frame + 20, 0);
  // This asks for 0x0102 while 0x0101 is registered. The lookup compares only the major bytes, and
  // 1 matches 1.
  i.imports("answer", 0x0102, {0});
  EXPECT_EQ(load("importer.irx", i.image()).startResult, 42);
  // A major version nobody registered is unhandled and gives 0.
  Asm u;
  u.callFrame(frame + 20, 0);
  u.imports("answer", 0x0201, {0});
  host.takeLog();
  EXPECT_EQ(load("stranger.irx", u.image()).startResult, 0);
  const std::vector<std::string> lines = host.takeLog();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("2 [IOP] unhandled import answer:0 version=0x201 pc=0x", 0), 0u) << lines[0];
}

TEST_F(IopEmulatorImports, SysmemAndSysclibKnownAnswers) {
  IopCpuContext ctx;
  auto sysclib = [&](uint16_t n, uint32_t a0, uint32_t a1, uint32_t a2) {
    ctx.gpr[kA0] = a0;
    ctx.gpr[5] = a1;
    ctx.gpr[6] = a2;
    impl.sysclib.handleImport(n, ctx);
    return ctx.gpr[kV0];
  };
  impl.memory.write16(0x3000, 0xFF01);
  impl.memory.write16(0x3010, 0x0101);
  // Low byte first, the halfwords lie in memory as 01 FF and 01 01. The second bytes are compared
  // unsigned, 255 - 1 = 254; signed bytes would give -2.
  EXPECT_EQ(sysclib(11, 0x3000, 0x3010, 2), 254u);
  EXPECT_EQ(sysclib(5, 0, 0, 0), 1u);
  impl.memory.writeBlock(0x3100, "0x1F", 5);
  // Base 16 accepts the 0x prefix and uses all four characters, so the stored end is 0x3104. Base
  // 10 stops at the x, which leaves 0 and an end of 0x3101.
  EXPECT_EQ(sysclib(36, 0x3100, 0x3200, 16), 31u);
  EXPECT_EQ(impl.memory.read32(0x3200), 0x3104u);
  EXPECT_EQ(sysclib(36, 0x3100, 0x3200, 10), 0u);
  EXPECT_EQ(impl.memory.read32(0x3200), 0x3101u);
  impl.memory.writeBlock(0x3300, "abcd", 4);
  sysclib(12, 0x3301, 0x3300, 3);  // naive upward copy repeats the first byte
  EXPECT_EQ(impl.memory.readCString(0x3300, 4), "aaaa");
  impl.memory.writeBlock(0x3300, "abcd", 4);
  sysclib(13, 0x3301, 0x3300, 3);
  EXPECT_EQ(impl.memory.readCString(0x3300, 4), "aabc");
  // A huge length is clamped to RAM's size instead of looping for 4 GiB.
  EXPECT_EQ(sysclib(14, 0x1F0000, 0, 0xFFFFFFFF), 0x1F0000u);
  ctx.gpr[kA0] = 1;
  ctx.gpr[5] = 0;
  impl.sysmem.handleImport(4, ctx);
  EXPECT_EQ(ctx.gpr[kV0], 0x120000u);
  ctx.gpr[kA0] = 0x120004;
  impl.sysmem.handleImport(10, ctx);
  EXPECT_EQ(ctx.gpr[kV0], 16u);
}

TEST_F(IopEmulatorImports, StdioAndStringRoutines) {
  IopCpuContext ctx;
  auto call = [&](bool stdio, uint16_t n, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    ctx.gpr[kA0] = a0;
    ctx.gpr[5] = a1;
    ctx.gpr[6] = a2;
    EXPECT_TRUE(stdio ? impl.stdio.handleImport(n, ctx) : impl.sysclib.handleImport(n, ctx)) << n;
    return ctx.gpr[kV0];
  };
  impl.memory.writeBlock(0x3000, "", 1);
  impl.memory.writeBlock(0x3010, "b", 2);
  impl.memory.writeBlock(0x3020, "a", 2);
  impl.memory.writeBlock(0x3030, "hello", 6);
  impl.memory.writeBlock(0x3040, "llo", 4);
  impl.memory.writeBlock(0x3050, "hello world", 12);
  EXPECT_EQ(call(true, 7, 0x3000), 1u);
  EXPECT_EQ(call(true, 6, 0x141), 0x41u);
  EXPECT_EQ(host.takeLog(), (std::vector<std::string>{"1 [IOP puts] ", "1 [IOP putchar] A"}));
  EXPECT_EQ(call(false, 22, 0x3010, 0x3020), 1u);
  EXPECT_EQ(call(false, 34, 0x3030, 0x3040), 0x3032u);
  EXPECT_EQ(call(false, 34, 0x3030, 0x3000), 0x3030u);
  EXPECT_EQ(call(false, 34, 0x3040, 0x3030), 0u);
  EXPECT_EQ(call(false, 27, 0x3050), 11u);
  // The last o is at offset 7, while the first is at 4. The search for zero below finds the
  // terminator itself at offset 11.
  EXPECT_EQ(call(false, 26, 0x3050, 'o'), 0x3057u);
  EXPECT_EQ(call(false, 21, 0x3050, 0), 0x305Bu);
  // The x run makes each byte the copy touches visible. Five bytes copied from the one-letter
  // string give b and four zeros, and the sixth must still be x.
  impl.memory.writeBlock(0x3060, "xxxxxxx", 7);
  EXPECT_EQ(call(false, 30, 0x3060, 0x3010, 5), 0x3060u);
  const uint8_t expected[6] = {'b', 0, 0, 0, 0, 'x'};
  uint8_t got[6];
  impl.memory.readBlock(0x3060, got, 6);
  EXPECT_EQ(std::memcmp(got, expected, 6), 0);
  EXPECT_EQ(call(false, 20, 0x3060, 0x3020), 0x3060u);
  EXPECT_EQ(impl.memory.readCString(0x3060, 16), "ba");
  ctx.gpr[kA0] = 0;
  EXPECT_FALSE(impl.sysclib.handleImport(39, ctx));
  EXPECT_FALSE(impl.sysclib.handleImport(44, ctx));
}

// Stub recognition at execution time: only jr ra with an addiu-zero delay
// slot inside RAM is an import; anything else runs as plain code.
TEST_F(IopEmulatorImports, StubsAreRecognisedOnlyInTheirExactForm) {
  IopMemory& m = impl.memory;
  const uint32_t stub = writeImportDescriptor(m, 0x2000, "sysclib", 0x0101, {5});
  m.write32(stub + 4, stubWord(0x12));  // the executing word decides: sysclib 18 returns 0
  m.write32(0x3000, jr(kRa));            // an ordinary return with a real delay slot
  m.write32(0x3004, addiu(kV0, 0, 9));
  m.write32(0x1FFFF8, 0x03E00008);       // its second word would lie past the end of RAM
  m.write32(0x1FFFFC, stubWord(5));
  // Each row holds the entry, v0 before and v0 after. The last pair looks like a stub but has no
  // descriptor before it, so resolveStub refuses it and it runs as a plain return that leaves v0
  // at 77.
  const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
      {stub, 77, 0}, {0x3000, 77, 9}, {0x1FFFF8, 77, 77},
  };
  for (auto [entry, v0, expected] : cases) {
    IopCpuContext ctx;
    ctx.pc = entry;
    ctx.gpr[kV0] = v0;
    ctx.gpr[kRa] = kCallReturnSentinel;
    // Three steps cover a return, its delay slot and the step that meets the sentinel and sets
    // finished. A served stub needs two, since its pair of words counts as one step.
    for (int k = 0; k < 3 && !ctx.finished; ++k) impl.step(ctx);
    EXPECT_EQ(ctx.gpr[kV0], expected) << std::hex << entry;
  }
  EXPECT_FALSE(host.logContains("unhandled"));
  writeImportDescriptor(m, 0x4000, "nolib", 0x0104, {3, 4});
  // The descriptor header takes 20 bytes from 0x4000, so export 3 is called at 0x4014 and export 4
  // at 0x401C.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(impl.call(0x4014, 0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(impl.call(0x401C, 0, 0, 0, 0, 0), 0u);
  const std::vector<std::string> lines = host.takeLog();
  ASSERT_EQ(lines.size(), 2u);  // one line per (library, export), not per call
  EXPECT_EQ(lines[0], "2 [IOP] unhandled import nolib:3 version=0x104 pc=0x4014");
  EXPECT_EQ(lines[1], "2 [IOP] unhandled import nolib:4 version=0x104 pc=0x401c");
}

// Exports served by the dispatcher itself: the three handler slots, dmacman,
// and the silent returns of the thread and SIF kinds.
TEST_F(IopEmulatorImports, DispatcherServedExports) {
  struct Case {
    IopLibraryKind kind;
    uint16_t number;
    uint32_t v0;
    int slot;  // -1: none written
  };
  // Thbase 99 is the one row that keeps the 77 placed in v0. Secrman 6 matches no slot and no
  // registered library, so it ends in the unhandled path, which sets v0 to 0.
  const Case cases[] = {
      {IopLibraryKind::Secrman, 4, 0, 0},      {IopLibraryKind::Secrman, 5, 0, 1},
      {IopLibraryKind::Modload, 13, 0, 2},     {IopLibraryKind::Dmacman, 99, 0, -1},
      {IopLibraryKind::Thbase, 99, 77, -1},    {IopLibraryKind::Sifman, 99, 0, -1},
      {IopLibraryKind::Secrman, 6, 0, -1},     {IopLibraryKind::Cdvdman, 4, 1, -1},
      {IopLibraryKind::Cdvdman, 9, 0, -1},
  };
  for (const Case& c : cases) {
    impl.reset();
    IopCpuContext ctx;
    ctx.gpr[kA0] = 0x1234;
    ctx.gpr[28] = 0x5678;
    ctx.gpr[kV0] = 77;
    IopImportCall call;
    call.name = "lib";
    call.kind = c.kind;
    call.exportNumber = c.number;
    EXPECT_EQ(impl.dispatchImport(call, ctx), IopEmulator::Impl::Outcome::Returned);
    EXPECT_EQ(ctx.gpr[kV0], c.v0) << static_cast<int>(c.kind) << ":" << c.number;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(impl.handlerSlots[k].function, k == c.slot ? 0x1234u : 0u);
      EXPECT_EQ(impl.handlerSlots[k].gp, k == c.slot ? 0x5678u : 0u);
    }
  }
}

// A cdvd call's callback is an alarm 128 cycles after the call, with the
// reason in a0 and the gp of its registration; a failed read makes none.
TEST_F(IopEmulatorImports, CdvdCallbacksFallDueAfterTheirCall) {
  auto cdvd = [&](uint16_t number, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    IopCpuContext ctx;
    ctx.gpr[kA0] = a0;
    ctx.gpr[kA0 + 1] = a1;
    ctx.gpr[kA0 + 2] = a2;
    ctx.gpr[28] = 0x5678;
    IopImportCall call;
    call.name = "cdvdman";
    call.kind = IopLibraryKind::Cdvdman;
    call.exportNumber = number;
    impl.dispatchImport(call, ctx);
    return ctx.gpr[kV0];
  };
  impl.cycle = 1000;
  EXPECT_EQ(cdvd(37, 0x4000), 0u);
  // Only 4096 bytes lie between 0x1FF000 and the end of RAM, less than three sectors of 2048. A
  // callback is already set here, so the empty alarm list shows that the failure schedules
  // nothing.
  EXPECT_EQ(cdvd(6, 0, 3, 0x1FF000), 0u);  // does not fit
  EXPECT_TRUE(impl.alarms.empty());
  EXPECT_EQ(cdvd(7, 16), 1u);
  ASSERT_EQ(impl.alarms.size(), 1u);
  EXPECT_EQ(impl.alarms.begin()->first, 1128u);
  EXPECT_EQ(impl.alarms.begin()->second.function, 0x4000u);
  EXPECT_EQ(impl.alarms.begin()->second.gp, 0x5678u);
  EXPECT_EQ(impl.alarms.begin()->second.argument, 4u);
  EXPECT_EQ(impl.earliestAlarmDue, 1128u);

  std::vector<uint8_t> state;
  // The state is taken while 0x4000 is registered. Export 37 returns the callback it replaces, and
  // the call after the reset leaves 0 registered, so the final 0x4000 can only come from the
  // loaded bytes.
  impl.saveState(state);
  impl.reset();
  EXPECT_EQ(cdvd(37, 0), 0u);  // reset forgot the callback
  size_t at = 0;
  ASSERT_TRUE(impl.loadState(state.data(), state.size(), at));
  EXPECT_EQ(cdvd(37, 0), 0x4000u);  // and the state brought it back
}

using IopEmulatorRun = Fixture;

TEST_F(IopEmulatorRun, AStartFunctionCutOffByItsBudgetCountsAsResident) {
  Asm a;
  a.emit(j(2, 0x10000));  // jumps to itself at the first arena address
  a.emit(nop());
  const IopLoadResult r = load("spin.irx", a.image());
  EXPECT_EQ(r.startResult, 0);
  EXPECT_EQ(impl.modules.at(r.moduleId).resident, 1);
  // step adds one to executed for each instruction, so the budget of two million counts jumps and
  // delay slots alike.
  EXPECT_EQ(impl.executed, 2000000u);
}

TEST_F(IopEmulatorRun, UndefinedExceptionVectorStopsTheContext) {
  Asm a;
  // This 3 must survive as the result: the context ends at the break, so the return and the delay
  // slot that would clear v0 never run.
  a.emit(addiu(kV0, 0, 3));
  a.emit(0x0000000D);  // break
  a.emit(jr(kRa));
  a.emit(addiu(kV0, 0, 0));
  EXPECT_EQ(load("trap.irx", a.image()).startResult, 3);
  EXPECT_TRUE(host.logContains("3 [IOP] exception 9 at pc=0x10004 with no handler at 0x80000080"));
}

TEST_F(IopEmulatorRun, NestingIsBounded) {
  // At the depth limit, call returns all ones and executes nothing. The second refusal is silent,
  // hence one log line for two calls.
  impl.callDepth = kMaxCallDepth;
  EXPECT_EQ(impl.call(0x1000, 0, 0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(impl.call(0x1000, 0, 0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(host.takeLog().size(), 1u);
  EXPECT_EQ(impl.executed, 0u);
  impl.callDepth = 7;
  IopCpuContext running;
  // A nested call borrows the running context's stack: 0x1F8007 is rounded down to 0x1F8000 and
  // lowered by 0x40. The called code returns its sp in v0 to show this.
  running.gpr[kSp] = 0x1F8007;
  impl.currentContext = &running;
  impl.memory.write32(0x1000, jr(kRa));
  impl.memory.write32(0x1004, addu(kV0, kSp, 0));
  EXPECT_EQ(impl.call(0x1000, 0, 0, 0, 0, 0), 0x1F7FC0u);
}

TEST_F(IopEmulatorRun, EeCyclesConvertWithACarriedRemainder) {
  uint64_t seen[8];
  for (int k = 0; k < 8; ++k) {
    // Eight EE cycles make one IOP cycle. The first 7 give none and are carried over; after eight
    // rounds, 56 / 8 = 7 are counted.
    iop.advance(7);
    seen[k] = iop.cycleCount();
  }
  EXPECT_EQ(seen[0], 0u);
  EXPECT_EQ(seen[7], 7u);
  // The 8000 EE cycles are 1000 IOP cycles, which all go to paying the credit, so the count stays
  // at 7.
  impl.rpcCredit = 1000;
  iop.advance(8000);
  EXPECT_EQ(iop.cycleCount(), 7u);
  EXPECT_EQ(impl.rpcCredit, 0u);
  iop.advance(8);
  EXPECT_EQ(iop.cycleCount(), 8u);
}

// An idle IOP may hold batch ends back and count them at the next entry
// point; every sequence must leave the state an entry after each batch leaves.
TEST(IopEmulatorLazyClock, WaitingBatchesLeaveTheStateOfBatchesCountedOneByOne) {
  struct Case {
    const char* name;
    bool startSpu2;
    uint64_t alarmDue;  // IOP cycle of a wake; 0: none
    uint64_t rpcCredit;
    std::vector<uint64_t> batches;
    bool waits;  // some batch waits uncounted
  };
  // A batch of 8192 EE cycles is 1024 IOP cycles, so the wake at 5000 falls inside the fifth batch
  // and 3072 is exactly the end of the third. A credit of 3000 absorbs two batches and 952 cycles
  // of the next. 6143 and 6144 sit on either side of 768 IOP cycles.
  const std::vector<Case> cases = {
      {"whole batches", true, 0, 0, std::vector<uint64_t>(20, 8192), true},
      {"across a wake", true, 5000, 0, std::vector<uint64_t>(10, 8192), true},
      {"wake at a batch end", true, 3072, 0, std::vector<uint64_t>(6, 8192), true},
      {"short counts between", true, 0, 0, {8192, 8192, 100, 8192, 6143, 8192, 6144, 6144, 7, 8199, 100}, true},
      {"credit paid first", true, 0, 3000, std::vector<uint64_t>(8, 8192), true},
      {"SPU2 started by the first batch", false, 0, 0, std::vector<uint64_t>(6, 8192), true},
      {"one batch", true, 0, 0, {8192}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIopHost hostA, hostB;
    IopEmulator a(hostA), b(hostB);
    for (IopEmulator* iop : {&a, &b}) {
      if (c.startSpu2) iop->impl().memory.spu2().advanceCycles(768);
      if (c.alarmDue) iop->impl().addAlarm(c.alarmDue, {0, 0, 0});
      iop->impl().rpcCredit = c.rpcCredit;
    }
    // Without this flag a case could pass although b never held a batch back. The single-batch
    // case checks the opposite, that nothing is left waiting.
    bool waited = false;
    for (uint64_t batch : c.batches) {
      a.advance(batch);
      (void)a.cycleCount();  // an entry point: counts what waits
      b.advance(batch);
      waited |= b.impl().pendingEe != 0;
    }
    EXPECT_EQ(waited, c.waits);
    EXPECT_EQ(b.cycleCount(), a.cycleCount());
    std::vector<uint8_t> stateA, stateB, spuA, spuB;
    a.saveState(stateA);
    b.saveState(stateB);
    EXPECT_EQ(stateB, stateA);
    a.impl().memory.spu2().saveState(spuA);
    b.impl().memory.spu2().saveState(spuB);
    EXPECT_EQ(spuB, spuA);
    EXPECT_EQ(b.impl().lastSpu2Sync, a.impl().lastSpu2Sync);
    EXPECT_EQ(b.impl().alarms.empty(), a.impl().alarms.empty());
  }
}

TEST_F(IopEmulatorRun, HostAccessWindows) {
  uint8_t buffer[17] = {};
  // 0xA01FFFF0 is the uncached view of 0x1FFFF0, so 16 bytes end exactly at the 2 MiB limit and a
  // 17th would cross it.
  EXPECT_TRUE(iop.readMemory(0xA01FFFF0, buffer, 16));
  EXPECT_FALSE(iop.readMemory(0xA01FFFF0, buffer, 17));
  EXPECT_FALSE(iop.readMemory(0x00200000, buffer, 1));
  EXPECT_FALSE(iop.writeMemory(0xC0000000, buffer, 1));
  EXPECT_TRUE(iop.writeMemory(0x80001000, buffer, 4));
}

TEST_F(IopEmulatorRun, AlarmsRunInKeyOrderAndFunctionZeroIsDropped) {
  impl.memory.write32(0x1000, jr(kRa));
  impl.memory.write32(0x1004, 0xA0040000 | 0x2000);  // sb a0, 0x2000(zero)
  // After 40 cycles only the entry due at 20 has gone; after 80 both entries at 50 have run. The
  // handler stores a0 in the delay slot of its return, so the byte at 0x2000 tells which ran last.
  impl.addAlarm(50, {0x1000, 0, 7});
  impl.addAlarm(20, {0, 0, 9});
  impl.addAlarm(50, {0x1000, 0, 8});
  iop.advance(8 * 40);
  EXPECT_EQ(impl.alarms.size(), 2u);
  iop.advance(8 * 40);
  EXPECT_TRUE(impl.alarms.empty());
  EXPECT_EQ(impl.memory.read8(0x2000), 8);  // the second alarm of key 50 ran last
}

TEST_F(IopEmulatorRun, Spu2DmaSchedulesItsInterruptLine) {
  // The code writes the RAM address 0x1000 to 0x1F8010C0, then the control word 0x01000201 to
  // 0x1F8010C8, which starts the transfer, so the address must go first. The register between them
  // is not written, and one word is counted.
  Asm a;
  a.emit(lui(kT0, 0x1F80));
  a.emit(addiu(kT1, 0, 0x1000));
  a.emit(sw(kT1, kT0, 0x10C0));
  a.emit(lui(kT1, 0x0100));
  a.emit(addiu(kT1, kT1, 0x201));
  a.emit(sw(kT1, kT0, 0x10C8));
  a.emit(jr(kRa));
  a.emit(nop());
  EXPECT_EQ(load("spu.irx", a.image()).startResult, 0);
  EXPECT_EQ(iop.spu2Stats().dmaBytes, 4u);
  ASSERT_EQ(impl.scheduledInterrupts.size(), 1u);
  EXPECT_EQ(impl.scheduledInterrupts[0].line, 36u);
  iop.advance(8 * 100);
  EXPECT_TRUE(impl.scheduledInterrupts.empty());
}

using IopEmulatorState = Fixture;

std::vector<uint8_t> save(IopEmulator& iop) {
  std::vector<uint8_t> out;
  iop.saveState(out);
  return out;
}

TEST_F(IopEmulatorState, SaveLoadSaveIsByteIdentical) {
  load("p.irx", printing("state"));
  // These fill parts that loading the module leaves empty. Advancing 77 EE cycles gives nine IOP
  // cycles with 5 left over, and reaches neither 500 nor 900, so both entries are still there to
  // save.
  impl.addAlarm(500, {0x1000, 0x20, 3});
  impl.scheduledInterrupts.push_back({40, 900});
  impl.handlerSlots[2] = {0x1234, 0x5678};
  iop.advance(77);
  const std::vector<uint8_t> first = save(iop);
  FakeIopHost otherHost;
  IopEmulator other(otherHost);
  size_t position = 0;
  ASSERT_TRUE(other.loadState(first.data(), first.size(), position));
  EXPECT_EQ(position, first.size());
  EXPECT_EQ(save(other), first);
  // Loading must also restore both earliest-due values, since the event flag retry picks its next
  // clock value from them.
  EXPECT_EQ(other.impl().earliestAlarmDue, 500u);
  EXPECT_EQ(other.impl().earliestInterruptDue, 900u);
  EXPECT_EQ(other.moduleCount(), 1u);
}

TEST_F(IopEmulatorState, RefusalsLeaveEverythingAsItWas) {
  load("p.irx", printing("state"));
  const std::vector<uint8_t> good = save(iop);
  FakeIopHost otherHost;
  IopEmulator other(otherHost);
  other.writeMemory(0x2000, "keep", 4);
  // The bytes come from an emulator that has a module, so a partly applied state would show in the
  // module count, the RAM marker or the read position.
  auto refused = [&](const std::vector<uint8_t>& bytes) {
    size_t position = 0;
    const bool ok = other.loadState(bytes.data(), bytes.size(), position);
    char kept[5] = {};
    other.readMemory(0x2000, kept, 4);
    return !ok && position == 0 && other.moduleCount() == 0 && std::string(kept) == "keep";
  };
  for (size_t cut : {size_t{0}, size_t{4}, size_t{60}, good.size() / 2, good.size() - 1}) {
    EXPECT_TRUE(refused(std::vector<uint8_t>(good.begin(), good.begin() + cut))) << cut;
  }
  std::vector<uint8_t> version = good;
  version[0] = 2;
  EXPECT_TRUE(refused(version));
}

TEST_F(IopEmulatorState, ModuleCountLimit) {
  // One module more than loading accepts. Saving does not check the number, so the refusal has to
  // come from loadState.
  for (int k = 1; k <= 4097; ++k) impl.modules[k] = {k, "m", "m", 0x10000, 256, 0x10000, 0, 1};
  const std::vector<uint8_t> tooMany = save(iop);
  impl.modules.erase(4097);
  const std::vector<uint8_t> atLimit = save(iop);
  FakeIopHost otherHost;
  IopEmulator other(otherHost);
  other.writeMemory(0x2000, "keep", 4);
  size_t position = 0;
  EXPECT_FALSE(other.loadState(tooMany.data(), tooMany.size(), position));
  EXPECT_EQ(other.impl().memory.read8(0x2000), 'k');
  ASSERT_TRUE(other.loadState(atLimit.data(), atLimit.size(), position));
  EXPECT_EQ(other.moduleCount(), 4096u);
  impl.modules[1].path = std::string(4097, 'p');
  const std::vector<uint8_t> longPath = save(iop);
  // The successful load moved the position to the end of its bytes, and this state is read from 0
  // again.
  position = 0;
  EXPECT_FALSE(other.loadState(longPath.data(), longPath.size(), position));
}

}  // namespace
}  // namespace halx::iop
