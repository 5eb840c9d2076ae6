// Word access to the title's SIF records in guest memory and the pieces the
// registry and the call share: the state of a runtime and event bases.
#pragma once

#include <cstring>

#include "runtime/memory/guest_pointers.h"
#include "sif/sif_rpc.h"

namespace ps2_syscalls {

// Record sizes and the word offsets used.
constexpr u32 kClientSize = 40, kServeSize = 68, kQueueSize = 24;
namespace client {
constexpr u32 packetAddr = 0, rpcId = 4, semaId = 8, mode = 12, cmd = 16, buf = 20, cbuf = 24, endFunc = 28,
              endParam = 32, server = 36;
}
namespace serve {
constexpr u32 sid = 0, func = 4, buf = 8, size = 12, cfunc = 16, cbuf = 20, csize = 24, client = 28, packetAddr = 32,
              rpcNumber = 36, recv = 40, rsize = 44, rmode = 48, rid = 52, link = 56, queue = 64;
}
namespace queue {
constexpr u32 threadId = 0, firstServer = 8, next = 20;
}
constexpr u32 kChainLimit = 1024;

// A whole record of `size` bytes, or null when it does not map.
inline u8* mapRecord(u8* rdram, u32 address, u32 size) {
  return rdram && address ? guestPointerChecked(rdram, address, size) : nullptr;
}
inline u32 word(const u8* record, u32 offset) {
  u32 v;
  std::memcpy(&v, record + offset, 4);
  return v;
}
inline void setWord(u8* record, u32 offset, u32 v) { std::memcpy(record + offset, &v, 4); }

// The runtime's RPC state (made with its SIF layers).
SifRpcState& rpcState(PS2Runtime& runtime);

// An event with op, pc, ra and the current thread filled in.
RpcEvent eventBase(const char* op, const R5900Context* ctx, PS2Runtime* runtime);

// Records a rejected operation ("bad-client" and the flags, result -1) and
// answers v0 = -1.
void rejectRecord(RpcEvent e, u32 flags, R5900Context* ctx, PS2Runtime* runtime);

// v0 for 0 and -1 (low 64 bits all ones, high 64 bits zero).
inline void setResult(R5900Context* ctx, s32 value) {
  ctx->gpr[GPR_V0].sd[0] = value;
  ctx->gpr[GPR_V0].d[1] = 0;
}

}  // namespace ps2_syscalls
