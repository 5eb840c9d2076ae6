// The completion half of SifCallRpc: what a call carries from its start to
// its end (through up to two guest calls on the calling thread), and the
// "CallRpc" event each completed call leaves.
#pragma once

#include "iop/iop_host.h"
#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace ps2_syscalls {

struct SifRpcPendingCall {
  halx::iop::SifRpcRequest request;
  halx::iop::SifRpcReply reply;  // after the title answers
  u32 defaultReply = 0;
  u32 sema = 0;
  u8* rdram = nullptr;
  PS2Runtime* runtime = nullptr;
  bool callbackQueued = false;
};

struct RpcCompletion {
  SifRpcPendingCall call;
  u32 resultPointer = 0;
  bool handled = false, fallbackCopy = false, fallbackZero = false;
};

// Signals the call's semaphore when `when` holds and its id is 1..0xFFFF.
void signalCallSemaphore(const SifRpcPendingCall& call, bool when);
// Runs the reply's callback or the EE-side server as a guest call (which
// does not return), else completes the call at once.
void startRpcCompletion(SifRpcPendingCall call, const u8* serve, R5900Context& ctx);
// `finished` is the server's final context, null when none ran.
void completeRpcCall(const SifRpcPendingCall& call, const R5900Context* finished, R5900Context& ctx);
void recordRpcCompletion(const RpcCompletion& completion, const R5900Context* ctx, bool callbackFlag);

}  // namespace ps2_syscalls
