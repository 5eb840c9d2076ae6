// A host-side answer for some SIF RPC server ids. The IOP front object owns
// the services and routes an RPC to one only when no IRX server answered and
// one of the service's modules counts as loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iop/iop_host.h"

namespace halx::iop {

struct IopServiceStat {
  std::string key;
  uint64_t value = 0;
  bool hex = false;
};

namespace detail {

class IopService {
 public:
  virtual ~IopService() = default;
  virtual std::string_view name() const = 0;
  virtual std::span<const uint32_t> sids() const = 0;
  // Module names (or paths) under which the title loads the service.
  virtual std::span<const std::string_view> aliases() const = 0;
  virtual void reset() = 0;
  // 0 no opinion, 1 register layout, 2 stack layout.
  virtual int32_t argumentLayout(const RpcArgumentLayoutQuery&) { return 0; }
  virtual SifRpcReply handleRpc(const SifRpcRequest& request) = 0;
  virtual void onSifTransfer(const SifTransferNotice&) {}
  virtual void dumpStats(std::vector<IopServiceStat>& out) = 0;
};

std::unique_ptr<IopService> makeMcservService(IopHost& host);
std::unique_ptr<IopService> makeDbcmanService(IopHost& host);
std::unique_ptr<IopService> makeLibSdService(IopHost& host);

// The host services' common answer: handled, replying at the receive buffer.
inline SifRpcReply handledAtReceive(const SifRpcRequest& request) {
  SifRpcReply reply;
  reply.handled = true;
  reply.replyAddress = request.recv;
  return reply;
}

// Writes `words` at the receive buffer, as many as fit (at most `limit`);
// false when none fit or the range passes 2^32 or does not map.
bool writeReplyWords(IopHost& host, const SifRpcRequest& request, const uint32_t* words, uint32_t limit);

}  // namespace detail
}  // namespace halx::iop
