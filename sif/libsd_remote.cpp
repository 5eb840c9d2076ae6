/*
 * Answers the guest's remote sound-library calls. sceSdRemote collects the arguments, offers most
 * commands to a sound server on the IOP if one is registered, and otherwise lets emulate() answer
 * from per-channel transfer records. Those records move no audio data; they only keep enough to
 * report completion and a plausible position. The state's lock guards them in calls, resets,
 * saving and loading, and one field list serves both saving and loading.
 */
#include "sif/libsd_remote.h"

#include <cstring>

#include "iop/iop_core.h"
#include "iop/iop_host.h"
#include "runtime/iop_ports.h"
#include "runtime/memory/guest_pointers.h"
#include "runtime/ps2_runtime.h"
#include "savestate/state_bytes.h"
#include "sif/sif_layers.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {

namespace {

constexpr u32 kSoundServer = 0x80000701;
constexpr u32 kVoiceTransfer = 0x80D0, kBlockTransfer = 0x80E0, kVoiceStatus = 0x80F0, kBlockStatus = 0x8100;
constexpr u32 kBlockBytes = 64;
// Stored ahead of the fields, and loading refuses any other value. A change to the list in
// fields() needs a new number, or older data would be read at the wrong offsets.
constexpr u32 kVersion = 1;

struct Command {
  u32 command, channel, mode, args[3];
};

// A register argument of 0 reads the stack word instead (RDRAM, masked).
u32 transferArgument(u8* rdram, const R5900Context* ctx, u32 reg, u32 stackOffset) {
  const u32 value = ctx->gprLow32(reg);
  if (value || !rdram) return value;
  const u32 at = (ctx->gprLow32(GPR_SP) + stackOffset) & 0x1FFFFFF;
  // The mask allows addresses up to 0x1FFFFFF, but a 4-byte read must start at 0x1FFFFFC or lower
  // to stay inside the 32 MiB.
  if (at > 0x2000000 - 4) return 0;
  u32 word;
  std::memcpy(&word, rdram + at, 4);
  return word;
}

// The IOP side's answer, or false when nothing there answered.
bool offerToIop(u8* rdram, R5900Context* ctx, PS2Runtime& runtime, const Command& c, u32& answer) {
  // The request and reply blocks must live in guest memory because the call passes them by guest
  // address. If either allocation fails, both pointers stay null, the call is skipped and the
  // caller falls back to emulation.
  const u32 send = runtime.heap().guestMalloc(kBlockBytes, 64);
  const u32 recv = send ? runtime.heap().guestMalloc(kBlockBytes, 64) : 0;
  u8* sendBlock = recv ? guestBytes(rdram, send, kBlockBytes) : nullptr;
  u8* recvBlock = recv ? guestBytes(rdram, recv, kBlockBytes) : nullptr;
  bool handled = false;
  if (sendBlock && recvBlock) {
    const u32 words[8] = {c.command, c.channel, c.mode, c.args[0], c.args[1], c.args[2], 0, 0};
    std::memcpy(sendBlock, words, sizeof words);
    // Clearing the reply first makes the answer 0 when a server handles the call without writing
    // one.
    std::memset(recvBlock, 0, kBlockBytes);
    halx::iop::SifRpcRequest request;
    request.sid = kSoundServer;
    request.rpcNumber = c.command;
    request.send = send;
    request.ssize = kBlockBytes;
    request.recv = recv;
    request.rsize = kBlockBytes;
    handled = runtime.iopLink().callRpc(rdram, ctx, request).handled;
    std::memcpy(&answer, recvBlock, 4);
  }
  runtime.heap().guestFree(recv);
  runtime.heap().guestFree(send);
  return handled;
}

// Returns a 24-bit address, with bit 24 added while a looping block is in its second half. With
// start 0x1000, size 0x800 and position 0x400 the result is 0x1001400. Testing size / 2 keeps
// sizes 0 and 1 from setting the bit.
u32 blockPosition(const SdBlockTransfer& b) {
  u32 v = (b.start + b.position) & 0xFFFFFF;
  if (b.loop && b.size / 2 && b.position >= b.size / 2) v += 0x1000000;
  return v;
}

// Holds the lock for the whole command. Any command, even an unknown one, marks the state
// initialised, and only the lowest channel bit picks the record.
s32 emulate(LibsdRemoteState& s, const Command& c) {
  std::lock_guard lock(s.lock);
  s.initialised = true;
  SdVoiceTransfer& voice = s.voice[c.channel & 1];
  SdBlockTransfer& block = s.block[c.channel & 1];
  switch (c.command) {
    case kVoiceTransfer:
      // The transfer is recorded as already done, so a later kVoiceStatus on this channel returns
      // 1. Mode bit 3 selects a return of 0 instead of the size.
      voice = {c.args[0], c.args[1], c.args[2], static_cast<u16>(c.mode), true};
      return c.mode & 8 ? 0 : static_cast<s32>(c.args[2]);
    case kBlockTransfer: {
      if ((c.mode & 3) == 2) {
        // Stopping returns the last position, so it must be read before the record is cleared.
        const u32 at = blockPosition(block);
        block = {};
        return static_cast<s32>(at);
      }
      // A refused start leaves the current block as it was.
      if (!c.args[0] || !c.args[1]) return -1;
      block = {};
      block.mode = static_cast<u16>(c.mode);
      block.size = c.args[1];
      block.start = c.args[0] & 0xFFFFFF;
      block.active = true;
      block.startAddress = (c.args[2] ? c.args[2] : c.args[0]) & 0xFFFFFF;
      block.loop = (c.mode >> 4) & 1;
      // A start address below the block wraps to a large 24-bit offset and falls back to position
      // 0. With start 0x1000 and size 0x800, address 0x1400 gives 0x400, while 0xF00 gives
      // 0xFFFF00 and so 0.
      const u32 offset = (block.startAddress - block.start) & 0xFFFFFF;
      block.position = offset < block.size ? offset : 0;
      return 0;
    }
    case kVoiceStatus: return voice.done ? 1 : 0;
    case kBlockStatus:
      if (block.active && block.size) {
        // Playback advances by 1024 bytes per status query, not with time. A 4096-byte block is
        // back at 0 after four queries. The size test above also prevents a modulo by zero.
        block.position = (block.position + 1024) % block.size;
        if (block.queries < 32) ++block.queries;
      }
      return static_cast<s32>(blockPosition(block));
    default: return 0;
  }
}

// Every field of the block in its order, for both directions.
template <typename Io>
bool fields(Io& io, LibsdRemoteState& s) {
  // This order is the stored layout. The result is always true, so the loader has to test the
  // reader's ok() afterwards.
  io.strictFlag(s.initialised);
  for (SdVoiceTransfer& v : s.voice) {
    io.field(v.memoryAddress), io.field(v.soundAddress), io.field(v.size), io.field(v.mode);
    io.strictFlag(v.done);
  }
  for (SdBlockTransfer& b : s.block) {
    io.field(b.start), io.field(b.size), io.field(b.startAddress), io.field(b.position), io.field(b.queries);
    io.field(b.mode);
    io.strictFlag(b.active);
    io.strictFlag(b.loop);
  }
  return true;
}

}  // namespace

