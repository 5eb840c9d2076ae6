/*
 * Finishes a SIF RPC call once its request has been answered: runs the EE-side server or reply
 * callback, fills the receive buffer, then runs the end function or signals the semaphore. Control
 * goes from startRpcCompletion to completeRpcCall to recordRpcCompletion. Each guest call leaves
 * this code for good, so the next stage hangs on the call's onReturn and the pending call travels
 * by value inside it. Recording comes last, because it also clears the client's busy flag.
 */
#include "sif/sif_rpc_complete.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "sif/sif_copy.h"
#include "sif/sif_rpc_records.h"

namespace ps2_syscalls {

namespace {

// Guest registers are 64 bits wide and hold 32-bit values sign-extended: 0x80001300 becomes
// 0xFFFFFFFF80001300.
u64 signExtended(u32 v) { return static_cast<u64>(static_cast<s64>(static_cast<s32>(v))); }

// A guest call on the calling thread: a copy of `ctx` entering `pc` with its
// own stack and ra = 0. Does not return.
[[noreturn]] void invokeOnCallingThread(EeScheduler& kernel, const R5900Context& ctx, u32 pc,
                                        std::initializer_list<u32> args,
                                        std::function<void(const R5900Context&, R5900Context&)> onReturn) {
  GuestCallbackRecord record;
  record.kind = CALLBACK_RPC_COMPLETION;
  record.context = ctx;
  record.context.pc = pc;
  u32 reg = GPR_A0;
  for (u32 a : args) record.context.gpr[reg++].d[0] = signExtended(a);
  record.context.gpr[GPR_SP].d[0] = signExtended(kernel.acquireInvocationStack());
  record.context.gpr[GPR_RA].d[0] = 0;
  record.onReturn = std::move(onReturn);
  kernel.invokeGuestCallback(std::move(record));
}

// A title whose end function lies 0x10000 above the translated one keeps
// doing so: the substitution is said once, not per call.
void logEndFunctionSubstitution(u32 asked, u32 used) {
  static std::atomic<bool> said{false};
  // exchange returns the old value, so exactly one caller sees false and prints, even when several
  // threads arrive together.
  if (said.exchange(true)) return;
  std::fprintf(stderr, "[SifCallRpc] end function 0x%x has no translated code; running 0x%x, 0x10000 below it\n", asked,
               used);
}

void preview(u8* rdram, u32 address, u32 size, u8 (&out)[16], u32& length) {
  // A null address gives length 0, and larger buffers are cut to their first 16 bytes.
  length = static_cast<u32>(address ? ps2_stubs::readGuestChecked(rdram, address, out, std::min<u32>(size, 16)) : 0);
}

}  // namespace

void signalCallSemaphore(const SifRpcPendingCall& call, bool when) {
  if (!when || !call.runtime || call.sema < 1 || call.sema > 0xFFFF) return;
  if (EeScheduler* k = call.runtime->kernel()) k->signalSema(call.sema, true);
}

void startRpcCompletion(SifRpcPendingCall call, const u8* serve, R5900Context& ctx) {
  const halx::iop::SifRpcRequest& r = call.request;
  u32 callback = call.reply.callback;
  u32 args[4] = {call.reply.callbackArgs[0], call.reply.callbackArgs[1], call.reply.callbackArgs[2],
                 call.reply.callbackArgs[3]};
  call.defaultReply = call.reply.defaultReplyAddress;
  // A callback named by the reply wins; the registered server runs only when there is none.
  if (!callback && serve && r.serverFunc && call.reply.noEeServer != 1) {
    callback = r.serverFunc;
    args[0] = r.rpcNumber, args[1] = r.serverBuf, args[2] = r.ssize;
    // Used when the server returns v0 = 0. With no server buffer it becomes recv itself, and
    // completeRpcCall then has nothing to copy.
    call.defaultReply = r.serverBuf ? r.serverBuf : r.recv;
  }
  EeScheduler* kernel = call.runtime->kernel();
  call.callbackQueued = callback && kernel && call.runtime->hasGuestFunction(callback);
  if (!call.callbackQueued) return completeRpcCall(call, nullptr, ctx);
  // The lambda holds its own copy of the call, since this frame is gone when the guest function
  // returns.
  invokeOnCallingThread(*kernel, ctx, callback, {args[0], args[1], args[2], args[3]},
                        [call](const R5900Context& done, R5900Context& resumed) { completeRpcCall(call, &done, resumed); });
}

void completeRpcCall(const SifRpcPendingCall& call, const R5900Context* finished, R5900Context& ctx) {
  const halx::iop::SifRpcRequest& r = call.request;
  RpcCompletion c{call, call.reply.replyAddress, call.reply.handled};
  if (finished) {
    // A guest function that ran counts as handling the call, whatever the reply said.
    c.handled = true;
    c.resultPointer = finished->gprLow32(GPR_V0) ? finished->gprLow32(GPR_V0) : call.defaultReply;
  }
  // A handled call copies from its result pointer, or leaves recv alone when that is null or
  // already recv. An unhandled one echoes the send data, so rsize 64 with ssize 16 asks for 16
  // bytes; if the reply failed or there is nothing to echo, recv is zero-filled.
  if (r.recv && r.rsize) {
    if (c.handled) {
      if (c.resultPointer && c.resultPointer != r.recv) ps2_stubs::clampRpcCopy(call.rdram, r.recv, c.resultPointer, r.rsize);
    } else if (!call.reply.failed && r.send && r.ssize && r.send != r.recv) {
      ps2_stubs::clampRpcCopy(call.rdram, r.recv, r.send, std::min(r.rsize, r.ssize));
      c.fallbackCopy = true;
    } else {
      ps2_stubs::clampRpcZeroFill(call.rdram, r.recv, r.rsize);
      c.fallbackZero = true;
    }
  }
  // Cleared before ctx is copied for the end function, so the caller resumes with v0 = 0 on every
  // path.
  ctx.gpr[GPR_V0] = {};
  if (!r.endFunc) return recordRpcCompletion(c, &ctx, false);
  if (call.reply.skipEndFunction == 1) return recordRpcCompletion(c, &ctx, true);
  PS2Runtime& runtime = *call.runtime;
  u32 end = r.endFunc;
  // The lower bound keeps the subtraction from wrapping. For example, 0x110800 runs 0x100800 when
  // only the latter is translated.
  if (!runtime.hasGuestFunction(end) && end >= 0x10000 && runtime.hasGuestFunction(end - 0x10000)) {
    end -= 0x10000;
    logEndFunctionSubstitution(r.endFunc, end);
  }
  EeScheduler* kernel = runtime.kernel();
  // The event waits until the end function has returned, so the client stays busy while it runs.
  // The lines below are reached only when no end function can run.
  if (kernel && runtime.hasGuestFunction(end))
    invokeOnCallingThread(*kernel, ctx, end, {r.endParam}, [c](const R5900Context&, R5900Context& resumed) {
      recordRpcCompletion(c, &resumed, true);
    });
  signalCallSemaphore(call, true);
  recordRpcCompletion(c, &ctx, false);
}

void recordRpcCompletion(const RpcCompletion& c, const R5900Context* ctx, bool callbackFlag) {
  const halx::iop::SifRpcRequest& r = c.call.request;
  SifRpcState& s = rpcState(*c.call.runtime);
  RpcEvent e = eventBase("CallRpc", ctx, c.call.runtime);
  e.sid = r.sid, e.rpcNumber = r.rpcNumber, e.client = r.client, e.server = r.server, e.send = r.send;
  e.ssize = r.ssize, e.recv = r.recv, e.rsize = r.rsize, e.resultPointer = c.resultPointer, e.mode = r.mode;
  e.endFunc = r.endFunc, e.endParam = r.endParam, e.sema = c.call.sema;
  e.flags = (r.mode & 1 ? kRpcNoWait : 0) | (c.call.reply.handled ? kRpcHle : 0) | (callbackFlag ? kRpcCallback : 0) |
            (c.call.callbackQueued ? kRpcServer : 0) | (c.handled ? 0 : kRpcUnhandled) |
            (c.fallbackCopy ? kRpcFallbackCopy : 0) | (c.fallbackZero ? kRpcFallbackZero : 0);
  // Read after the reply has been copied, so the receive preview shows what the caller will find.
  preview(c.call.rdram, r.send, r.ssize, e.sendPreview, e.sendPreviewLength);
  preview(c.call.rdram, r.recv, r.rsize, e.recvPreview, e.recvPreviewLength);
  std::lock_guard lock(s.lock);
  // Cleared under the same lock that SifCheckStatRpc takes. Indexing adds an entry for a client
  // that was never bound.
  s.clients[r.client].busy = false;
  s.ring.push(e);
}

}  // namespace ps2_syscalls
