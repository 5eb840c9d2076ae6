// The emulated IOP seen through the cdvd service's three ports: host files,
// paths and log of the IopHost, the IOP bus, the thread manager's event
// flags. The service itself lives with the disc code (storage/iopcdvd).
#pragma once

#include "iop/emu/iop_memory.h"
#include "iop/emu/kernel/iop_thread_manager.h"
#include "iop/iop_host.h"
#include "storage/iopcdvd/iop_cdvd.h"

namespace halx::iop {

// One object implements all three interfaces, so the Impl passes the same cdvdPorts three times
// when it makes the service. The calls forward unchanged and keep no state here; cdRelativePath is
// the exception, as it parses the path itself.
class IopCdvdPorts final : public storage::IopCdvdHost,
                           public storage::IopCdvdMemory,
                           public storage::IopCdvdThreads {
 public:
  IopCdvdPorts(IopHost& host, IopMemory& memory, IopThreadManager& threads)
      : host_(host), memory_(memory), threads_(threads) {}

  std::string configuredPath(int32_t kind) override { return host_.configuredPath(kind); }
  uint64_t openHostFile(std::string_view path) override { return host_.openHostFile(path); }
  // The bool and got are separate answers, both taken straight from the host; a caller that needs
  // the full length has to look at got too.
  bool readHostFile(uint64_t handle, int64_t offset, void* dst, uint64_t length, uint64_t& got) override {
    return host_.readHostFile(handle, offset, dst, length, got);
  }
  void closeHostFile(uint64_t handle) override { host_.closeHostFile(handle); }
  void log(uint32_t level, std::string_view text) override { host_.log(level, text); }
  // Empty when the path's device is not cdrom, otherwise the part after the device.
  std::optional<std::string> cdRelativePath(std::string_view path) override;

  uint8_t read8(uint32_t address) override { return memory_.read8(address); }
  uint32_t read32(uint32_t address) override { return memory_.read32(address); }
  void write32(uint32_t address, uint32_t value) override { memory_.write32(address, value); }
  bool writeBlock(uint32_t address, const void* source, uint32_t length) override {
    return memory_.writeBlock(address, source, length);
  }
  std::string readCString(uint32_t address, uint32_t maxLength) override {
    return memory_.readCString(address, maxLength);
  }

  int32_t createEventFlag(uint32_t attributes, uint32_t option, uint32_t bits) override {
    return threads_.createEventFlag(attributes, option, bits);
  }
  bool setEventFlag(int32_t id, uint32_t bits) override { return threads_.setEventFlag(id, bits); }

 private:
  // Borrowed, not owned: all three must outlive this object. The Impl declares memory and threads
  // before cdvdPorts and cdvd after it, so the service is destroyed first and the objects it
  // reaches last.
  IopHost& host_;
  IopMemory& memory_;
  IopThreadManager& threads_;
};

}  // namespace halx::iop
