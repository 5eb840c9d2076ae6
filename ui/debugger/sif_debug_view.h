// What the debugger's IOP/SIF and RPC History tabs need of the SIF RPC
// bridge: one copy made under the bridge's RPC lock. The bridge fills it
// through DebugUiState::sifSnapshot; until it does, the tabs stay empty.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/int_types.h"

namespace debugger {

struct RpcEventView {
  u64 seq = 0;
  std::string op;  // "InitRpc", "BindRpc", "RegisterRpc" or "CallRpc"
  u32 pc = 0, ra = 0, threadId = 0, sid = 0, rpcNumber = 0, client = 0, server = 0;
  u32 sendBuffer = 0, sendSize = 0, recvBuffer = 0, recvSize = 0, resultPtr = 0, mode = 0;
  u32 endFunction = 0, endParam = 0, sema = 0, flags = 0;
  u32 sendCount = 0, recvCount = 0;  // captured bytes, at most 16 each
  std::array<u8, 16> send{}, recv{};
};

struct SifServerView {
  u32 sid = 0;
  u32 record = 0;  // guest address of the guest's serve-data record
};

struct SifClientView {
  u32 record = 0;  // guest address of the guest's client-data record
  u32 busy = 0, lastRpc = 0, sid = 0;
};

struct SifDebugView {
  bool initialized = false;
  u32 nextId = 0, packetIndex = 0, serverIndex = 0, activeQueue = 0;
  std::vector<SifServerView> servers;
  std::vector<SifClientView> clients;
  u64 eventSeq = 0;                  // the number given to the last event
  std::vector<RpcEventView> events;  // the ring's non-empty slots, any order
};

// The guest path resolver's folders, copied under its lock.
struct PathResolverView {
  bool initialized = false;
  std::string cwdDevice = "host0";
  std::string hostBase, cdromBase, hostCwd, cdromCwd;
};
// The File/CD tab's first line of the resolver's section.
std::string pathResolverLine(const PathResolverView& view);

constexpr u32 kRpcUnhandled = 0x40;

// The RPC History tab's two tables, newest first: the tracer keeps CallRpc
// events (only unhandled ones when asked), the history every event or only
// CallRpc ones.
std::vector<RpcEventView> rpcTracerRows(std::vector<RpcEventView> events, bool onlyUnhandled);
std::vector<RpcEventView> rpcHistoryRows(std::vector<RpcEventView> events, bool onlyCallRpc);

}  // namespace debugger
