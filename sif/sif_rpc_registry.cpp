// Binding, registration, queues and the event ring.
#include <string>

#include "iop/iop_core.h"
#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "sif/sif_layers.h"
#include "sif/sif_rpc_records.h"
#include "stubs/hle_support.h"

namespace ps2_syscalls {

using ps2_stubs::arg32;

namespace {

// 512 slots of 128 bytes fill 0x1F10000 up to 0x1F20000; a 68-byte serve record fits in one slot.
constexpr u32 kServerSlots = 0x1F10000, kServerSlotSize = 128, kServerSlotCount = 512;

// Reads an argument passed on the guest stack; an address that does not map reads as 0.
u32 stackWord(u8* rdram, const R5900Context* ctx, u32 offset) {
  const u8* p = mapRecord(rdram, ctx->gprLow32(GPR_SP) + offset, 4);
  return p ? word(p, 0) : 0;
}

// A zeroed 128-byte slot of the server scratch area holding a SifServeData
// for `sid`; 0 when the area does not map.
u32 placeholderServer(u8* rdram, PS2Runtime& runtime, u32 sid) {
  // The index keeps growing and only its remainder picks the slot: index 3 gives 0x1F10180, and
  // index 512 comes back to slot 0.
  const u32 address = kServerSlots + kServerSlotSize * (runtime.sifScratch().serverIndex++ % kServerSlotCount);
  u8* slot = mapRecord(rdram, address, kServerSlotSize);
  if (!slot) return 0;
  std::memset(slot, 0, kServerSlotSize);
  setWord(slot, serve::sid, sid);
  return address;
}

// Follows `link` (or `next`) words from `first` for at most kChainLimit
// records; the address of the word that holds `target`, or null.
u8* findLink(u8* rdram, u8* head, u32 headOffset, u32 linkOffset, u32 recordSize, u32 target) {
  // Returning the field rather than the record lets callers relink the head and a middle entry in
  // the same way. Searching for 0 finds the tail, where a new record can be attached.
  u8* field = head + headOffset;
  // The step limit ends the walk when guest memory holds a circular chain.
  for (u32 steps = 0; steps <= kChainLimit; ++steps) {
    const u32 at = word(field, 0);
    // Compared before mapping, because a target of 0 never maps. For any other target, the 0 that
    // ends the chain fails to map below and gives null.
    if (at == target) return field;
    u8* record = mapRecord(rdram, at, recordSize);
    if (!record) return nullptr;
    field = record + linkOffset;
  }
  return nullptr;
}

}  // namespace

void RpcEventRing::push(RpcEvent event) {
  // Sequence numbers start at 1, so slot 0 is first written by the event whose number equals the
  // slot count. The newest event is at sequence % slots.size().
  event.seq = ++sequence;
  slots[sequence % slots.size()] = event;
}

void RpcEventRing::reset() {
  slots.fill(RpcEvent{});
  sequence = 0;
}

std::string rpcEventFlagNames(u32 flags) {
  static const std::pair<u32, const char*> names[] = {
      {kRpcNoWait, "nowait"},      {kRpcHle, "hle"},         {kRpcCallback, "callback"},
      {kRpcBadClient, "bad-client"}, {kRpcServer, "server"}, {kRpcUnhandled, "unhandled"},
      {kRpcFallbackCopy, "fallback-copy"}, {kRpcFallbackZero, "fallback-zero"}};
  std::string out;
  // Names come out in table order, not in the order the bits were combined.
  for (const auto& [bit, name] : names)
    if (flags & bit) {
      if (!out.empty()) out += ',';
      out += name;
    }
  return out;
}

SifRpcState& rpcState(PS2Runtime& runtime) { return ps2_stubs::sifLayers(runtime).rpc; }

RpcEvent eventBase(const char* op, const R5900Context* ctx, PS2Runtime* runtime) {
  RpcEvent e;
  e.op = op;
  if (ctx) {
    e.pc = ctx->pc;
    e.ra = ctx->gprLow32(GPR_RA);
  }
  // Without a runtime or kernel, threadId keeps its default.
  if (runtime)
    if (EeScheduler* k = runtime->kernel()) e.threadId = static_cast<u32>(k->currentThreadId());
  return e;
}

void rejectRecord(RpcEvent e, u32 flags, R5900Context* ctx, PS2Runtime* runtime) {
  e.flags = flags;
  e.result = -1;
  if (runtime) {
    // Takes the state's lock itself, so callers reject before they lock.
    std::lock_guard lock(rpcState(*runtime).lock);
    rpcState(*runtime).ring.push(e);
  }
  setResult(ctx, -1);
}

void SifInitRpc(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (!runtime) return setResult(ctx, 0);
  SifRpcState& s = rpcState(*runtime);
  std::lock_guard lock(s.lock);
  // Only the first init clears the tables; a later one keeps servers, clients and queues and just
  // adds an event. The ring is reset before the push below, so the first InitRpc event has number
  // 1.
  if (!s.initialized) {
    s.servers.clear();
    s.clients.clear();
    s.nextId = 1;
    s.activeQueue = 0;
    runtime->sifScratch() = {};
    s.ring.reset();
    s.initialized = true;
  }
  s.ring.push(eventBase("InitRpc", ctx, runtime));
  setResult(ctx, 0);
}

void SifBindRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 clientAddress = arg32(ctx, GPR_A0), sid = arg32(ctx, GPR_A1), mode = arg32(ctx, GPR_A2);
  RpcEvent e = eventBase("BindRpc", ctx, runtime);
  e.sid = sid;
  e.client = clientAddress;
  e.mode = mode;
  u8* client = mapRecord(rdram, clientAddress, kClientSize);
  // Rejected before anything is written, so a bad address changes neither guest memory nor the
  // tables.
  if (!runtime || !client) return rejectRecord(e, kRpcBadClient, ctx, runtime);
  SifRpcState& s = rpcState(*runtime);
  std::lock_guard lock(s.lock);
  std::memset(client, 0, kClientSize);
  // All ones lies outside the 1..0xFFFF range that signalCallSemaphore accepts, so nothing is
  // signalled until the title stores a real id.
  setWord(client, client::semaId, 0xFFFFFFFF);
  setWord(client, client::mode, mode);
  setWord(client, client::rpcId, s.nextId++);
  const auto it = s.servers.find(sid);
  u32 server = it == s.servers.end() ? 0 : it->second.server;
  // Recorded even when no server is known yet: SifRegisterRpc uses the stored sid to find this
  // client later. Binding again also clears busy.
  s.clients[clientAddress] = {false, 0, sid};
  // A registered EE server comes first. For an id that only the IOP serves, the placeholder gives
  // the client a non-zero server word, and storing it in the table lets later binds of the same id
  // share the slot.
  if (!server && runtime->iopCore().hasRpcServer(sid)) {
    server = placeholderServer(rdram, *runtime, sid);
    if (server) s.servers[sid] = {sid, server};
  }
  setWord(client, client::server, server);
  // Server 0 does not map, so an unbound client gets zero buffers.
  const u8* serve = mapRecord(rdram, server, kServeSize);
  setWord(client, client::buf, serve ? word(serve, serve::buf) : 0);
  setWord(client, client::cbuf, serve ? word(serve, serve::cbuf) : 0);
  e.server = server;
  s.ring.push(e);
  setResult(ctx, 0);
}

