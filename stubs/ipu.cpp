/*
 * Loads the IPU tables by replaying a fixed list of register writes, and formats a debug print
 * only to drop it. sceIpuInit checks that memory and the GS side are ready, then either loads the
 * tables at once or first runs the title's own routine as a guest callback and loads them when
 * that returns.
 */
#include "stubs/ipu.h"

#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "stubs/guest_printf.h"
#include "stubs/libgraph.h"

namespace ps2_stubs {
namespace {

constexpr u32 IPU_CMD = 0x10002000, IPU_CTRL = 0x10002010, IPU_IN_FIFO = 0x10007010;
constexpr u32 kCallbackIpuSetup = 6;

}  // namespace

// Reads the table data from guest memory while building the list, so all reads are done before the
// first register is touched. The runtime must not be null. The table spans seven quadwords, 0x70
// bytes.
std::vector<IpuRegisterWrite> ipuTableSequence(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  std::vector<IpuRegisterWrite> out;
  auto word = [&](u32 address, u32 value) { out.push_back({address, value, false}); };
  auto fifo = [&](u32 from) { out.push_back({IPU_IN_FIFO, runtime->guestRead128(rdram, ctx, from), true}); };
  word(IPU_CTRL, 0x40000000);
  word(IPU_CMD, 0x00000000);
  for (u32 k = 0; k < 5; ++k) fifo(kIpuTableAddress + 16 * k);
  for (u32 k = 0; k < 3; ++k) fifo(kIpuTableAddress + 0x40);  // the non-intra matrix: the fifth quadword four times
  word(IPU_CMD, 0x50000000);
  word(IPU_CMD, 0x58000000);
  fifo(kIpuTableAddress + 0x50);
  fifo(kIpuTableAddress + 0x60);
  word(IPU_CMD, 0x60000000);
  word(IPU_CMD, 0x90000000);
  word(IPU_CTRL, 0x40000000);
  word(IPU_CMD, 0x00000000);
  return out;
}

void resetIpuTables(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  for (const IpuRegisterWrite& w : ipuTableSequence(rdram, ctx, runtime)) {
    // The FIFO entries need one 128-bit write each; the others are 32-bit registers, for which the
    // low word of the value is enough.
    if (w.quadword)
      runtime->write128Checked(w.address, w.value);
    else
      runtime->write32Checked(w.address, static_cast<u32>(w.value));
  }
  setReturn32(ctx, 0);
}

void sceIpuInit(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (!runtime) return;
  if (!runtime->rdram() && !runtime->PS2Memory::initialize(PS2_RAM_SIZE)) return setReturn32(ctx, -1);
  if (!gsCoreSubsystemsAvailable(runtime)) return setReturn32(ctx, -1);
  // The memory may have just been created above, so the pointer passed in can be out of date.
  rdram = runtime->rdram();
  EeScheduler* scheduler = schedulerOf(runtime);
  if (scheduler && runtime->hasGuestFunction(kIpuPreCallAddress)) {
    scheduler->enterKernel(ctx, rdram);
    GuestCallbackRecord record;
    record.kind = kCallbackIpuSetup;
    // The callback starts from a copy of the caller's registers, with only the program counter,
    // a0, sp and ra replaced.
    record.context = *ctx;
    record.context.pc = kIpuPreCallAddress;
    record.context.gpr[GPR_A0].d[0] = 1;
    record.context.gpr[GPR_SP].d[0] = 0;
    record.context.gpr[GPR_RA].d[0] = 0;
    // Runs after the routine has returned, so the zero result must go into the resumed context.
    // The lambda captures no ctx for that reason.
    record.onReturn = [rdram, runtime](const R5900Context&, R5900Context& resumed) {
      resetIpuTables(rdram, &resumed, runtime);
    };
    // Control is expected not to come back here; if it did, the call below would load the tables a
    // second time.
    scheduler->invokeGuestCallback(std::move(record));
  }
  resetIpuTables(rdram, ctx, runtime);
}

// Leaves v0 as it was, also for a null format. At most 1024 is passed as the limit for reading the
// format.
void discardGuestPrintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 formatAddress = arg32(ctx, GPR_A0);
  if (formatAddress == 0) return;
  const std::string format = readGuestCString(rdram, formatAddress, 1024);
  GuestVarArgs args{rdram, ctx, runtime, arg32(ctx, GPR_SP) + 16, 1, VarArgAbi::WordSlots};
  std::string text = formatGuestString(rdram, format.c_str(), args);
  if (text.size() > 2048) text.resize(2048);
  (void)text;  // accepted and dropped
}

}  // namespace ps2_stubs
