// Host-served IOP kernel libraries without state of their own: sysmem and
// heaplib over the one IopMemory allocator, loadcore over the import table's
// registry, stdio to the host log and sysclib on IOP memory. Each handler
// reads a0..a2, writes v0 and answers whether it served the export.
#pragma once

#include <cstdint>

namespace halx::iop {

class IopHost;
class IopMemory;
class IopImportTable;
struct IopCpuContext;

class IopSysmem {
 public:
  IopSysmem(IopHost& host, IopMemory& memory) : host_(&host), memory_(&memory) {}
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx);

 private:
  IopHost* host_;
  IopMemory* memory_;
};

class IopHeaplib {
 public:
  explicit IopHeaplib(IopMemory& memory) : memory_(&memory) {}
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx);

 private:
  IopMemory* memory_;
};

class IopLoadcore {
 public:
  IopLoadcore(IopMemory& memory, IopImportTable& imports) : memory_(&memory), imports_(&imports) {}
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx);

 private:
  IopMemory* memory_;
  IopImportTable* imports_;
};

class IopStdio {
 public:
  IopStdio(IopHost& host, IopMemory& memory) : host_(&host), memory_(&memory) {}
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx);

 private:
  uint32_t print(const char* prefix, uint32_t address);
  IopHost* host_;
  IopMemory* memory_;
};

class IopSysclib {
 public:
  explicit IopSysclib(IopMemory& memory) : memory_(&memory) {}
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx);

 private:
  uint32_t memoryRoutine(uint16_t exportNumber, const IopCpuContext& ctx);
  uint32_t stringRoutine(uint16_t exportNumber, const IopCpuContext& ctx);
  IopMemory* memory_;
};

}  // namespace halx::iop
