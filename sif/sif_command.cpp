// Command packets, the register and handler maps and the IOP heap entries.
#include "sif/sif_command.h"

#include <cstring>
#include <vector>

#include "iop/iop_core.h"
#include "kernel/ee_scheduler.h"
#include "runtime/memory/guest_pointers.h"
#include "runtime/ps2_runtime.h"
#include "sif/sif_copy.h"
#include "sif/sif_layers.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {

namespace {

constexpr u64 kMinPacket = 16, kMaxPacket = 112;

// A null runtime gives a null state, which the callers turn into a 0 answer or a skipped update.
SifCommandState* commandState(PS2Runtime* runtime) { return runtime ? &sifLayers(*runtime).command : nullptr; }

using RegisterMap = std::unordered_map<u32, u32>;

// v0 = the stored value (0 when absent); with `value`, stores it.
void accessRegister(R5900Context* ctx, PS2Runtime* runtime, RegisterMap SifCommandState::*map, const u32* value) {
  SifCommandState* s = commandState(runtime);
  if (!s) return setReturn32(ctx, 0);
  std::lock_guard lock(s->lock);
  RegisterMap& m = s->*map;
  // A find, not operator[], so that reading an absent register adds no entry to the map and
  // therefore none to the saved block.
  const auto it = m.find(arg32(ctx, GPR_A0));
  // The old value goes to v0 before the store: setting an absent register to 27 answers 0, and the
  // next access answers 27. The iterator isn't used after the store, which may rehash the map.
  setReturnU32(ctx, it == m.end() ? 0 : it->second);
  if (value) m[arg32(ctx, GPR_A0)] = *value;
}

// v0 = the previous buffer address; the buffer becomes a0.
void swapBuffer(R5900Context* ctx, PS2Runtime* runtime, u32 SifCommandState::*buffer) {
  SifCommandState* s = commandState(runtime);
  if (!s) return setReturn32(ctx, 0);
  std::lock_guard lock(s->lock);
  setReturnU32(ctx, s->*buffer);
  s->*buffer = arg32(ctx, GPR_A0);
}

// Reads a stack argument at sp + offset. Without guest memory, or where the address doesn't map,
// it answers 0, which sceSifSendCmd treats as nothing to copy.
u32 stackWord(u8* rdram, const R5900Context* ctx, u32 offset) {
  const u8* p = rdram ? guestPointerChecked(rdram, ctx->gprLow32(GPR_SP) + offset, 4) : nullptr;
  u32 word = 0;
  if (p) std::memcpy(&word, p, 4);
  return word;
}

}  // namespace

// The DMA counter is left alone, since it has its own lock, so ids continue across a reset.
void resetSifCommandState(SifCommandState& s) {
  s.handlers.clear();
  s.registers.clear();
  s.softwareRegisters.clear();
  s.commandBuffer = s.systemCommandBuffer = 0;
  s.initialised = false;
  s.registers[4] = 0x20000;
  // These read as 0 with or without an entry, but as entries they are counted and written in the
  // saved block.
  for (u32 r : {0x80000000u, 0x80000001u, 0x80000002u}) s.registers[r] = 0;
}

// Copies the packet into a block on the guest heap and queues the handler as a guest callback with
// a0 = the block and a1 = the registered argument. The caller may reuse its packet on return, and
// a false answer means nothing was queued.
bool dispatchSifCommand(u8* rdram, PS2Runtime* runtime, u32 commandId, const void* packet, u64 packetSize) {
  if (!rdram || !runtime || !packet || packetSize < kMinPacket || packetSize > kMaxPacket) return false;
  SifCommandHandler target;
  {
    SifCommandState& s = sifLayers(*runtime).command;
    std::lock_guard lock(s.lock);
    const auto it = s.handlers.find(commandId);
    if (it == s.handlers.end() || it->second.handler == 0) return false;
    // The handler is copied out so that the heap and the scheduler are called without the command
    // lock. Removing or replacing it afterwards doesn't affect this delivery.
    target = it->second;
  }
  EeScheduler* kernel = runtime->kernel();
  if (!kernel || !runtime->hasGuestFunction(target.handler)) return false;
  const u32 size = static_cast<u32>(packetSize);
  const u32 block = runtime->heap().guestMalloc(size, 16);
  if (!block) return false;
  u8* first = guestPointerChecked(rdram, block, 1);
  u8* last = guestPointerChecked(rdram, block + size - 1, 1);
  // A single memcpy needs the block to be contiguous in host memory too: for 112 bytes the last
  // one must lie exactly 111 past the first.
  if (!first || !last || last - first != static_cast<ptrdiff_t>(size - 1)) {
    runtime->heap().guestFree(block);
    return false;
  }
  std::memcpy(first, packet, size);
  try {
    GuestCallbackRecord record;
    record.kind = CALLBACK_SIF_COMMAND;
    record.tag = commandId;
    record.context = runtime->bootContext();
    record.context.pc = target.handler;
    // The record starts as a copy of the boot context; these registers are cleared so that their
    // boot values aren't handed on.
    for (u32 r : {GPR_A2, GPR_A3, GPR_SP, GPR_RA}) record.context.gpr[r] = {};
    // 32-bit values are held sign-extended in the 64-bit registers: 0x80001000 becomes
    // 0xFFFFFFFF80001000.
    record.context.gpr[GPR_A0].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(block)));
    record.context.gpr[GPR_A1].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(target.argument)));
    // From here the block belongs to the callback, since the handler reads it after this function
    // has returned.
    record.onReturn = [runtime, block](const R5900Context&, R5900Context&) { runtime->heap().guestFree(block); };
    kernel->queueGuestCallback(std::move(record));
  } catch (...) {
    // Reached when building or queueing the record throws, in which case the return hook can't be
    // counted on to free the block.
    runtime->heap().guestFree(block);
    return false;
  }
  return true;
}

