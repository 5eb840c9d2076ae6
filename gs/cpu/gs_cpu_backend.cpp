/*
 * Holds the state around the attached local memory: CLUT, cached texture data, transfer state and
 * the dirty maps that connect writes to the texture cache. Entry points take the mutex and then
 * call step functions that expect it to be held; the mutex is not recursive, so those steps must
 * not call back into a locking entry point. Writes mark pages and blocks as dirty, and a texture
 * flush publishes pending marks and drops the cached textures they overlap. Reset starts from
 * clean dirty maps, while invalidation marks everything dirty.
 */
#include "gs/cpu/gs_cpu_backend.h"

#include "gs/cpu/gs_rasterizer.h"
#include "gs/cpu/gs_profile_text.h"
#include "platform/env_flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>


// Global: see the header; summed over every backend.
GSCpuProfileCounters& gsCpuProfileCounters() {
  static GSCpuProfileCounters counters;
  return counters;
}

GSCpuProfileReport takeGsCpuProfileReport() {
  GSCpuProfileCounters& c = gsCpuProfileCounters();
  using gs_cpu::microsAsMs, gs_cpu::profilePiece, gs_cpu::takeCount;
  GSCpuProfileReport r;
  const auto fillUs = takeCount(c.fillMicros), fills = takeCount(c.fillCalls);
  r.clr = profilePiece("clr=%gms(%llu)", microsAsMs(fillUs), fills);
  const auto upUs = takeCount(c.imageWriteMicros), ups = takeCount(c.imageWriteCalls);
  r.up = profilePiece("up=%gms(%llu,%lluKB)", microsAsMs(upUs), ups, takeCount(c.imageWriteBytes) / 1024);
  const auto copyUs = takeCount(c.localCopyMicros);
  r.copy = profilePiece("copy=%gms(%llu)", microsAsMs(copyUs), takeCount(c.localCopyCalls));
  const auto u32s = takeCount(c.imageWrite32), u16s = takeCount(c.imageWrite16), t8 = takeCount(c.imageWriteT8);
  r.upByFormat = profilePiece("up(32=%llu,16=%llu,t8=%llu,t4=%llu,oth=%llu)", u32s, u16s, t8, takeCount(c.imageWriteT4),
                      takeCount(c.imageWriteOther));
  const auto c32 = takeCount(c.fills32), c16 = takeCount(c.fills16), masked = takeCount(c.fillsMasked);
  // Scales the pixel count to megapixels: 229376 pixels print as about 0.229.
  r.clrByFormat = profilePiece("clr(32=%llu,16=%llu,msk=%llu,Mpx=%g)", c32, c16, masked, double(takeCount(c.filledPixels)) * 1e-6);
  return r;
}

bool gsCpuProfilingEnabled() { return platform::profileEnabled(); }

GSCpuBackend::GSCpuBackend() {
  buildSwizzleTables();
  // One reader and one writer for each value of a six-bit format number, so a masked format can
  // index the tables directly.
  for (u32 i = 0; i < 64; ++i) {
    pixelReaders[i] = gsPixelReader(i);
    pixelWriters[i] = gsPixelWriter(i);
  }
  std::lock_guard<std::mutex> lock(mutex);
  runResetSteps();
}

GSCpuBackend::~GSCpuBackend() = default;

void GSCpuBackend::attachLocalMemory(u8* newMemory, u32 newSize) {
  // Checked before the lock and before any member changes, so a throw leaves the earlier
  // attachment intact. A null pointer detaches and is accepted with any size.
  if (newMemory && newSize < GS_LOCAL_MEMORY_BYTES)
    throw std::invalid_argument("GS CPU backend requires at least 4 MiB of VRAM");
  std::lock_guard<std::mutex> lock(mutex);
  // Stores the pointer without copying, so the caller's buffer must stay alive while it is
  // attached.
  memory = newMemory;
  size = newMemory ? newSize : 0;
  runResetSteps();
}

void GSCpuBackend::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  runResetSteps();
}

void GSCpuBackend::resetSpriteTileCache() {
  // Until the tile storage is allocated there is nothing to clear.
  if (!spriteTiles) return;
  for (u32 i = 0; i < GS_SPRITE_TILE_ENTRIES; ++i) {
    const u32 empty = 0xFFFFFFFFu;
    // All ones in an entry's first four bytes marks it empty; the rest of the entry can stay as it
    // is.
    std::memcpy(spriteTiles.get() + i * GS_SPRITE_TILE_ENTRY_BYTES, &empty, 4);
  }
}

