/*
 * Carries out the guest's DMA library calls by programming the emulated controller's registers. A
 * send resolves its channel, starts the transfer, flushes the queues and raises completion
 * interrupts before it returns. It also leaves a pending mark that a later sync uses up, so a
 * polling guest sees the channel busy at least once. Environment calls write the controller
 * registers and keep a shadow copy for reading back. The shadow and the pending table have
 * separate mutexes that are not held together, and both go into save states.
 */
#include "stubs/libdma.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
namespace {

constexpr u32 D_CTRL = 0x1000E000, D_PCR = 0x1000E020, D_SQWC = 0x1000E030, D_RBSR = 0x1000E040,
              D_RBOR = 0x1000E050, D_STADR = 0x1000E060;

// Matches the guest's record byte for byte, because it is copied to and from guest memory whole:
// four bytes, then four words, 20 in total. Field order and size must not change.
struct DmaEnvRecord {
  u8 stallSource = 0, stallDrain = 0, mfifoDrain = 0, releaseCycle = 0;
  u32 pcr = 0, sqwc = 0, rbor = 0, rbsr = 0;
};
static_assert(sizeof(DmaEnvRecord) == 20);

struct LibdmaState {
  std::mutex envLock;
  DmaEnvRecord envShadow;
  std::mutex pendingLock;
  // Channel base to the number of busy answers still owed. A send stores 1; a loaded state can
  // bring other counts.
  std::unordered_map<u32, u32> pendingDmaSends;
};
LibdmaState& dmaState() {
  static LibdmaState s;
  return s;
}

// These three turn a channel number into the 2-bit code of a control register field. A channel
// with no code gives 0, so stall source 4 passes the range check in sceDmaPutEnv but selects
// nothing.
u32 stallSourceCode(u8 id) { return id == 5 ? 1 : id == 8 ? 2 : id == 3 ? 3 : 0; }
u32 stallDrainCode(u8 id) { return id == 1 ? 1 : id == 2 ? 2 : id == 6 ? 3 : 0; }
u32 mfifoDrainCode(u8 id) { return id == 1 ? 2 : id == 2 ? 3 : 0; }

}  // namespace

bool isDmaChannelBase(u32 value) {
  for (u32 b : kDmaChannelBases)
    if (b == value) return true;
  return false;
}

// Accepts a channel base, a number from 0 to 9, a register address inside a channel's block
// (0x1000A010 gives 0x1000A000), or a pointer to a record whose first or second word is a base.
// Memory is read last, so small numbers are not taken for pointers. Returns 0 if nothing matches.
u32 findDmaChannel(u8* rdram, u32 id) {
  if (isDmaChannelBase(id)) return id;
  if (id < 10) return kDmaChannelBases[id];
  if (isDmaChannelBase(id & ~0xFFu)) return id & ~0xFFu;
  if (!rdram || !guestPointer(rdram, id)) return 0;
  u32 word = 0;
  if (readGuestSpan(rdram, id, &word, 4) && isDmaChannelBase(word)) return word;
  if (readGuestWord(rdram, nullptr, id + 4, word) && isDmaChannelBase(word)) return word;
  return 0;
}

