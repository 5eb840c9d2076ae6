// The software GS backend's object: the attached local memory (not owned),
// the CLUT, transfers, fills, display readback, dirty tracking and the
// caches the rasterizer keeps here. Drawing itself is the rasterizer's
// (gs/cpu/gs_rasterizer.h), called with the lock held.
//
// Every public operation locks `mutex` for its whole duration (except
// drawVertexBatch, which relies on drawPrimitive's lock). The helpers that
// say "caller holds the lock" must only be called with it held.
#pragma once

#include "gs/gs_local_memory.h"
#include "gs/gs_raster_backend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

class GSCpuBackend;

// Texture-cache entry; the rasterizer owns its meaning beyond dirty tracking.
struct GSTextureCacheEntry {
  u8 valid = 0;
  u32 tbp0 = 0, tbw = 0, psm = 0, width = 0, height = 0;
  u64 paletteKey = 0, texaKey = 0, textureEpoch = 0, clutHash = 0;
  std::vector<u32> texels;
  u64 lastUse = 0;
  u64 generation = 0;
  u64 keyHash = 0;
  u16 next = 0xFFFF;
  u16 pageCount = 0;
  u16 pages[16] = {};
  u32 blockMasks[16] = {};
  u64 pageBitmap[8] = {};
  // The rasterizer's alpha scan of texels, valid while generation equals
  // alphaScanGeneration (0: not scanned; generations start at 1).
  u64 alphaScanGeneration = 0;
  u8 alphaScan = 0;
};

// Decoded palette; the first word is the valid flag, the rest is the rasterizer's.
struct GSPaletteCacheEntry {
  u64 valid = 0;
  u64 key = 0;
  u64 lastUse = 0;
  u32 colors[256] = {};
};

constexpr u32 GS_TEXTURE_CACHE_ENTRIES = 512;
constexpr u32 GS_TEXTURE_CHAINS = 1024;
constexpr u32 GS_PALETTE_CACHE_ENTRIES = 64;
constexpr u64 GS_NO_CLUT_GENERATION = ~u64(0);

// Page copies the sprite path reads direct 32-bit textures through: 256
// entries of 0x2040 bytes, each starting with a 32-bit page key,
// 0xFFFFFFFF when empty. 64-byte aligned.
constexpr u32 GS_SPRITE_TILE_ENTRIES = 256;
constexpr u32 GS_SPRITE_TILE_ENTRY_BYTES = 0x204000 / GS_SPRITE_TILE_ENTRIES;
struct GSSpriteTilesDelete {
  void operator()(u8* tiles) const { ::operator delete[](tiles, std::align_val_t(64)); }
};
using GSSpriteTiles = std::unique_ptr<u8[], GSSpriteTilesDelete>;

// Global: profile counters (VELQUOR_PROFILE) summed over every backend of
// the process; the host's report reads and resets them.
struct GSCpuProfileCounters {
  std::atomic<u64> fillMicros{0}, fillCalls{0}, filledPixels{0}, fills32{0}, fills16{0}, fillsMasked{0};
  std::atomic<u64> imageWriteMicros{0}, imageWriteCalls{0}, imageWriteBytes{0};
  std::atomic<u64> imageWrite32{0}, imageWrite16{0}, imageWriteT8{0}, imageWriteT4{0}, imageWriteOther{0};
  std::atomic<u64> displayCopyMicros{0}, displayCopyCalls{0};
  std::atomic<u64> localCopyMicros{0}, localCopyCalls{0};
};
GSCpuProfileCounters& gsCpuProfileCounters();
bool gsCpuProfilingEnabled();

// Reads and clears the counters (atomic exchanges) as the pieces of the host's
// report: `clr`, `up`, `copy` on its "[prof]" line, `upByFormat` and
// `clrByFormat` on its "[prof-gs]" line.
struct GSCpuProfileReport {
  std::string clr, up, copy;
  std::string upByFormat, clrByFormat;
};
GSCpuProfileReport takeGsCpuProfileReport();

class alignas(64) GSCpuBackend : public GSRasterBackend {
 public:
  GSCpuBackend();
  ~GSCpuBackend() override;
  GSCpuBackend(const GSCpuBackend&) = delete;
  GSCpuBackend& operator=(const GSCpuBackend&) = delete;

