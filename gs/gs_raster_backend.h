// The renderer interface of the GS front end. Slot order is fixed; both
// renderers implement every operation and must be safe to call from the
// game thread and a capturing thread at once. The front end owns one
// backend, handed to it by whoever binds the GS; it never names a renderer.
#pragma once

#include "gs/gs_types.h"

#include <cstddef>
#include <vector>

// What a backend made of its block of the GS state chunk.
enum class GSStateLoad : u8 {
  Refused,  // malformed or not this backend's: nothing changed
  Loaded,
  NotKept,  // the backend keeps no state of its own; the block is skipped
};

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

  // --- state chunk (after the drawing operations; caller flushed and synced)
  // Appends the backend's own block; false, nothing appended, when it keeps none.
  virtual bool saveState(std::vector<u8>& out) = 0;
  // Reads a block that fills data[position, size) whole; Loaded moves
  // position to size, Refused changes nothing.
  virtual GSStateLoad loadState(const u8* data, std::size_t size, std::size_t& position) = 0;
  // Local memory was replaced under the backend (a load without its block):
  // everything derived from it is dropped.
  virtual void invalidateCaches() = 0;
};