// Entries, their links and the chain heads are cleared together, since a head left behind would
// lead into a dropped entry. 0xFFFF ends a chain.
void GSCpuBackend::dropCacheEntries() {
  for (GSPaletteCacheEntry& p : paletteCache) p.valid = 0;
  for (GSTextureCacheEntry& e : textureCache) {
    e.valid = 0;
    e.next = 0xFFFF;
    e.lastUse = 0;
  }
  std::fill(std::begin(textureChainHeads), std::end(textureChainHeads), u16(0xFFFF));
  std::fill(std::begin(clutRowHashes), std::end(clutRowHashes), u64(0));
  clutHashesStale = 1;
}

// Needs the mutex held. Also runs when memory is attached, because cached data describes the
// previous buffer.
void GSCpuBackend::runResetSteps() {
  std::fill(std::begin(clut), std::end(clut), u16(0));
  cbp0 = cbp1 = 0;
  window.tag = 0xFFFFFFFFu;
  resetSpriteTileCache();
  dropCacheEntries();
  std::fill(std::begin(publishedPages), std::end(publishedPages), u64(0));
  std::fill(std::begin(publishedBlocks), std::end(publishedBlocks), u64(0));
  std::fill(std::begin(pendingPages), std::end(pendingPages), u64(0));
  std::fill(std::begin(pendingBlocks), std::end(pendingBlocks), u64(0));
  publishedDirty = 0;
  // The epoch and generation move forward instead of going back to zero, so a value noted before
  // the reset does not match afterwards.
  ++textureEpoch;
  ++clutGeneration;
  transfer = GSTransferRegisters{};
  status = GSTransferStatus{};
  readback.clear();
  readbackPosition = 0;
  partialPixelBytes = 0;
  lastTextureEntry = 0;
  lruClock = 0;
}

// Needs the mutex held. Unlike a reset it keeps the CLUT words, the remembered CLUT bases and any
// transfer in progress, and drops just what was derived from memory.
void GSCpuBackend::runInvalidationSteps() {
  window.tag = 0xFFFFFFFFu;
  resetSpriteTileCache();
  dropCacheEntries();
  cachedClutGeneration = GS_NO_CLUT_GENERATION;
  cachedClutHash = 0;
  std::fill(std::begin(publishedPages), std::end(publishedPages), ~u64(0));
  std::fill(std::begin(publishedBlocks), std::end(publishedBlocks), ~u64(0));
  // Pending marks are filled as well as published ones, so the next textureFlush publishes all
  // pages again.
  std::fill(std::begin(pendingPages), std::end(pendingPages), ~u64(0));
  std::fill(std::begin(pendingBlocks), std::end(pendingBlocks), ~u64(0));
  ++entryGeneration;
  ++textureEpoch;
  ++clutGeneration;
  publishedDirty = 1;
  lastTextureEntry = 0;
  lruClock = 0;
}

void GSCpuBackend::invalidateCaches() {
  std::lock_guard<std::mutex> lock(mutex);
  runInvalidationSteps();
}

void GSCpuBackend::drawPrimitive(const GSPrimitiveRecord& record) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!memory || record.vertexCount == 0) return;
  gs_cpu::drawPrimitiveByType(*this, record);
}

// Reads three vertices per triangle: triangle 1 uses vertices 3 to 5. drawPrimitive locks for each
// triangle, so this must be called without the mutex, and other calls can run between triangles.
void GSCpuBackend::drawVertexBatch(const GSDrawState& state, const GSVertex* vertices, u32 triangleCount) {
  if (!vertices || triangleCount == 0) return;
  GSPrimitiveRecord record;
  record.vertexCount = 3;
  record.state = state;
  for (u32 i = 0; i < triangleCount; ++i) {
    std::copy(vertices + 3 * i, vertices + 3 * i + 3, record.vertices);
    drawPrimitive(record);
  }
}