  // --- GSRasterBackend ------------------------------------------------------
  void attachLocalMemory(u8* memory, u32 size) override;
  void reset() override;
  void drawPrimitive(const GSPrimitiveRecord& record) override;
  void drawVertexBatch(const GSDrawState& state, const GSVertex* vertices, u32 triangleCount) override;
  void loadClut(const GSTex0Record& tex0, const GSTexClutRecord& texclut) override;
  void beginTransfer(const GSTransferRegisters& regs) override;
  void writeImageData(const u8* data, u32 size) override;
  void flushDraws() override {}
  void textureFlush() override;
  void syncLocalMemory(u32) override {}
  GSDisplayImage readDisplayImage(const GSDisplayState& state) override;
  bool fillRect(const GSDrawContext& context, u32 rgba) override;
  u32 readTransferData(void* destination, u32 size) override;
  u32 readPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y) override;
  void writePixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) override;
  void copyLocalMemory(std::vector<u8>& out) override;
  GSTransferStatus getTransferStatus() override;
  // "GCPU": the CLUT, CLUT bases, transfer state and pending readback.
  bool saveState(std::vector<u8>& out) override;
  GSStateLoad loadState(const u8* data, size_t size, size_t& offset) override;
  void invalidateCaches() override;

  // --- further operations ---------------------------------------------------
  GSDisplayImage readDisplayImageUnlocked(const GSDisplayState& state);
  void readRect(u32 fbp, u32 fbw, u32 psm, u32 width, u32 height, u32* out);
  void writeRect(u32 fbp, u32 fbw, u32 psm, u32 width, u32 height, const u32* values);
  const u32* lookupDecodedTexture(const GSDrawState& state, u64& identity, u64& keyHash, int& width, int& height);
  // Whether data[offset, size) is one whole "GCPU" block, without applying it.
  static bool validateState(const u8* data, size_t size, size_t offset);

  // --- helpers; the caller holds the lock -----------------------------------
  void markDirtyRect(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 w, u32 h);
  // Writes one pixel and marks its block in the pending set.
  void writePixelTracked(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) {
    if (!memory) return;
    window.tag = 0xFFFFFFFFu;
    pixelWriters[psm & 63](memory, bp, bw, x, y, value);
    if (!gsPsmSupported(psm)) return;
    const u32 block = gsPixelBlock(psm, bp, bw, x, y);
    gsSetBit(pendingBlocks, block);
    gsSetBit(pendingPages, block / 32);
  }
  void invalidateDirtyTextures();
  bool textureEntryOverlapsPublished(const GSTextureCacheEntry& entry) const;
  u32 readPixelUnlocked(u32 psm, u32 bp, u32 bw, u32 x, u32 y) const {
    return memory ? pixelReaders[psm & 63](memory, bp, bw, x, y) : 0;
  }
  void runResetSteps();
  void runInvalidationSteps();
  // Marks every entry of the sprite tile cache empty.
  void resetSpriteTileCache();
  // Composes the displayed picture from this backend's local memory.
  GSDisplayImage composeDisplayImage(const GSDisplayState& state);

  // --- state ----------------------------------------------------------------
  std::mutex mutex;
  u8* memory = nullptr;
  u32 size = 0;
  GSPixelReader pixelReaders[64];
  GSPixelWriter pixelWriters[64];
  u16 clut[512] = {};
  u32 cbp0 = 0, cbp1 = 0;
  PixelWindowCache window;

  GSTransferRegisters transfer;  // registers and XDIR of the last beginTransfer
  GSTransferStatus status;
  std::vector<u8> readback;
  u64 readbackPosition = 0;
  // Bytes of a host pixel split across writeImageData calls (not saved).
  u8 partialPixel[4] = {};
  u8 partialPixelBytes = 0;

  GSTextureCacheEntry textureCache[GS_TEXTURE_CACHE_ENTRIES];
  u16 textureChainHeads[GS_TEXTURE_CHAINS];
  u64 textureEpoch = 1;
  u64 clutGeneration = 1;
  u64 cachedClutGeneration = GS_NO_CLUT_GENERATION;
  u64 cachedClutHash = 0;
  u64 clutRowHashes[16] = {};
  u8 clutHashesStale = 1;
  GSPaletteCacheEntry paletteCache[GS_PALETTE_CACHE_ENTRIES];

  u64 publishedPages[GS_PAGE_COUNT / 64] = {};
  u64 publishedBlocks[GS_BLOCK_COUNT / 64] = {};
  u64 pendingPages[GS_PAGE_COUNT / 64] = {};
  u64 pendingBlocks[GS_BLOCK_COUNT / 64] = {};
  u8 publishedDirty = 0;

  u32 lastTextureEntry = 0;
  u64 lruClock = 0;
  u64 entryGeneration = 0;
  // Allocated by the first sprite that reads through it (the rasterizer).
  GSSpriteTiles spriteTiles;

 private:
  void hostToLocal(const u8* data, u32 size);
  void localToHost();
  void localToLocal();
  // Palettes, texture entries, chains and CLUT row hashes.
  void dropCacheEntries();
};

// CLUT and texel lookup used by the rasterizer's generic paths; the caller
// holds the backend's lock.
u32 expandTexa(u8 ta0, u8 aem, u8 ta1, u32 psm, u32 colour);
// Whether a TEX0 write reads a CLUT from local memory: an indexed texture
// whose CLD asks for a load (CLD 4 and 5 only when CBP differs from the
// saved base).
bool clutLoadReadsMemory(const GSTex0Record& tex0, u32 cbp0, u32 cbp1);
u32 lookupClut(const GSCpuBackend& backend, const GSDrawState& state, u32 index, u32 cpsm, u32 csm, u32 csa, u32 psm);
u32 fetchTexel(GSCpuBackend& backend, const GSDrawState& state, s32 u, s32 v);
u32 sampleTexture(GSCpuBackend& backend, const GSDrawState& state, float s, float t, float q, u16 u, u16 v);
