// The IOP half of SIF as IRX modules see it: sifcmd command sends and RPC
// server registration, sifman DMA to EE memory, and the answer to an EE RPC
// addressed to a server an IRX registered. Every transfer completes inside
// the call by copying through IopHost and IopMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "iop/iop_host.h"

namespace halx::iop {

class IopMemory;
class IopThreadManager;
class IopGuestExecutor;
struct IopCpuContext;

struct IopRpcServer {
  uint32_t sid = 0, serverData = 0, function = 0, gp = 0, buffer = 0, cfunction = 0, cbuffer = 0, queue = 0;
};

class IopSif {
 public:
  IopSif(IopHost& host, IopMemory& memory, IopThreadManager& threads)
      : host_(&host), memory_(&memory), threads_(&threads) {}
  bool handleSifcmd(uint16_t exportNumber, IopCpuContext& ctx);
  bool handleSifman(uint16_t exportNumber, IopCpuContext& ctx);
  SifRpcReply dispatchRpc(const SifRpcRequest& request, IopGuestExecutor& executor);
  bool hasServer(uint32_t sid) const { return servers_.count(sid) != 0; }
  uint32_t serverCount() const { return static_cast<uint32_t>(servers_.size()); }

  struct Staged {
    std::map<uint32_t, IopRpcServer> servers;
    uint32_t transferCounter = 1;
    uint8_t initialised = 0;
  };
  void reset();
  void saveState(std::vector<uint8_t>& out) const;
  bool parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& staged) const;
  void commitState(Staged&& staged);

 private:
  uint32_t stackArgument(const IopCpuContext& ctx, uint32_t index) const;
  uint32_t takeTransferId();
  uint32_t sendCommand(const IopCpuContext& ctx);
  uint32_t dmaTransfer(uint32_t records, uint32_t count);

  IopHost* host_;
  IopMemory* memory_;
  IopThreadManager* threads_;
  std::map<uint32_t, IopRpcServer> servers_;
  uint32_t transferCounter_ = 1;
  uint8_t initialised_ = 0;
};

}  // namespace halx::iop
