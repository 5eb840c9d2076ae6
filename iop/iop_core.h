// The one object through which the runtime drives the IOP side: it owns the
// emulated IOP and the host RPC services (MCSERV, DBCMAN, libsd), offers
// every RPC to IRX servers first and then to the service owning the server
// id, accepts known module names as host-emulated modules when no real IRX
// loads, and writes the "IOP0" chunk. No lock of its own: RPCs, loads and
// transfer notices arrive serialised by the host adapter; only the SPU2
// pass-throughs come from the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/spu2/spu2.h"
#include "iop/emu/iop_emulator.h"
#include "iop/iop_host.h"
#include "iop/iop_service.h"

namespace halx::iop {

struct IopServiceInfo {
  std::string name;
  std::vector<uint32_t> sids;
  bool active = false;
  std::vector<IopServiceStat> stats;
};

struct IopDebugSnapshot {
  uint64_t cycle = 0;
  uint64_t executedCycles = 0;
  uint32_t moduleCount = 0;
  uint32_t threadCount = 0;
  uint32_t irxRpcServers = 0;
  std::vector<IopServiceInfo> services;
  std::vector<std::string> diagnostics;
};

struct IopModuleEntry {
  std::string name;
  uint32_t refCount = 0;
  uint8_t physical = 0;  // 1 loaded as a real IRX, 0 accepted as host-emulated
};

class IopCore {
 public:
  static std::unique_ptr<IopCore> make(IopHost& host);
  ~IopCore();
  IopCore(const IopCore&) = delete;
  IopCore& operator=(const IopCore&) = delete;

  SifRpcReply callRpc(const SifRpcRequest& request);
  int32_t argumentLayout(const RpcArgumentLayoutQuery& query);
  void onSifTransfer(const SifTransferNotice& notice);
  IopLoadResult loadModule(std::string_view path, const uint8_t* args, uint32_t argLength);
  IopLoadResult loadModuleBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argLength);
  void advanceCycles(uint64_t eeCycles);
  // advance(target, eeCycles) is advanceCycles(eeCycles), for as long as
  // this core lives.
  struct ClockRoute {
    void (*advance)(void* target, uint64_t eeCycles);
    void* target;
  };
  ClockRoute clockRoute();

  static bool isValidIopRange(uint32_t address, uint64_t length);
  bool readIopMemory(uint32_t address, void* destination, uint64_t length);
  bool writeIopMemory(uint32_t address, const void* source, uint64_t length);
  bool clearIopMemory(uint32_t address, uint64_t length);
  bool freeIopMemory(uint32_t address);
  // IOP heap block with no fixed address; 0 when none fits.
  uint32_t allocateIopMemory(uint32_t size, uint32_t alignment);

  // Audio thread; the SPU2 guards its output ring itself.
  uint64_t queuedSpu2Frames();
  uint64_t pullSpu2Frames(int16_t* frames, uint64_t count);
  uint64_t dropSpu2Frames(uint64_t count, uint64_t crossfade);
  audio::Spu2Stats spu2Stats();

  // A server id in the service map counts as registered; else the IRX table.
  bool hasRpcServer(uint32_t sid) const;
  IopDebugSnapshot debugSnapshot();
  void reset();
  void saveState(std::vector<uint8_t>& out);
  // False (and nothing changed) when the chunk does not parse whole.
  bool loadState(const uint8_t* data, size_t size, size_t& position);

  // Read-only views for tests and the debugger.
  const IopModuleEntry* moduleEntry(int32_t id) const;
  uint32_t loadCount(std::string_view name) const;
  const std::string& sidMapError() const;
  IopEmulator& emulator();

  class State;

 private:
  explicit IopCore(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halx::iop
