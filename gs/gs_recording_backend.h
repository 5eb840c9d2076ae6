// A GSRasterBackend double that records what the front end asks of it.
#pragma once

#include "gs/gs_raster_backend.h"

#include <string>
#include <vector>

// Two views of one run: calls keeps the names of the recorded operations in a single order, while
// the typed vectors keep the arguments per kind. The nth "draw" therefore belongs to
// primitives[n], as long as neither is cleared alone. The transfer read, the pixel accessors and
// getTransferStatus leave no entry.
struct RecordingBackend : GSRasterBackend {
  std::vector<std::string> calls;
  std::vector<GSPrimitiveRecord> primitives;
  struct Batch {
    GSDrawState state;
    std::vector<GSVertex> vertices;
  };
  std::vector<Batch> batches;
  std::vector<GSTex0Record> clutLoads;
  std::vector<GSTransferRegisters> transfers;
  std::vector<std::vector<u8>> images;
  std::vector<u32> syncReasons;
  // Returned unchanged by readDisplayImage; it stays an empty 0 x 0 image until a test fills it.
  GSDisplayImage nextImage;
  std::vector<u8> memoryImage;
  // Borrowed pointer, null before the first attach and after a detach. No method here reads or
  // writes through it.
  u8* attached = nullptr;

  void attachLocalMemory(u8* memory, u32) override {
    attached = memory;
    calls.push_back("attach");
  }
  void reset() override { calls.push_back("reset"); }
  void drawPrimitive(const GSPrimitiveRecord& record) override {
    calls.push_back("draw");
    primitives.push_back(record);
  }
  // The count is in triangles, so 2 triangles copy 6 vertices. Copying keeps the batch valid after
  // the caller reuses its array.
  void drawVertexBatch(const GSDrawState& state, const GSVertex* vertices, u32 count) override {
    calls.push_back("batch");
    batches.push_back({state, std::vector<GSVertex>(vertices, vertices + 3 * count)});
  }
  void loadClut(const GSTex0Record& tex0, const GSTexClutRecord&) override {
    calls.push_back("clut");
    clutLoads.push_back(tex0);
  }
  void beginTransfer(const GSTransferRegisters& regs) override {
    calls.push_back("transfer");
    transfers.push_back(regs);
  }
  void writeImageData(const u8* data, u32 size) override {
    calls.push_back("image");
    images.emplace_back(data, data + size);
  }
  void flushDraws() override { calls.push_back("flush"); }
  void textureFlush() override { calls.push_back("texflush"); }
  void syncLocalMemory(u32 reason) override {
    calls.push_back("sync");
    syncReasons.push_back(reason);
  }
  GSDisplayImage readDisplayImage(const GSDisplayState&) override {
    calls.push_back("display");
    return nextImage;
  }
  bool fillRect(const GSDrawContext&, u32) override {
    calls.push_back("fill");
    return true;
  }
  u32 readTransferData(void*, u32) override { return 0; }
  u32 readPixel(u32, u32, u32, u32, u32) override { return 0; }
  void writePixel(u32, u32, u32, u32, u32, u32) override {}
  void copyLocalMemory(std::vector<u8>& out) override {
    calls.push_back("copy");
    out = memoryImage;
  }
  // The default status has direction 3, which is idle, and no bytes left to read back.
  GSTransferStatus getTransferStatus() override { return {}; }
  // Keeps no state: what the front end does for such a renderer.
  bool saveState(std::vector<u8>&) override {
    calls.push_back("save");
    return false;
  }
  GSStateLoad loadState(const u8*, std::size_t, std::size_t&) override {
    calls.push_back("load");
    return GSStateLoad::NotKept;
  }
  void invalidateCaches() override { calls.push_back("invalidate"); }

  // Exact name matches since calls was last cleared; each comparison adds 0 or 1.
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
  }
};