void sceSifAddCmdHandler(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (SifCommandState* s = commandState(runtime)) {
    std::lock_guard lock(s->lock);
    // A second registration of an id replaces the first. A handler address of 0 is stored, but
    // dispatch treats it as no handler.
    s->handlers[arg32(ctx, GPR_A0)] = {arg32(ctx, GPR_A1), arg32(ctx, GPR_A2)};
  }
  setReturn32(ctx, 0);
}

void sceSifRemoveCmdHandler(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (SifCommandState* s = commandState(runtime)) {
    std::lock_guard lock(s->lock);
    s->handlers.erase(arg32(ctx, GPR_A0));
  }
  setReturn32(ctx, 0);
}

void sceSifInitCmd(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (SifCommandState* s = commandState(runtime)) {
    std::lock_guard lock(s->lock);
    // Only the flag changes: handlers added earlier are kept, and dispatchSifCommand doesn't
    // consult it.
    s->initialised = true;
  }
  setReturn32(ctx, 0);
}

void sceSifExitCmd(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (SifCommandState* s = commandState(runtime)) {
    std::lock_guard lock(s->lock);
    // The handlers go as well, so later packets for them are refused until they are added again.
    resetSifCommandState(*s);
  }
  setReturn32(ctx, 0);
}

void sceSifGetDataTable(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  SifCommandState* s = commandState(runtime);
  if (!s) return setReturn32(ctx, 0);
  std::lock_guard lock(s->lock);
  setReturnU32(ctx, s->commandBuffer);
}

void sceSifSetCmdBuffer(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  // The pointer to member selects the buffer, so both setters share one body and one lock.
  swapBuffer(ctx, runtime, &SifCommandState::commandBuffer);
}
void sceSifSetSysCmdBuffer(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  swapBuffer(ctx, runtime, &SifCommandState::systemCommandBuffer);
}

void sceSifGetReg(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  accessRegister(ctx, runtime, &SifCommandState::registers, nullptr);
}
void sceSifSetReg(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  // The value is taken from a1 here because its presence is what turns the shared access into a
  // store.
  const u32 value = arg32(ctx, GPR_A1);
  accessRegister(ctx, runtime, &SifCommandState::registers, &value);
}
void sceSifGetSreg(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  accessRegister(ctx, runtime, &SifCommandState::softwareRegisters, nullptr);
}
void sceSifSetSreg(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 value = arg32(ctx, GPR_A1);
  accessRegister(ctx, runtime, &SifCommandState::softwareRegisters, &value);
}

// The packet goes nowhere; the extra block is EE memory bound for IOP RAM,
// copied up to its first unmapped byte.
void sceSifSendCmd(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 source = arg32(ctx, GPR_A3);
  const u32 destination = stackWord(rdram, ctx, 16);
  u32 size = stackWord(rdram, ctx, 20);
  if (rdram && source && destination && size) {
    // The size is clamped before the vector is allocated, so the guest's number doesn't set the
    // allocation directly.
    size = clampSifCopySize(size, destination, source);
    std::vector<u8> bytes(size);
    // The read returns how many bytes it got: if only 0x40 of 0x100 are mapped, 0x40 are kept, and
    // the IOP range is checked against that shorter length.
    bytes.resize(readGuestChecked(rdram, source, bytes.data(), size));
    if (runtime && !bytes.empty() && halx::iop::IopCore::isValidIopRange(destination, bytes.size()))
      runtime->iopCore().writeIopMemory(destination, bytes.data(), bytes.size());
  }
  // The answer is 1 whether or not anything was copied.
  setReturn32(ctx, 1);
}

void sceSifGetIopAddr(u8*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, arg32(ctx, GPR_A0)); }
void sceSifCmdIntrHdlr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceSifCmdIntrHdlr", rdram, ctx, runtime);
}
void stubReturnZero(u8*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, 0); }
void stubReturnOne(u8*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, 1); }
void sceSifSetIopAddr(u8*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, arg32(ctx, GPR_A1)); }

void sceSifAllocIopHeap(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  setReturnU32(ctx, runtime ? runtime->iopCore().allocateIopMemory(arg32(ctx, GPR_A0), 64) : 0);
}
void sceSifAllocSysMemory(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  // The size is in a1 here, where sceSifAllocIopHeap takes it from a0.
  setReturnU32(ctx, runtime ? runtime->iopCore().allocateIopMemory(arg32(ctx, GPR_A1), 64) : 0);
}
void sceSifFreeIopHeap(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  // The condition groups as (runtime && freed), so a null runtime answers -1 like a failed free.
  setReturn32(ctx, runtime && runtime->iopCore().freeIopMemory(arg32(ctx, GPR_A0)) ? 0 : -1);
}

void sceSifRebootIop(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  // This body resets the IOP core alone and clears none of the command state itself; sceSifExitCmd
  // does that.
  if (runtime) runtime->iopCore().reset();
  setReturn32(ctx, 1);
}

}  // namespace ps2_stubs
