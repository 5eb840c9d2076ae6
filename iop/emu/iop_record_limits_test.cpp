// Every saved table stops growing at the state reader's limit, so a state
// this system writes always loads again.
#include <gtest/gtest.h>

#include <functional>

#include "iop/emu/iop_emulator_test_fixture.h"
#include "iop/emu/iop_state_io.h"

namespace halx::iop {
namespace {

using namespace test;
using namespace test::enc;

// The name only labels failures; k lets a case make its records distinct.
struct LimitCase {
  const char* table;
  // Adds record k and answers whether it was accepted.
  std::function<bool(IopEmulator::Impl&, IopCpuContext&, uint32_t)> add;
};

// Runs one import call with the argument registers the caller has already set in ctx; the answer
// is whatever the call leaves in v0.
uint32_t serve(IopEmulator::Impl& impl, IopCpuContext& ctx, IopLibraryKind kind, uint16_t number) {
  IopImportCall call;
  call.name = "lib";
  call.kind = kind;
  call.exportNumber = number;
  ctx.gpr[kRegSp] = 0x7F00;
  impl.dispatchImport(call, ctx);
  return ctx.gpr[kRegV0];
}

// Each table must take records 0 to 4095 and refuse the next, so a limit that is too low fails as
// surely as one that is too high. The full state must then load into a second emulator.
TEST(IopRecordLimits, TablesStopAtWhatAStateCanHold) {
  const LimitCase cases[] = {
      {"semaphores",
       [](IopEmulator::Impl& impl, IopCpuContext& ctx, uint32_t) {
         impl.memory.write32(0x3000 + 12, 1);
         ctx.gpr[kRegA0] = 0x3000;
         // Read as signed, a result with the top bit set is negative and counts as a refusal;
         // unsigned, it would pass for a valid id.
         return static_cast<int32_t>(serve(impl, ctx, IopLibraryKind::Thsemap, 4)) > 0;
       }},
      {"event flags",
       [](IopEmulator::Impl& impl, IopCpuContext& ctx, uint32_t) {
         ctx.gpr[kRegA0] = 0x3000;
         return static_cast<int32_t>(serve(impl, ctx, IopLibraryKind::Thevent, 4)) > 0;
       }},
      {"interrupt handlers",
       [](IopEmulator::Impl& impl, IopCpuContext& ctx, uint32_t k) {
         // Each record gets its own number, 100 to 4195 for the accepted ones, so no call repeats
         // an earlier one.
         ctx.gpr[kRegA0] = 100 + k;
         ctx.gpr[kRegA2] = 0x1000;
         return serve(impl, ctx, IopLibraryKind::Intrman, 4) == 0;
       }},
      {"interrupt enables",
       [](IopEmulator::Impl& impl, IopCpuContext& ctx, uint32_t k) {
         ctx.gpr[kRegA0] = 100 + k;
         return serve(impl, ctx, IopLibraryKind::Intrman, 6) == 0;
       }},
      {"RPC servers",
       [](IopEmulator::Impl& impl, IopCpuContext& ctx, uint32_t k) {
         ctx.gpr[kRegA0] = 0x3000;
         ctx.gpr[kRegA1] = 0x80000000 + k;
         return serve(impl, ctx, IopLibraryKind::Sifcmd, 17) == 0x3000;
       }},
      {"registered libraries",
       [](IopEmulator::Impl& impl, IopCpuContext&, uint32_t k) {
         // Tables lie 32 bytes apart, which leaves room for the last word at +20; the refused one,
         // k = 4096, starts at 0x60000.
         const uint32_t table = 0x40000 + 32 * k;
         impl.memory.write32(table, kExportTableMagic);
         impl.memory.writeBlock(table + 12, "lib\0\0\0\0\0", 8);
         impl.memory.write32(table + 20, 0x1000);
         return impl.imports.registerLibrary(table);
       }},
  };
  for (const LimitCase& c : cases) {
    FakeIopHost host;
    IopEmulator iop(host);
    IopCpuContext ctx;
    for (uint32_t k = 0; k < kIopStateRecordLimit; ++k) ASSERT_TRUE(c.add(iop.impl(), ctx, k)) << c.table << " " << k;
    EXPECT_FALSE(c.add(iop.impl(), ctx, kIopStateRecordLimit)) << c.table;
    std::vector<uint8_t> state;
    iop.saveState(state);
    FakeIopHost otherHost;
    IopEmulator other(otherHost);
    size_t position = 0;
    EXPECT_TRUE(other.loadState(state.data(), state.size(), position)) << c.table;
  }
}

using IopModuleTable = Fixture;

TEST_F(IopModuleTable, StopsAt4096Modules) {
  const std::vector<uint8_t> tiny = returning(0, 8);
  host.writeFile("m.irx", tiny);
  for (uint32_t k = 0; k < kIopStateRecordLimit; ++k) {
    ASSERT_EQ(iop.loadModuleFromPath("host0:m.irx", nullptr, 0).startResult, 0) << k;
  }
  // Drops the lines logged so far, so the message found below must come from the refused load.
  host.takeLog();
  EXPECT_EQ(iop.loadModuleFromPath("host0:m.irx", nullptr, 0).moduleId, -1);
  // The fake host logs the level in front of the text, so the leading 3 checks the severity too.
  EXPECT_TRUE(host.logContains("3 [IOP] module table full"));
  std::vector<uint8_t> state;
  iop.saveState(state);
  FakeIopHost otherHost;
  IopEmulator other(otherHost);
  size_t position = 0;
  EXPECT_TRUE(other.loadState(state.data(), state.size(), position));
  EXPECT_EQ(other.moduleCount(), 4096u);
}

}  // namespace
}  // namespace halx::iop