s32 startDmaTransfer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normal) {
  if (!runtime) return -1;
  const u32 base = findDmaChannel(rdram, arg32(ctx, GPR_A0));
  if (!base) return -1;
  const u32 a1 = arg32(ctx, GPR_A1);
  // Mirrors are folded to one form: scratchpad addresses wrap within its size, and others lose
  // their top three bits, so 0x80123450 becomes 0x00123450.
  const u32 address = PS2Memory::isScratchpadAddress(a1) ? PS2_SCRATCHPAD_BASE + (a1 & (PS2_SCRATCHPAD_SIZE - 1))
                                                         : a1 & 0x1FFFFFFFu;
  // The control write below replaces the whole register, so the channel's current 0x40 bit has to
  // be carried over.
  const u32 tte = runtime->readHwRegister(base) & 0x40;
  u32 qwc = 0, madr = 0, chcr;
  if (normal) {
    const u32 size = arg32(ctx, GPR_A2);
    // Up to 0xFFFF the size is taken as a quadword count. Anything larger is treated as bytes and
    // rounded up: 0x10001 becomes 0x1001 quadwords. The cap keeps the count within 16 bits.
    qwc = size == 0 ? 0 : size <= 0xFFFF ? size : std::min<u32>((size + 15) >> 4, 0xFFFF);
    madr = address;
    chcr = 0x181 | tte;
  } else {
    chcr = 0x185 | tte;
  }
  // Count and addresses go in before the control word, whose 0x100 bit starts the transfer. In
  // chain mode count and data address are zero, and the transfer is led by the tag address at
  // +0x30.
  runtime->writeHwRegister(base + 0x20, qwc & 0xFFFF);
  runtime->writeHwRegister(base + 0x10, madr);
  runtime->writeHwRegister(base + 0x30, address);
  runtime->writeHwRegister(base, chcr);
  runtime->flushDmaQueues();
  std::vector<u32> causes = runtime->takePendingDmacCauses();
  // If the transfer has finished but no cause was reported, channels 0 to 2 supply their own so
  // that their completion interrupt is still raised.
  if (causes.empty() && !(runtime->readHwRegister(base) & 0x100)) {
    if (base == kDmaChannelBases[0]) causes.push_back(0);
    if (base == kDmaChannelBases[1]) causes.push_back(1);
    if (base == kDmaChannelBases[2]) causes.push_back(2);
  }
  {
    // The mark is set before the interrupts so that a handler calling sceDmaSync finds it. The
    // lock is released first because such a handler would take the same non-recursive mutex.
    std::lock_guard<std::mutex> g(dmaState().pendingLock);
    dmaState().pendingDmaSends[base] = 1;
  }
  if (EeKernelPort* kernel = runtime->getScheduler())
    for (u32 cause : causes) kernel->raiseDmacInterrupt(rdram, runtime, cause);
  return 0;
}

void sceDmaSend(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setReturn32(ctx, startDmaTransfer(rdram, ctx, runtime, false));
}
void sceDmaSendN(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setReturn32(ctx, startDmaTransfer(rdram, ctx, runtime, true));
}

// A nonzero a1 polls, zero waits. After one send, a first poll answers 1 and the next answers 0
// once the start bit is clear. A wait drops the mark and answers 0 without looping, as the send
// already flushed the queues.
void sceDmaSync(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 base = runtime ? findDmaChannel(rdram, arg32(ctx, GPR_A0)) : 0;
  if (!base) return setReturn32(ctx, -1);
  const bool poll = arg32(ctx, GPR_A1) != 0;
  {
    std::lock_guard<std::mutex> g(dmaState().pendingLock);
    auto& table = dmaState().pendingDmaSends;
    auto it = table.find(base);
    if (it != table.end() && it->second > 0) {
      if (!poll) {
        table.erase(it);
        return setReturn32(ctx, 0);
      }
      if (--it->second == 0) table.erase(it);
      return setReturn32(ctx, 1);
    }
  }
  setReturn32(ctx, poll && (runtime->readHwRegister(base) & 0x100) ? 1 : 0);
}

void sceDmaPutEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  DmaEnvRecord env;
  const u32 at = arg32(ctx, GPR_A0);
  if (!rdram || !runtime || !guestPointer(rdram, at) || !readGuestSpan(rdram, at, &env, sizeof env))
    return setReturn32(ctx, -1);
  // All fields are checked before any register is written, so a refused record changes nothing.
  // The code tells which field failed, though -1 also covers an unreadable record.
  if (env.stallSource >= 10) return setReturn32(ctx, -1);
  if (env.stallDrain >= 10) return setReturn32(ctx, -2);
  if (env.mfifoDrain >= 10) return setReturn32(ctx, -3);
  if (env.releaseCycle > 6) return setReturn32(ctx, -4);
  u32 ctrl = runtime->readHwRegister(D_CTRL);
  // Each step clears its own field and leaves the other control bits alone. Stall source 5 has
  // code 1 and sets 0x10.
  ctrl = (ctrl & ~0x30u) | stallSourceCode(env.stallSource) << 4;
  ctrl = (ctrl & ~0xC0u) | stallDrainCode(env.stallDrain) << 6;
  ctrl = (ctrl & ~0x0Cu) | mfifoDrainCode(env.mfifoDrain) << 2;
  // Zero clears only the enable bit 0x2. Values 1 to 6 are stored less one in bits 8 to 10 with
  // the enable bit set: 3 gives 0x202.
  if (env.releaseCycle == 0)
    ctrl &= ~0x2u;
  else
    ctrl = (ctrl & ~0x700u) | ((env.releaseCycle - 1u) & 7u) << 8 | 0x2u;
  runtime->writeHwRegister(D_CTRL, ctrl);
  runtime->writeHwRegister(D_PCR, env.pcr);
  runtime->writeHwRegister(D_SQWC, env.sqwc);
  runtime->writeHwRegister(D_RBOR, env.rbor);
  runtime->writeHwRegister(D_RBSR, env.rbsr);
  {
    std::lock_guard<std::mutex> g(dmaState().envLock);
    dmaState().envShadow = env;
  }
  setReturn32(ctx, 0);
}

