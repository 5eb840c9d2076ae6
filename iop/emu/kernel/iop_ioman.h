// ioman over read-only host files: descriptors from 3 upward, never reused;
// writes accepted (and dropped) on descriptors 1 and 2 only. Guest device
// drivers are recorded and their set-up and tear-down run, but no file
// operation ever reaches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halx::iop {

class IopHost;
class IopMemory;
class IopGuestExecutor;
struct IopCpuContext;

struct IopOpenFile {
  uint64_t hostHandle = 0;
  uint64_t position = 0;
  uint64_t size = 0;
  uint32_t mode = 0;
  std::string guestPath;
};

struct IopDeviceEntry {
  uint32_t descriptor = 0, gp = 0;
  std::string name;
};

constexpr uint32_t kIopMaxReadBuffer = 0x200001;

class IopIoman {
 public:
  IopIoman(IopHost& host, IopMemory& memory) : host_(&host), memory_(&memory) {}
  ~IopIoman();
  IopIoman(const IopIoman&) = delete;
  IopIoman& operator=(const IopIoman&) = delete;

  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx, IopGuestExecutor& executor);
  // Empty when nothing matches; the disc-root fallback never leaves the root.
  std::string resolveHostPath(const std::string& guestPath);

  struct Staged {
    uint32_t nextDescriptor = 3;
    std::vector<IopDeviceEntry> devices;
    std::map<uint32_t, IopOpenFile> files;
  };
  void reset();
  void saveState(std::vector<uint8_t>& out) const;
  // Reopens the saved files; on failure closes what it opened.
  bool parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& staged);
  void discardStaged(Staged& staged);
  void commitState(Staged&& staged);

 private:
  uint32_t read(IopOpenFile& file, uint32_t address, int32_t length);
  uint32_t addDevice(uint32_t descriptor, uint32_t gp, IopGuestExecutor& executor);
  uint32_t deleteDevice(uint32_t nameAddress, IopGuestExecutor& executor);
  void deviceControl(const IopCpuContext& ctx);
  void closeAll(std::map<uint32_t, IopOpenFile>& files);

  IopHost* host_;
  IopMemory* memory_;
  std::vector<IopDeviceEntry> devices_;
  std::map<uint32_t, IopOpenFile> files_;
  uint32_t nextDescriptor_ = 3;
};

}  // namespace halx::iop