void GSCpuBackend::textureFlush() {
  std::lock_guard<std::mutex> lock(mutex);
  window.tag = 0xFFFFFFFFu;
  resetSpriteTileCache();
  for (u32 i = 0; i < GS_PAGE_COUNT / 64; ++i) {
    // A word covers 64 pages. Block marks are looked at only when one of those pages is marked, so
    // whoever sets a pending block must set its page bit too.
    if (!pendingPages[i]) continue;
    publishedPages[i] |= pendingPages[i];
    pendingPages[i] = 0;
    publishedDirty = 1;
    for (u32 j = 0; j < 32; ++j) {
      publishedBlocks[i * 32 + j] |= pendingBlocks[i * 32 + j];
      pendingBlocks[i * 32 + j] = 0;
    }
  }
  invalidateDirtyTextures();
}

bool GSCpuBackend::textureEntryOverlapsPublished(const GSTextureCacheEntry& e) const {
  if (!publishedDirty) return false;
  // Entries with more than 16 pages are compared by page alone. This can drop a texture whose own
  // blocks were not written, but does not miss an overlap.
  if (e.pageCount > 16) {
    for (u32 i = 0; i < 8; ++i)
      if (e.pageBitmap[i] & publishedPages[i]) return true;
    return false;
  }
  for (u32 k = 0; k < e.pageCount; ++k) {
    const u32 p = e.pages[k] & (GS_PAGE_COUNT - 1);
    if (!((publishedPages[p >> 6] >> (p & 63)) & 1)) continue;
    // Each word holds the 32 block bits of two pages: page 5 is in word 2, upper half.
    const u32 blocks = u32(publishedBlocks[p >> 1] >> ((p & 1) * 32));
    if (blocks & e.blockMasks[k]) return true;
  }
  return false;
}

void GSCpuBackend::invalidateDirtyTextures() {
  if (!publishedDirty) return;
  for (u32 i = 0; i < GS_TEXTURE_CACHE_ENTRIES; ++i) {
    GSTextureCacheEntry& e = textureCache[i];
    if (!e.valid || !textureEntryOverlapsPublished(e)) continue;
    // Follows a pointer to the link itself, so removing the head and removing a middle entry are
    // the same store. The unlinking must come before e.next is overwritten below.
    u16* link = &textureChainHeads[e.keyHash % GS_TEXTURE_CHAINS];
    while (*link != 0xFFFF) {
      if (*link == i) {
        *link = e.next;
        break;
      }
      link = &textureCache[*link].next;
    }
    e.valid = 0;
    e.next = 0xFFFF;
    e.lastUse = 0;
  }
  // Cleared only after all entries have been compared; clearing earlier would let stale textures
  // survive.
  std::fill(std::begin(publishedPages), std::end(publishedPages), u64(0));
  std::fill(std::begin(publishedBlocks), std::end(publishedBlocks), u64(0));
  publishedDirty = 0;
}