void SifCheckStatRpc(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (!runtime) return setResult(ctx, 0);
  SifRpcState& s = rpcState(*runtime);
  std::lock_guard lock(s.lock);
  const auto it = s.clients.find(arg32(ctx, GPR_A0));
  // A client that was never bound reads as not busy.
  setResult(ctx, it != s.clients.end() && it->second.busy ? 1 : 0);
}

void SifRegisterRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 serverAddress = arg32(ctx, GPR_A0), sid = arg32(ctx, GPR_A1), func = arg32(ctx, GPR_A2);
  // The first four arguments are in a0..a3; the other three are read from the stack at sp + 16, 20
  // and 24.
  const u32 buf = arg32(ctx, GPR_A3), cfunc = stackWord(rdram, ctx, 16), cbuf = stackWord(rdram, ctx, 20);
  const u32 queueAddress = stackWord(rdram, ctx, 24);
  RpcEvent e = eventBase("RegisterRpc", ctx, runtime);
  e.sid = sid;
  e.server = serverAddress;
  // The event has no fields of its own for a registration, so send holds buf, recv holds cbuf,
  // resultPointer holds the queue and endFunc holds cfunc.
  e.send = buf;
  e.recv = cbuf;
  e.resultPointer = queueAddress;
  e.endFunc = cfunc;
  u8* server = mapRecord(rdram, serverAddress, kServeSize);
  if (!runtime || !server) return rejectRecord(e, kRpcBadClient, ctx, runtime);
  // Leaves out the last word, serve::queue at offset 64, which is written below.
  std::memset(server, 0, kServeSize - 4);
  setWord(server, serve::sid, sid);
  setWord(server, serve::func, func);
  setWord(server, serve::buf, buf);
  setWord(server, serve::cfunc, cfunc);
  setWord(server, serve::cbuf, cbuf);
  setWord(server, serve::queue, queueAddress);
  SifRpcState& s = rpcState(*runtime);
  std::lock_guard lock(s.lock);
  if (u8* queue = mapRecord(rdram, queueAddress, kQueueSize)) {
    // Appends at the tail unless the server is already on the queue. A sole server registered
    // twice has just had its link cleared and is itself the tail, so without the second search it
    // would be linked to itself.
    if (u8* tail = findLink(rdram, queue, queue::firstServer, serve::link, kServeSize, 0))
      if (!findLink(rdram, queue, queue::firstServer, serve::link, kServeSize, serverAddress))
        setWord(tail, 0, serverAddress);
  }
  // The newest registration for an id wins, and it also replaces a placeholder.
  s.servers[sid] = {sid, serverAddress};
  // Binds late: clients that asked for this id earlier get the server and its buffers now, while
  // their mode, rpcId and semaId stay as they were.
  for (const auto& [clientAddress, record] : s.clients) {
    if (record.sid != sid) continue;
    if (u8* client = mapRecord(rdram, clientAddress, kClientSize)) {
      setWord(client, client::server, serverAddress);
      setWord(client, client::buf, buf);
      setWord(client, client::cbuf, cbuf);
    }
  }
  s.ring.push(e);
  setResult(ctx, 0);
}

