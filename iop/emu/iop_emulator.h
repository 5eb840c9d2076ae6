// The emulated I/O processor behind one facade: IRX loading into 2 MiB of IOP
// RAM, the R3000A interpreter with import stubs served on the host, the IOP
// clock (one IOP cycle per eight EE cycles, remainder carried) and its state.
// Only the game thread calls in, except the SPU2 pass-throughs (audio thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/spu2/spu2.h"
#include "iop/iop_host.h"

namespace halx::iop {

class IopHost;

// Runs an IOP guest function to completion; a function still running when its
// budget is spent is abandoned and the caller gets whatever v0 holds.
class IopGuestExecutor {
 public:
  virtual ~IopGuestExecutor() = default;
  virtual uint32_t call(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp) = 0;
  virtual uint32_t callWithBudget(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                                  uint32_t budget) = 0;
};

struct IopLoadResult {
  uint8_t handled = 1;
  int32_t moduleId = -1;
  int32_t startResult = -1;
};

class IopEmulator {
 public:
  explicit IopEmulator(IopHost& host);
  ~IopEmulator();
  IopEmulator(const IopEmulator&) = delete;
  IopEmulator& operator=(const IopEmulator&) = delete;

  void advance(uint64_t eeCycles);
  // advance on an emulator passed opaque (the EE kernel's batch end).
  static void advanceOf(void* emulator, uint64_t eeCycles);
  IopLoadResult loadModuleFromPath(const std::string& path, const uint8_t* args, uint32_t argLength);
  IopLoadResult loadModuleFromBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argLength);
  void saveState(std::vector<uint8_t>& out);
  bool loadState(const uint8_t* data, size_t size, size_t& position);
  void reset();
  void clearIdle(uint64_t tick);

  bool readMemory(uint32_t address, void* destination, uint32_t length);
  bool writeMemory(uint32_t address, const void* source, uint32_t length);
  bool zeroMemory(uint32_t address, uint32_t length);
  bool isValidRange(uint32_t address, uint32_t length) const;
  uint32_t allocateMemory(uint32_t size, uint32_t alignment);
  bool freeMemory(uint32_t address);

  // Runs pending IOP work, then lets an IRX-registered server answer.
  SifRpcReply handleSifRpc(const SifRpcRequest& request);
  bool hasRpcServer(uint32_t sid) const;
  uint32_t rpcServerCount() const;
  size_t threadCount() const;
  uint64_t cycleCount() const;
  uint64_t executedCycles() const;
  uint32_t moduleCount() const;

  audio::Spu2Stats spu2Stats();
  uint64_t spu2QueuedFrames();
  uint64_t pullSpu2Frames(int16_t* frames, uint64_t count);
  uint64_t dropSpu2Frames(uint64_t count, uint64_t crossfade);

  class Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace halx::iop
