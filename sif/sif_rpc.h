// SIF RPC on the EE: the host tables beside the title's client, server and
// queue records, the event ring the debugger shows, binding, registration,
// EE-side servers and the call itself. Host bodies take (guest memory base,
// context, runtime) and answer in v0.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace ps2_syscalls {

struct SifRpcServerRecord {
  u32 sid = 0;
  u32 server = 0;  // guest SifServeData
};

struct SifRpcClientRecord {
  bool busy = false;
  u32 lastRpc = 0;
  u32 sid = 0;
};

// Event flag bits (0x20 unused).
constexpr u32 kRpcNoWait = 0x1, kRpcHle = 0x2, kRpcCallback = 0x4, kRpcBadClient = 0x8, kRpcServer = 0x10,
              kRpcUnhandled = 0x40, kRpcFallbackCopy = 0x80, kRpcFallbackZero = 0x100;

struct RpcEvent {
  u64 seq = 0;  // 0: empty slot
  const char* op = "";
  u32 pc = 0, ra = 0, threadId = 0, sid = 0, rpcNumber = 0, client = 0, server = 0;
  u32 send = 0, ssize = 0, recv = 0, rsize = 0, resultPointer = 0, mode = 0;
  u32 endFunc = 0, endParam = 0, sema = 0, flags = 0;
  u32 sendPreviewLength = 0, recvPreviewLength = 0;
  u8 sendPreview[16] = {};
  u8 recvPreview[16] = {};
  s32 result = 0;
};

// The newest 256 events; event n (from 1) sits in slot n mod 256.
struct RpcEventRing {
  std::array<RpcEvent, 256> slots{};
  u64 sequence = 0;
  void push(RpcEvent event);
  void reset();
};

// Flag names joined by ",": "nowait,hle,...".
std::string rpcEventFlagNames(u32 flags);

struct SifRpcState {
  std::recursive_mutex callLock;  // whole calls; taken before `lock`
  std::recursive_mutex lock;      // guards all below
  bool initialized = false;
  u32 nextId = 1;
  u32 activeQueue = 0;
  std::unordered_map<u32, SifRpcServerRecord> servers;  // by server id
  std::unordered_map<u32, SifRpcClientRecord> clients;  // by client record address
  RpcEventRing ring;
};

void SifInitRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifBindRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifCheckStatRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRegisterRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifSetRpcQueue(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpcQueue(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
// v0 = 0 for every call whose client record maps, -1 otherwise; a call
// served by a translated function completes through guest callbacks.
void SifCallRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