void SifRemoveRpc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 serverAddress = arg32(ctx, GPR_A0);
  u8* queue = mapRecord(rdram, arg32(ctx, GPR_A1), kQueueSize);
  if (!runtime || !queue || !serverAddress) return setResult(ctx, 0);
  std::lock_guard lock(rpcState(*runtime).lock);
  u8* field = findLink(rdram, queue, queue::firstServer, serve::link, kServeSize, serverAddress);
  if (!field) return setResult(ctx, 0);
  u8* server = mapRecord(rdram, serverAddress, kServeSize);
  // The field is either the queue's firstServer or the previous server's link, so one write
  // unlinks at any position. The server table is not touched, so later binds still find the
  // server.
  setWord(field, 0, server ? word(server, serve::link) : 0);
  if (server) setWord(server, serve::link, 0);
  ps2_stubs::setReturnU32(ctx, serverAddress);
}

void SifSetRpcQueue(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 queueAddress = arg32(ctx, GPR_A0);
  u8* queue = mapRecord(rdram, queueAddress, kQueueSize);
  if (!runtime || !queue) return setResult(ctx, -1);
  std::memset(queue, 0, kQueueSize);
  setWord(queue, queue::threadId, arg32(ctx, GPR_A1));
  SifRpcState& s = rpcState(*runtime);
  std::lock_guard lock(s.lock);
  // A host copy of the active queue address, laid out like a guest word so that findLink can start
  // from it.
  u8 head[4];
  setWord(head, 0, s.activeQueue);
  if (!findLink(rdram, head, 0, queue::next, kQueueSize, queueAddress)) {
    if (u8* tail = findLink(rdram, head, 0, queue::next, kQueueSize, 0)) {
      // The head is only a copy, so an empty list must be changed through activeQueue itself.
      if (tail == head) s.activeQueue = queueAddress;
      else setWord(tail, 0, queueAddress);
    }
  }
  setResult(ctx, 0);
}

void SifRemoveRpcQueue(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 queueAddress = arg32(ctx, GPR_A0);
  if (!runtime || !queueAddress) return setResult(ctx, 0);
  SifRpcState& s = rpcState(*runtime);
  std::lock_guard lock(s.lock);
  u8 head[4];
  setWord(head, 0, s.activeQueue);
  u8* field = s.activeQueue ? findLink(rdram, head, 0, queue::next, kQueueSize, queueAddress) : nullptr;
  if (!field) return setResult(ctx, 0);
  const u8* queue = mapRecord(rdram, queueAddress, kQueueSize);
  const u32 next = queue ? word(queue, queue::next) : 0;
  // Removing the first queue makes its successor active; otherwise the previous queue's next word
  // skips over it.
  if (field == head) s.activeQueue = next;
  else setWord(field, 0, next);
  ps2_stubs::setReturnU32(ctx, queueAddress);
}

}  // namespace ps2_syscalls
