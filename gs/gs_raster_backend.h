// The renderer interface of the GS front end. Slot order is fixed; both
// renderers implement every operation and must be safe to call from the
// game thread and a capturing thread at once.
#pragma once

#include "gs/gs_types.h"

#include <cstddef>
#include <vector>

class GSRasterBackend {
 public:
  virtual ~GSRasterBackend() = default;
  // Throws std::invalid_argument for a non-null buffer below 4 MiB, before
  // anything changes. A null pointer detaches. Resets afterwards.
  virtual void attachLocalMemory(u8* memory, u32 size) = 0;
  virtual void reset() = 0;
  virtual void drawPrimitive(const GSPrimitiveRecord& record) = 0;
  virtual void drawVertexBatch(const GSDrawState& state, const GSVertex* vertices, u32 triangleCount) = 0;
  virtual void loadClut(const GSTex0Record& tex0, const GSTexClutRecord& texclut) = 0;
  virtual void beginTransfer(const GSTransferRegisters& regs) = 0;
  virtual void writeImageData(const u8* data, u32 size) = 0;
  virtual void flushDraws() = 0;
  virtual void textureFlush() = 0;
  // Reason: 0 FINISH, 2 display capture, 3 save state, 4 reset or swap.
  virtual void syncLocalMemory(u32 reason) = 0;
  virtual GSDisplayImage readDisplayImage(const GSDisplayState& state) = 0;
  virtual bool fillRect(const GSDrawContext& context, u32 rgba) = 0;
  virtual u32 readTransferData(void* destination, u32 size) = 0;
  virtual u32 readPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y) = 0;
  virtual void writePixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) = 0;
  virtual void copyLocalMemory(std::vector<u8>& out) = 0;
  virtual GSTransferStatus getTransferStatus() = 0;
};

// A backend that carries an embedded software backend's state ("GCPU")
// implements this as well; the front end finds it by dynamic_cast when it
// saves and loads its state.
class GSEmbeddedCpuState {
 public:
  virtual ~GSEmbeddedCpuState() = default;
  virtual void saveCpuState(std::vector<u8>& out) = 0;
  virtual bool loadCpuState(const u8* data, std::size_t size, std::size_t& position) = 0;
  virtual void invalidateAll() = 0;
};
