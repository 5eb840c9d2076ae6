// The copies the IOP/SIF and RPC History tabs draw, taken from their owners:
// the IOP core's snapshot and the SIF RPC tables under the tables' lock.
#include "ui/debugger/debug_sources.h"

#include <mutex>

#include "iop/iop_core.h"
#include "runtime/ps2_runtime.h"
#include "sif/sif_layers.h"
#include "sif/sif_rpc_records.h"

namespace debugger {
namespace {

RpcEventView eventView(const ps2_syscalls::RpcEvent& e) {
  RpcEventView v;
  v.seq = e.seq;
  // A std::string must not be built from a null pointer, so an event without an op gets an empty
  // name.
  v.op = e.op ? e.op : "";
  v.pc = e.pc, v.ra = e.ra, v.threadId = e.threadId, v.sid = e.sid, v.rpcNumber = e.rpcNumber;
  v.client = e.client, v.server = e.server;
  v.sendBuffer = e.send, v.sendSize = e.ssize, v.recvBuffer = e.recv, v.recvSize = e.rsize;
  v.resultPtr = e.resultPointer, v.mode = e.mode, v.endFunction = e.endFunc, v.endParam = e.endParam;
  v.sema = e.sema, v.flags = e.flags;
  v.sendCount = e.sendPreviewLength, v.recvCount = e.recvPreviewLength;
  // One index fills both previews, so the four arrays need at least v.send.size() elements. The
  // whole arrays are copied; sendCount and recvCount carry the recorded lengths.
  for (size_t k = 0; k < v.send.size(); ++k) v.send[k] = e.sendPreview[k], v.recv[k] = e.recvPreview[k];
  return v;
}

}  // namespace

SifDebugView copySifDebugView(PS2Runtime& runtime) {
  SifDebugView view;
  ps2_syscalls::SifRpcState& rpc = ps2_syscalls::rpcState(runtime);
  // Held until the return, so servers, clients and events belong to one moment; the tabs then read
  // the copy without the lock.
  std::lock_guard<std::recursive_mutex> lock(rpc.lock);
  view.initialized = rpc.initialized;
  view.nextId = rpc.nextId;
  view.activeQueue = rpc.activeQueue;
  view.packetIndex = runtime.sifScratch().packetIndex;
  view.serverIndex = runtime.sifScratch().serverIndex;
  for (const auto& [sid, server] : rpc.servers) view.servers.push_back({sid, server.server});
  for (const auto& [record, client] : rpc.clients)
    view.clients.push_back({record, client.busy ? 1u : 0u, client.lastRpc, client.sid});
  view.eventSeq = rpc.ring.sequence;
  // A seq of 0 marks a slot not yet used. Events keep their slot order here, and the row functions
  // sort them by seq.
  for (const ps2_syscalls::RpcEvent& e : rpc.ring.slots)
    if (e.seq != 0) view.events.push_back(eventView(e));
  return view;
}

std::string pathResolverLine(const PathResolverView& view) {
  return "initialized=" + std::to_string(view.initialized ? 1 : 0) + " cwdDevice=" + view.cwdDevice;
}

PathResolverView copyPathResolverView(PS2Runtime& runtime) {
  ps2_syscalls::PathResolverState& p = ps2_stubs::sifLayers(runtime).paths;
  std::lock_guard<std::mutex> lock(p.lock);
  // The values are matched by position, so they must follow PathResolverView's field order. The
  // strings are copied before the lock is released.
  return {p.initialized, p.cwdDevice, p.hostBase, p.cdromBase, p.hostCwd, p.cdromCwd};
}

void bindDebugSources(PS2Runtime& runtime, DebugUiState& state) {
  // A source that is already set is kept. Each lambda holds a reference to the runtime, so it must
  // not be called after the runtime is gone, and each call takes a fresh copy.
  if (!state.iopSnapshot) state.iopSnapshot = [&runtime] { return runtime.iopCore().debugSnapshot(); };
  if (!state.sifSnapshot) state.sifSnapshot = [&runtime] { return copySifDebugView(runtime); };
  if (!state.pathResolverSnapshot) state.pathResolverSnapshot = [&runtime] { return copyPathResolverView(runtime); };
}

}  // namespace debugger
