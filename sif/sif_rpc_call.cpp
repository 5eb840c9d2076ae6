// SifCallRpc: arguments in one of two layouts, the title's records updated,
// the IOP side asked, the title profile's answers when nothing answered, then
// the call completed at once or through the EE-side server as a guest call.
#include "iop/iop_core.h"
#include "iop/iop_host.h"
#include "kernel/ee_scheduler.h"
#include "runtime/dispatch/title_rpc_answers.h"
#include "runtime/iop_ports.h"
#include "runtime/ps2_runtime.h"
#include "sif/sif_copy.h"
#include "sif/sif_rpc_complete.h"
#include "sif/sif_rpc_records.h"
#include "stubs/hle_support.h"

namespace ps2_syscalls {

using halx::iop::RpcArgumentLayoutQuery;
using halx::iop::SifRpcReply;
using halx::iop::SifRpcRequest;
using ps2_stubs::arg32;

namespace {

// The five arguments after a0 to a3, which titles pass in one of two places.
struct TailArgs {
  u32 ssize = 0, recv = 0, rsize = 0, endFunc = 0, endParam = 0;
};

// Accepts 0, meaning none, or an address that falls between 0x10000 and the end of RDRAM once the
// top three bits are dropped: 0x80180400 becomes 0x180400 and passes, 0x400 fails.
bool plausibleAddress(u32 a) {
  const u32 low = a & 0x1FFFFFFF;
  return a == 0 || (low >= 0x10000 && low <= 0x1FFFFFF);
}
bool plausible(const TailArgs& t) {
  // endParam isn't tested because it may be any value the title likes.
  return t.ssize <= 0x2000000 && t.rsize <= 0x2000000 && plausibleAddress(t.recv) && plausibleAddress(t.endFunc);
}

u32 stackWord(u8* rdram, const R5900Context* ctx, u32 offset) {
  const u8* p = mapRecord(rdram, ctx->gprLow32(GPR_SP) + offset, 4);
  // A stack word that doesn't map reads as 0, which the tests above take as plausible.
  return p ? word(p, 0) : 0;
}

// Reads both candidate layouts, t0 to t3 with the word at sp, and the five words from sp+16, then
// picks one. The IOP side is asked first: 2 selects the stack, any other nonzero answer selects
// the registers, and 0 leaves it to plausibility, where registers win whenever they are plausible.
TailArgs chooseLayout(u8* rdram, const R5900Context* ctx, PS2Runtime* runtime, u32 sid, u32 rpcNumber) {
  const TailArgs regs{ctx->gprLow32(GPR_T0), ctx->gprLow32(GPR_T1), ctx->gprLow32(GPR_T2), ctx->gprLow32(GPR_T3),
                      stackWord(rdram, ctx, 0)};
  const TailArgs stack{stackWord(rdram, ctx, 16), stackWord(rdram, ctx, 20), stackWord(rdram, ctx, 24),
                       stackWord(rdram, ctx, 28), stackWord(rdram, ctx, 32)};
  const RpcArgumentLayoutQuery q{sid,          rpcNumber,     regs.ssize,      regs.recv,   regs.rsize,
                                 regs.endFunc, regs.endParam, plausible(regs), stack.ssize, stack.recv,
                                 stack.rsize,  stack.endFunc, stack.endParam,  plausible(stack)};
  const s32 answer = runtime ? runtime->iopCore().argumentLayout(q) : 0;
  if (answer == 2) return stack;
  if (answer != 0 || plausible(regs) || !plausible(stack)) return regs;
  // Here the registers look wrong and the stack looks right. The registers still win if only they
  // hold an end function: with t0 = 0x3000000, t3 = 0x180400 and 0 at sp+28 they are kept, but
  // with 0x180800 at sp+28 the stack is taken.
  const bool endInRegister = regs.endFunc != 0 && plausibleAddress(regs.endFunc);
  const bool endOnStack = stack.endFunc != 0 && plausibleAddress(stack.endFunc);
  return endInRegister && !endOnStack ? regs : stack;
}

}  // namespace

void SifCallRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (!runtime) return setResult(ctx, -1);
  SifRpcState& s = rpcState(*runtime);
  std::lock_guard call(s.callLock);
  SifRpcRequest r;
  r.client = arg32(ctx, GPR_A0);
  r.rpcNumber = arg32(ctx, GPR_A1);
  r.mode = arg32(ctx, GPR_A2);
  r.send = arg32(ctx, GPR_A3);
  {
    std::lock_guard lock(s.lock);
    // Uses find so that a lookup doesn't create an entry, since the client address hasn't been
    // checked yet. A client that was never bound has server id 0.
    const auto it = s.clients.find(r.client);
    r.sid = it == s.clients.end() ? 0 : it->second.sid;
  }
  const TailArgs tail = chooseLayout(rdram, ctx, runtime, r.sid, r.rpcNumber);
  r.ssize = tail.ssize, r.recv = tail.recv, r.rsize = tail.rsize, r.endFunc = tail.endFunc;
  r.endParam = tail.endParam;
  u8* client = mapRecord(rdram, r.client, kClientSize);
  if (!client) {
    RpcEvent e = eventBase("CallRpc", ctx, runtime);
    e.sid = r.sid, e.rpcNumber = r.rpcNumber, e.client = r.client, e.send = r.send, e.ssize = r.ssize;
    e.recv = r.recv, e.rsize = r.rsize, e.mode = r.mode, e.endFunc = r.endFunc, e.endParam = r.endParam;
    return rejectRecord(e, (r.mode & 1) | kRpcBadClient, ctx, runtime);
  }
  setWord(client, client::cmd, r.rpcNumber);
  setWord(client, client::endFunc, r.endFunc);
  setWord(client, client::endParam, r.endParam);
  setWord(client, client::mode, r.mode);
  {
    std::lock_guard lock(s.lock);
    // Creates the entry if the client was never bound. Its id is then 0, and the server table
    // isn't searched.
    SifRpcClientRecord& record = s.clients[r.client];
    record.busy = true;
    record.lastRpc = r.rpcNumber;
    r.sid = record.sid;
    const auto it = r.sid ? s.servers.find(r.sid) : s.servers.end();
    if (it != s.servers.end() && it->second.server) setWord(client, client::server, it->second.server);
  }
  // Read back from the record: it is the registered server if one was found just above, otherwise
  // whatever the record already held.
  r.server = word(client, client::server);
  u8* serve = mapRecord(rdram, r.server, kServeSize);
  if (serve) {
    setWord(serve, serve::client, r.client);
    setWord(serve, serve::packetAddr, word(client, client::packetAddr));
    setWord(serve, serve::rpcNumber, r.rpcNumber);
    setWord(serve, serve::size, r.ssize);
    setWord(serve, serve::recv, r.recv);
    setWord(serve, serve::rsize, r.rsize);
    // Becomes 0 only for a no-wait call without an end function: mode 1 with endFunc 0 gives 0,
    // mode 1 with an end function or mode 0 gives 1.
    setWord(serve, serve::rmode, (r.mode & 1) && !r.endFunc ? 0 : 1);
    setWord(serve, serve::rid, 0);
    r.serverFunc = word(serve, serve::func);
    r.serverBuf = word(serve, serve::buf);
    // The server's buffer is filled before the IOP side is asked, with at most 1 MiB.
    if (r.serverBuf && r.send && r.ssize) ps2_stubs::clampRpcCopy(rdram, r.serverBuf, r.send, r.ssize);
  }
  const u32 clientSema = word(client, client::semaId);
  SifRpcPendingCall pending;
  pending.request = r;
  // Both 0 and 0xFFFFFFFF mean that the client record names no semaphore, and endParam is used in
  // its place.
  pending.sema = clientSema == 0 || clientSema == 0xFFFFFFFF ? r.endParam : clientSema;
  pending.rdram = rdram;
  pending.runtime = runtime;
  pending.reply = runtime->iopLink().callRpc(rdram, ctx, r);
  pending.request.sequence = 0;
  // The title's answers are a second choice, written into the same reply, so an answer from the
  // IOP side is never replaced.
  if (!pending.reply.handled) answerTitleRpc(rdram, r, pending.reply);
  // One answer is one signal, however many of its flags ask for it.
  signalCallSemaphore(pending, pending.reply.signalAlways || (pending.reply.signalIfNoWait && (r.mode & 1)));
  // serve is null when the server address doesn't map.
  startRpcCompletion(pending, serve, *ctx);
}

}  // namespace ps2_syscalls