// Answers from the shadow, not the registers, and returns a0 even when the pointer can't be
// written.
void sceDmaGetEnv(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 at = arg32(ctx, GPR_A0);
  if (rdram && guestPointer(rdram, at)) {
    std::lock_guard<std::mutex> g(dmaState().envLock);
    writeGuestSpan(rdram, at, &dmaState().envShadow, sizeof(DmaEnvRecord));
  }
  returnFirstArgument(ctx);
}

void sceDmaReset(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime) {
    for (u32 r : {D_CTRL, D_PCR, D_SQWC, D_RBOR, D_RBSR, D_STADR}) runtime->writeHwRegister(r, 0);
    // Must follow the loop, which zeroes D_CTRL too; bit 0 turns the controller back on.
    runtime->writeHwRegister(D_CTRL, 1);
  }
  {
    std::lock_guard<std::mutex> g(dmaState().envLock);
    dmaState().envShadow = DmaEnvRecord{};
  }
  setReturn32(ctx, 0);
}

void sceDmaGetChan(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  setReturnU32(ctx, findDmaChannel(rdram, arg32(ctx, GPR_A0)));
}

void sceDmaRecv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceDmaRecv", rdram, ctx, runtime);
}
void sceDmaRecvN(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceDmaRecvN", rdram, ctx, runtime);
}
void sceDmaRecvI(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceDmaRecvI", rdram, ctx, runtime);
}
void sceDmaWatch(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceDmaWatch", rdram, ctx, runtime);
}
void sceDmaPause(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceDmaPause", rdram, ctx, runtime);
}

// The order written here is the one loadDmaState reads. The pending lock is held over count and
// entries so that they agree.
void saveDmaState(std::vector<u8>& out) {
  appendU32(out, 1);
  DmaEnvRecord env;
  {
    std::lock_guard<std::mutex> g(dmaState().envLock);
    env = dmaState().envShadow;
  }
  appendBytes(out, &env, 4);
  for (u32 w : {env.pcr, env.sqwc, env.rbor, env.rbsr}) appendU32(out, w);
  std::lock_guard<std::mutex> g(dmaState().pendingLock);
  appendU32(out, static_cast<u32>(dmaState().pendingDmaSends.size()));
  for (const auto& [base, count] : dmaState().pendingDmaSends) {
    appendU32(out, base);
    appendU32(out, count);
  }
}

// Everything is parsed into locals first, so a bad version, a short block or more than 256 entries
// leaves the live state and the cursor as they were.
bool loadDmaState(const u8* data, u64 size, u64& cursor) {
  if (!blockStartValid(data, size, cursor)) return false;
  BlockReader r{data, size, cursor};
  u32 version, count;
  std::string bytes;
  DmaEnvRecord env;
  if (!r.u32v(version) || version != 1 || !r.bytes(bytes, 4) || !r.u32v(env.pcr) || !r.u32v(env.sqwc) ||
      !r.u32v(env.rbor) || !r.u32v(env.rbsr) || !r.u32v(count) || count > 256)
    return false;
  env.stallSource = static_cast<u8>(bytes[0]);
  env.stallDrain = static_cast<u8>(bytes[1]);
  env.mfifoDrain = static_cast<u8>(bytes[2]);
  env.releaseCycle = static_cast<u8>(bytes[3]);
  std::unordered_map<u32, u32> table;
  for (u32 k = 0; k < count; ++k) {
    u32 base, n;
    if (!r.u32v(base) || !r.u32v(n)) return false;
    table.emplace(base, n);  // a repeated channel keeps its first count
  }
  {
    std::lock_guard<std::mutex> g(dmaState().envLock);
    dmaState().envShadow = env;
  }
  {
    std::lock_guard<std::mutex> g(dmaState().pendingLock);
    dmaState().pendingDmaSends = std::move(table);
  }
  cursor = r.pos;
  return true;
}

// Forgets the shadow and the pending marks without touching the registers; sceDmaReset, by
// contrast, writes registers and keeps the marks.
void resetDmaState() {
  {
    std::lock_guard<std::mutex> g(dmaState().envLock);
    dmaState().envShadow = DmaEnvRecord{};
  }
  std::lock_guard<std::mutex> g(dmaState().pendingLock);
  dmaState().pendingDmaSends.clear();
}

}  // namespace ps2_stubs