void resetLibsdState(LibsdRemoteState& s) {
  std::lock_guard lock(s.lock);
  s.initialised = false;
  for (SdVoiceTransfer& v : s.voice) v = {};
  for (SdBlockTransfer& b : s.block) b = {};
}

void sceSdRemote(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Command c{arg32(ctx, GPR_A1), arg32(ctx, GPR_A2), arg32(ctx, GPR_A3),
                  {transferArgument(rdram, ctx, GPR_T0, 16), transferArgument(rdram, ctx, GPR_T1, 20),
                   transferArgument(rdram, ctx, GPR_T2, 24)}};
  if (!runtime) return setReturn32(ctx, 0);
  u32 answer = 0;
  // Block commands always go to emulate(), which keeps start, stop and position queries on the
  // same record. The server check comes before offerToIop so that no guest memory is allocated
  // when nobody is listening.
  if (c.command != kBlockTransfer && c.command != kBlockStatus && runtime->iopCore().hasRpcServer(kSoundServer) &&
      offerToIop(rdram, ctx, *runtime, c, answer))
    return setReturnU32(ctx, answer);
  setReturn32(ctx, emulate(sifLayers(*runtime).libsd, c));
}

void sceSdRemoteInit(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime) {
    LibsdRemoteState& s = sifLayers(*runtime).libsd;
    // The reset takes the lock itself, so it has to run before the lock is taken here.
    resetLibsdState(s);
    std::lock_guard lock(s.lock);
    s.initialised = true;
  }
  setReturn32(ctx, 0);
}

void sceSdCallBack(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceSdCallBack", rdram, ctx, runtime);
}
void sceSdTransToIOP(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceSdTransToIOP", rdram, ctx, runtime);
}

void saveLibsdState(LibsdRemoteState& state, std::vector<u8>& out) {
  savestate::ByteWriter w(out);
  w.put<u32>(kVersion);
  std::lock_guard lock(state.lock);
  fields(w, state);
}

bool loadLibsdState(LibsdRemoteState& state, const u8* data, size_t size, size_t& position) {
  savestate::ByteReader r(data, size, position);
  if (r.get<u32>() != kVersion || !r.ok()) return false;
  // Everything is read into a private copy first, so a short or malformed record leaves both the
  // live state and position unchanged. The lock is needed only for the final copy.
  LibsdRemoteState staged;
  fields(r, staged);
  if (!r.ok()) return false;
  std::lock_guard lock(state.lock);
  state.initialised = staged.initialised;
  std::copy(std::begin(staged.voice), std::end(staged.voice), std::begin(state.voice));
  std::copy(std::begin(staged.block), std::end(staged.block), std::begin(state.block));
  position = r.position();
  return true;
}

}  // namespace ps2_stubs
