// The GPU renderer behind GSRasterBackend. It embeds a GSCpuBackend as its
// exact model of GS local memory; while no Vulkan device is up (no loader,
// no driver, or a device lost) every operation goes to that model, so the
// object always renders something.
#pragma once

#include "gs/gs_raster_backend.h"
#include "gs/vulkan/gs_vulkan_output.h"

#include <memory>
#include <string>

class GSVulkanBackend final : public GSRasterBackend {
 public:
  // A request of 0 takes the value from the environment.
  explicit GSVulkanBackend(u32 scaleRequest = 0, u32 msaaRequest = 0);
  ~GSVulkanBackend() override;
  GSVulkanBackend(const GSVulkanBackend&) = delete;
  GSVulkanBackend& operator=(const GSVulkanBackend&) = delete;

  // --- GSRasterBackend ------------------------------------------------------
  void attachLocalMemory(u8* memory, u32 size) override;
  void reset() override;
  void drawPrimitive(const GSPrimitiveRecord& record) override;
  void drawVertexBatch(const GSDrawState& state, const GSVertex* vertices, u32 triangleCount) override;
  void loadClut(const GSTex0Record& tex0, const GSTexClutRecord& texclut) override;
  void beginTransfer(const GSTransferRegisters& regs) override;
  void writeImageData(const u8* data, u32 size) override;
  void flushDraws() override;
  void textureFlush() override;
  void syncLocalMemory(u32 reason) override;
  GSDisplayImage readDisplayImage(const GSDisplayState& state) override;
  bool fillRect(const GSDrawContext& context, u32 rgba) override;
  u32 readTransferData(void* destination, u32 size) override;
  u32 readPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y) override;
  void writePixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) override;
  void copyLocalMemory(std::vector<u8>& out) override;
  GSTransferStatus getTransferStatus() override;
  // The embedded model's block: GPU draws land in local memory first.
  bool saveState(std::vector<u8>& out) override;
  GSStateLoad loadState(const u8* data, std::size_t size, std::size_t& position) override;
  // Also drops the GPU copies of local memory.
  void invalidateCaches() override;

  // --- accessors (no lock; read by status texts and start-up logs) ----------
  bool isInitialized() const;
  // The chosen GPU's name, "Unavailable" before one was chosen.
  const char* deviceName() const;
  // Up, and on a device `--gs auto` takes (not a CPU implementation).
  bool suitsAutomaticChoice() const;
  u32 renderScale() const;
  u32 horizontalRenderScale() const;
  u32 msaaSamples() const;
  u32 maxMsaaSamples() const;
  u32 anisotropy() const;
  u32 maxAnisotropy() const;

  // --- quality settings (each locks; nothing happens without an Impl) ------
  // Scale and sample changes land the GPU draws in local memory and rebuild
  // the GPU copies from it at the new size.
  void setRenderScale(u32 request);  // clamped to 1..4
  void setMsaa(u32 request);         // 1, 2 (also 3) or 4 (and above), as the device allows
  void setDisplayAspect(float aspect);  // 1..4; wider than 4:3 widens the horizontal scale
  void setAnisotropy(u32 request);
  void setMipmaps(bool enabled);

  // Writes the driver's pipeline cache to its file when it changed.
  void savePipelineCache();

  // --- texture dumps and replacement packs (each locks) ---------------------
  std::string textureDumpDirectory();  // empty while dumping is off
  std::string texturePackDirectory();
  u64 texturePackImageCount();
  u64 texturePackHitCount();  // distinct textures replaced so far

  // --- zero-copy output (main thread; each locks but isZeroCopyActive) -----
  // The device is up and exports images; false for the rest of the run once
  // a slot could not be made.
  bool isZeroCopyActive() const;
  // The displayed picture in the next output slot; false when it cannot be
  // composed there (out.busy: the slots must be replaced but the presenter
  // may hold them; it drops its imports and calls releaseAllOutputSlots).
  bool composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out);
  // Frame interpolation's guide: with it on, each slot also carries a guide
  // image. Slots held by the presenter are replaced through `busy`.
  void setInterpolationGuide(bool enabled);
  // The presenter imports semaphores: output slots made from now on hand
  // over through semaphores where the device exports them too.
  void setPresenterSemaphores(bool imports);
  // The presenter has finished reading `slot` (2 or more: the current one)
  // and, with semaphores, signalled its release.
  void releaseOutputSlot(u32 slot);
  // The presenter dropped its imports of both slots.
  void releaseAllOutputSlots();
  // At shutdown, after the presenter dropped its imports.
  void destroySharedOutputs();

  struct Impl;
  // For tests and the backend's own translation units only.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};