void GSCpuBackend::markDirtyRect(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 w, u32 h) {
  // Also protects the x + w - 1 and y + h - 1 sums below, which need at least one pixel.
  if (w == 0 || h == 0) return;
  // Every write to local memory passes here or through writePixelTracked;
  // the window copy would otherwise serve stale CLUT and texel reads.
  window.tag = 0xFFFFFFFFu;
  if (bw == 0) bw = 1;
  const GSFormatGeometry& g = gsFormatGeometry(psm);
  const bool supported = g.arrangement != GSArrangement::None;
  const u32 pw = supported ? g.pageWidth : 64, ph = supported ? g.pageHeight : 32;
  // Large rectangles on a page boundary are marked by whole pages, edge pages included, which
  // avoids walking each block. A page is 32 blocks, hence the test on the low five bits of bp.
  if ((bp & 31) == 0 && w >= 2 * pw && h >= 2 * ph) {
    // At least one page per row: a buffer width of 1 with pages 128 pixels wide would otherwise
    // give 0. The buffer width, not the rectangle, sets the distance between page rows.
    const u64 perRow = std::max<u64>(1, u64(64) * bw / pw);
    const u64 c0 = x / pw, c1 = (u64(x) + w - 1) / pw;
    const u64 r0 = y / ph, r1 = (u64(y) + h - 1) / ph;
    const u64 rows = r1 - r0 + 1, cols = c1 - c0 + 1;
    // Enough pages to cover all of memory: fill the maps instead of visiting pages repeatedly as
    // the addresses wrap.
    if (rows * perRow >= GS_PAGE_COUNT || rows * std::min(cols, perRow) >= GS_PAGE_COUNT) {
      std::fill(std::begin(publishedPages), std::end(publishedPages), ~u64(0));
      std::fill(std::begin(publishedBlocks), std::end(publishedBlocks), ~u64(0));
    } else {
      for (u64 r = r0; r <= r1; ++r)
        for (u64 c = c0; c <= c1; ++c) {
          const u32 page = u32((bp / 32 + r * perRow + c) % GS_PAGE_COUNT);
          gsSetBit(publishedPages, page);
          publishedBlocks[page >> 1] |= u64(0xFFFFFFFFu) << ((page & 1) * 32);
        }
    }
    publishedDirty = 1;
    return;
  }
  if (!supported) return;
  // Page and block sizes are powers of two: shifts, not divisions.
  const u32 bwShift = u32(__builtin_ctz(g.blockWidth)), bhShift = u32(__builtin_ctz(g.blockHeight));
  const u32 pwShift = u32(__builtin_ctz(pw));
  // First and last block column touched: with blocks 8 pixels wide, x = 6 and w = 4 cover pixels 6
  // to 9, so columns 0 and 1. The 64-bit sum keeps x + w from overflowing.
  const u64 bx0 = x >> bwShift, bx1 = (u64(x) + w - 1) >> bwShift;
  for (u64 by = y >> bhShift; by <= (u64(y) + h - 1) >> bhShift; ++by) {
    // The first block row may begin above the rectangle; the max keeps the sampled pixel inside
    // it.
    const u32 py = u32(std::max<u64>(y, by << bhShift));
    // gsPixelBlock's walk, taken once per block row: the next page column
    // is the next page, its row offsets the same.
    GsAddressWalker walk(psm, bp, bw, x, py);
    u32 pageColumn = x >> pwShift;
    for (u64 bx = bx0; bx <= bx1; ++bx) {
      const u32 px = u32(std::max<u64>(x, bx << bwShift));
      if (px >> pwShift != pageColumn) {
        walk.base += u64((px >> pwShift) - pageColumn) << (g.unitShift + 5);
        pageColumn = px >> pwShift;
      }
      const u32 block = walk.block(px);
      gsSetBit(publishedBlocks, block);
      gsSetBit(publishedPages, block / 32);
    }
  }
  publishedDirty = 1;
}

u32 GSCpuBackend::readPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  std::lock_guard<std::mutex> lock(mutex);
  return readPixelUnlocked(psm, bp, bw, x, y);
}

// Takes the mutex, so code that already holds it must call writePixelTracked directly. The tracked
// form keeps the dirty marks in step with memory.
void GSCpuBackend::writePixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) {
  std::lock_guard<std::mutex> lock(mutex);
  writePixelTracked(psm, bp, bw, x, y, value);
}

void GSCpuBackend::copyLocalMemory(std::vector<u8>& out) {
  // Holding the mutex for the whole copy keeps draws and writes made through the backend from
  // changing memory midway.
  std::lock_guard<std::mutex> lock(mutex);
  if (!memory || size == 0) {
    out.clear();
    return;
  }
  out.resize(size);
  std::memcpy(out.data(), memory, size);
}

const u32* GSCpuBackend::lookupDecodedTexture(const GSDrawState& state, u64& identity, u64& keyHash, int& width,
                                              int& height) {
  std::lock_guard<std::mutex> lock(mutex);
  // Cleared first, so a null result comes with an identity and key hash of 0.
  identity = keyHash = 0;
  width = state.textureWidth;
  height = state.textureHeight;
  if (!memory || width == 0 || height == 0) return nullptr;
  const u32* texels = gs_cpu::decodeTexture(*this, state);
  if (texels) {
    // decodeTexture leaves the index of the entry it used in lastTextureEntry; reading it under
    // the same lock ties the identity to the returned texels.
    const GSTextureCacheEntry& e = textureCache[lastTextureEntry % GS_TEXTURE_CACHE_ENTRIES];
    identity = e.generation;
    keyHash = e.keyHash;
    // The entry's own size replaces the draw state's, so the caller gets the dimensions that
    // belong to the texels.
    width = int(e.width);
    height = int(e.height);
  }
  return texels;
}
