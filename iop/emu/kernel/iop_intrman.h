// intrman: interrupt handlers by line and the per-line enables. Handlers run
// as host-driven guest calls when the scheduler delivers a due line; only a
// line enabled here runs its handler (I_MASK and I_STAT are not consulted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace halx::iop {

class IopMemory;
class IopGuestExecutor;
struct IopCpuContext;

struct IopIntrHandler {
  uint32_t function = 0, argument = 0, gp = 0;
};

class IopIntrman {
 public:
  explicit IopIntrman(IopMemory& memory) : memory_(&memory) {}
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx, IopGuestExecutor& executor);
  bool runHandler(int32_t line, IopGuestExecutor& executor);

  struct Staged {
    std::map<int32_t, IopIntrHandler> handlers;
    std::map<int32_t, bool> enabled;
  };
  void reset();
  void saveState(std::vector<uint8_t>& out) const;
  bool parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& staged) const;
  void commitState(Staged&& staged);

 private:
  IopMemory* memory_;
  std::map<int32_t, IopIntrHandler> handlers_;
  std::map<int32_t, bool> enabled_;
};

}  // namespace halx::iop
