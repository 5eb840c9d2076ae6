// Texture decode cache: GS textures decoded to row-major RGBA8 in the
// backend's 512 entries, keyed by buffer, format, size, palette identity and
// TEXA, and dropped lazily when the written set meets their footprint.
#include "gs/cpu/gs_raster_internal.h"
#include "gs/cpu/gs_raster_pool.h"

#include <chrono>

namespace gs_cpu {

namespace {

// Turns the texture named by a draw state into rows of 32-bit texels and returns a pointer into
// the cache entry that owns them. decodeTexture builds a key from the registers and, for indexed
// formats, a palette hash; it then tries the entry used last, then one hash chain. On a miss it
// takes a free or least recently used slot, records which blocks the texture covers and runs the
// row decoder for its format. The texture and palette caches share one LRU clock in the backend. A
// returned pointer holds only until its entry is reused.
constexpr u64 kFnvBasis = 0xCBF29CE484222325ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;

inline u64 fnvWord(u64 h, u64 word) { return (h ^ word) * kFnvPrime; }

bool isIndexed(u32 psm) {
  switch (psm) {
    case PSMT8: case PSMT4: case PSMT8H: case PSMT4HL: case PSMT4HH: return true;
    default: return false;
  }
}
bool isSixteenColour(u32 psm) { return psm == PSMT4 || psm == PSMT4HL || psm == PSMT4HH; }

// Hashes 16 rows of 16 colours, pairing word i with word i + 256. A change at word 5 or word 261
// therefore alters row hash 0 and leaves the other 15 alone.
void hashClutPalettes(GSCpuBackend& b) {
  for (u32 p = 0; p < 16; ++p) {
    u64 h = kFnvBasis;
    for (u32 i = 16 * p; i < 16 * p + 16; ++i) h = fnvWord(h, u64(b.clut[i + 256]) << 16 | b.clut[i]);
    const u64 a = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    b.clutRowHashes[p] = a ^ (a >> 27);
  }
  b.clutHashesStale = 0;
}

// Passed as an untyped pointer so that every format's decoder has the one signature runBands
// takes. Bands share it read-only and write separate rows of out.
struct DecodeJob {
  u32* out;
  u32 width;
  u32 psm, tbp, tbw;
  const u8* memory;
  const u32* palette;
  u32 ta0, ta1;  // already shifted to bits 24-31
  u8 aem;
};

// Decodes rows y0 to y1, both included, handing each texel's wide address to the format's functor.
// That address counts units of the format (words, halfwords, bytes or nibbles), so scaling and
// wrapping are left to the functor.
template <typename Texel>
void decodeRows(const DecodeJob& j, s32 y0, s32 y1, Texel texel) {
  for (s32 y = y0; y <= y1; ++y) {
    u32* out = j.out + u64(y) * j.width;
    for (u32 x = 0; x < j.width;) {
      GsAddressWalker w(j.psm, j.tbp, j.tbw, x, u32(y));
      const u32 period = w.width;
      // A walker's base holds for one span of period columns, so the run stops at the next
      // multiple. With a period of 64 and a width of 100 the runs are 0-63 and 64-99.
      const u32 end = std::min(j.width, (x / period + 1) * period);
      for (; x < end; ++x) out[x] = texel(w.base + w.row[x % period]);
    }
  }
}

// Bit 15 selects ta1, otherwise ta0 is used, but with aem set a black texel without bit 15 stays
// fully zero. With ta0 = 0x30, colour 0xABCDEF becomes 0x30ABCDEF.
u32 texaAlpha(const DecodeJob& j, u32 rgb, bool bit15) {
  if (bit15) return j.ta1 | rgb;
  return (j.aem && rgb == 0) ? rgb : (j.ta0 | rgb);
}

// The 20-bit mask wraps the word index at 1,048,576 words, which is 4 MiB, so a texture running
// past the end continues at address 0.
void decodeRowsCt32(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  decodeRows(j, y0, y1, [&](u64 ua) { return gsLoad32(j.memory, u32(ua) & 0xFFFFF); });
}
void decodeRowsCt24(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  decodeRows(j, y0, y1, [&](u64 ua) { return texaAlpha(j, gsLoad32(j.memory, u32(ua) & 0xFFFFF) & 0xFFFFFF, false); });
}
// Unlike PSMCT24, depth texels ignore TEXA and keep alpha 0.
void decodeRowsZ24(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  decodeRows(j, y0, y1, [&](u64 ua) { return gsLoad32(j.memory, u32(ua) & 0xFFFFF) & 0xFFFFFF; });
}
// Wraps by masking the byte address, which relies on GS_LOCAL_MEMORY_BYTES being a power of two.
inline u32 load16(const u8* memory, u64 ua) {
  u16 h;
  std::memcpy(&h, memory + ((ua << 1) & (GS_LOCAL_MEMORY_BYTES - 1)), 2);
  return h;
}
void decodeRowsCt16(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  decodeRows(j, y0, y1, [&](u64 ua) {
    // The alpha from widen16 is masked off and rebuilt from bit 15. 0x8000 is black with the bit
    // set, so it takes ta1 even when aem is on.
    const u32 h = load16(j.memory, ua);
    return texaAlpha(j, widen16(h) & 0xFFFFFF, (h & 0x8000) != 0);
  });
}
void decodeRowsZ16(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  decodeRows(j, y0, y1, [&](u64 ua) { return widen16(load16(j.memory, ua)); });
}
void decodeRowsT8(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  decodeRows(j, y0, y1, [&](u64 ua) { return j.palette[j.memory[ua & (GS_LOCAL_MEMORY_BYTES - 1)]]; });
}
void decodeRowsT4(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  decodeRows(j, y0, y1, [&](u64 ua) {
    // The address counts nibbles: address 5 is byte 2, high half.
    const u8 byte = j.memory[(ua >> 1) & (GS_LOCAL_MEMORY_BYTES - 1)];
    return j.palette[(ua & 1) ? (byte >> 4) : (byte & 15)];
  });
}
void decodeRowsHigh(const void* c, s32 y0, s32 y1) {
  const DecodeJob& j = *static_cast<const DecodeJob*>(c);
  // These formats keep their index in the top byte of a 32-bit word: all of it for PSMT8H, bits
  // 24-27 for PSMT4HL and bits 28-31 for PSMT4HH.
  const u32 shift = j.psm == PSMT4HH ? 28 : 24;
  const u32 mask = j.psm == PSMT8H ? 0xFF : 0xF;
  decodeRows(j, y0, y1, [&](u64 ua) { return j.palette[(gsLoad32(j.memory, u32(ua) & 0xFFFFF) >> shift) & mask]; });
}

// Records the blocks a texture covers, for the overlap test against writes. Up to 16 pages are
// listed with a 32-bit block mask each; beyond that pageCount becomes 17 and whole pages are
// marked in pageBitmap instead.
void computeTextureFootprint(GSTextureCacheEntry& e, u32 psm, u32 tbp, u32 tbw, u32 w, u32 h) {
  e.pageCount = 0;
  std::fill(std::begin(e.pageBitmap), std::end(e.pageBitmap), u64(0));
  const GSFormatGeometry& g = gsFormatGeometry(psm);
  if (g.arrangement == GSArrangement::None) return;
  const u32 bw = g.blockWidth, bh = g.blockHeight;
  for (u32 y = 0; y < h; y += bh) {
    for (u32 x = 0; x < w; x += bw) {
      GsAddressWalker walker(psm, tbp, tbw, x, y);
      // One address per block is enough because the loops step by block size. Block 70 gives page
      // 2, bit 6.
      const u32 block = u32(((walker.base + walker.row[x % walker.width]) >> g.unitShift) & 0x3FFF);
      const u32 page = block >> 5, bit = block & 31;
      if (e.pageCount > 16) {
        e.pageBitmap[page >> 6] |= u64(1) << (page & 63);
        continue;
      }
      u32 k = 0;
      while (k < e.pageCount && e.pages[k] != page) ++k;
      if (k < e.pageCount) {
        e.blockMasks[k] |= 1u << bit;
      } else if (e.pageCount < 16) {
        e.pages[k] = u16(page);
        e.blockMasks[k] = 1u << bit;
        ++e.pageCount;
      } else {
        // The seventeenth distinct page moves the 16 listed ones into the bitmap first, or they
        // would be lost. Block precision ends here, so a write anywhere in a marked page counts.
        for (u32 i = 0; i < 16; ++i) e.pageBitmap[e.pages[i] >> 6] |= u64(1) << (e.pages[i] & 63);
        e.pageBitmap[page >> 6] |= u64(1) << (page & 63);
        e.pageCount = 17;
      }
    }
  }
}

// Walks pointers to links, so removing the chain head needs no special case. The entry must still
// hold the keyHash it was inserted with, since that selects the chain.
void unlink(GSCpuBackend& b, u32 index) {
  GSTextureCacheEntry& e = b.textureCache[index];
  u16* link = &b.textureChainHeads[e.keyHash & (GS_TEXTURE_CHAINS - 1)];
  while (*link != 0xFFFF) {
    if (*link == index) {
      *link = e.next;
      break;
    }
    link = &b.textureCache[*link].next;
  }
  e.next = 0xFFFF;
  e.lastUse = 0;
}

struct TextureKey {
  u32 tbp, tbw, psm, w, h;
  u64 paletteKey, texaKey, epoch, clutHash;
};

// Compares whole fields, so two keys with equal hashes are not confused. Palette contents are
// compared through clutHash alone.
bool keyMatches(const GSTextureCacheEntry& e, const TextureKey& k) {
  return e.valid && e.tbp0 == k.tbp && e.tbw == k.tbw && e.psm == k.psm && e.width == k.w && e.height == k.h &&
         e.paletteKey == k.paletteKey && e.texaKey == k.texaKey && e.textureEpoch == k.epoch &&
         e.clutHash == k.clutHash;
}

// Finds or builds the expanded palette for csm 0; other csm values arrive prebuilt from
// decodeTexture. The result points into b.paletteCache, while colours is only scratch space for
// building it.
const u32* paletteFor(GSCpuBackend& b, const GSDrawState& state, const TextureKey& k, u32 cpsm, u32 csa,
                      u32 colours[256]) {
  const bool sixteen = isSixteenColour(k.psm);
  const u32 count = sixteen ? 16 : 256;
  const u64 key = fnvWord(fnvWord(fnvWord(fnvWord(fnvWord(kFnvBasis, k.clutHash), cpsm), csa), sixteen), k.texaKey);
  GSPaletteCacheEntry* victim = nullptr;
  for (GSPaletteCacheEntry& p : b.paletteCache) {
    if (p.valid && p.key == key) {
      p.lastUse = ++b.lruClock;
      return p.colors;
    }
  }
  for (GSPaletteCacheEntry& p : b.paletteCache) {
    // A free entry ends the search at once; otherwise the oldest lastUse is replaced.
    if (!p.valid) {
      victim = &p;
      break;
    }
    if (!victim || p.lastUse < victim->lastUse) victim = &p;
  }
  for (u32 i = 0; i < count; ++i) colours[i] = lookupClut(b, state, i, cpsm, 0, csa, k.psm);
  victim->valid = 1;
  victim->key = key;
  victim->lastUse = ++b.lruClock;
  std::copy(colours, colours + count, victim->colors);
  return victim->colors;
}

}  // namespace

const u32* decodeTexture(GSCpuBackend& b, const GSDrawState& state) {
  const GSTex0Record& tex0 = state.context.tex0;
  const u32 psm = tex0.psm & 63;
  const bool indexed = isIndexed(psm);
  TextureKey k{};
  k.tbp = tex0.tbp0;
  k.tbw = tex0.tbw;
  k.psm = psm;
  k.w = state.textureWidth;
  k.h = state.textureHeight;
  // Null means there is no decoded texture: no memory is attached, or a side is zero or above
  // 1024. Callers must handle it.
  if (!b.memory || k.w == 0 || k.h == 0 || k.w > 1024 || k.h > 1024) return nullptr;
  // Direct-colour formats zero these fields, so leftover palette registers do not split one
  // texture into several entries.
  const u32 cpsm = indexed ? tex0.cpsm : 0, csm = indexed ? tex0.csm : 0, csa = indexed ? tex0.csa : 0;
  k.paletteKey = u64(csa) << 32 | u64(csm) << 16 | cpsm;
  // Packs ta0 in bits 0-7, aem in bit 8 and ta1 from bit 16: 0x30, 1 and 0x90 give 0x900130.
  k.texaKey = u64(state.ta0) | (state.aem ? 0x100 : 0) | u64(state.ta1) << 16;
  // A new epoch makes all older entries fail the key comparison without touching them.
  k.epoch = b.textureEpoch;

  u32 builtPalette[256];
  bool paletteBuilt = false;
  if (indexed) {
    if (b.clutHashesStale) hashClutPalettes(b);
    if (isSixteenColour(psm)) {
      // csa & 15 is enough because a row hash also covers the words 256 higher; csa itself is in
      // paletteKey.
      k.clutHash = b.clutRowHashes[csa & 15];
    } else if (b.cachedClutGeneration == b.clutGeneration) {
      k.clutHash = b.cachedClutHash;
    } else {
      // The 256-colour hash chains all 16 row hashes and is reused until clutGeneration moves.
      u64 h = kFnvBasis;
      for (u64 p : b.clutRowHashes) h = fnvWord(h, p);
      b.cachedClutHash = h;
      b.cachedClutGeneration = b.clutGeneration;
      k.clutHash = h;
    }
    // Here the key follows the colours lookupClut returns, not the CLUT row hashes. They must be
    // read on every lookup to form the key, and a miss then reuses them.
    if (csm != 0) {
      const u32 count = isSixteenColour(psm) ? 16 : 256;
      u64 h = kFnvBasis;
      for (u32 i = 0; i < count; ++i) {
        builtPalette[i] = lookupClut(b, state, i, cpsm, csm, csa, psm);
        h = fnvWord(h, builtPalette[i]);
      }
      k.clutHash = h;
      paletteBuilt = true;
    }
  }

  const bool profiling = rasterProfiling();
  RasterProfileCounters& prof = rasterProfileCounters();
  auto hit = [&](u32 index) -> const u32* {
    GSTextureCacheEntry& e = b.textureCache[index];
    // Pending writes are tested only against an entry about to be used. Null tells the caller to
    // carry on to a fresh decode.
    if (b.publishedDirty && b.textureEntryOverlapsPublished(e)) {
      b.invalidateDirtyTextures();
      return nullptr;
    }
    e.lastUse = ++b.lruClock;
    b.lastTextureEntry = index;
    if (profiling) prof.texHits.fetch_add(1, std::memory_order_relaxed);
    return e.texels.data();
  };

  if (b.lastTextureEntry < GS_TEXTURE_CACHE_ENTRIES && keyMatches(b.textureCache[b.lastTextureEntry], k)) {
    if (const u32* t = hit(b.lastTextureEntry)) return t;
  }
  u64 x = kFnvBasis;
  x = fnvWord(x, u64(k.tbw) << 32 | k.tbp);
  x = fnvWord(x, u64(k.h) << 32 | u64(k.w) << 16 | k.psm);
  x = fnvWord(x, k.paletteKey);
  x = fnvWord(x, k.texaKey);
  x = fnvWord(x, k.epoch);
  x = fnvWord(x, k.clutHash);
  // Multiplication carries bits upward only, so without this folding fields packed at bit 32, such
  // as tbw and height, would never reach the low bits that choose the bucket.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  const u32 bucket = u32(x & (GS_TEXTURE_CHAINS - 1));
  for (u16 i = b.textureChainHeads[bucket]; i != 0xFFFF; i = b.textureCache[i].next) {
    const GSTextureCacheEntry& e = b.textureCache[i];
    if (e.keyHash == x && keyMatches(e, k)) {
      if (const u32* t = hit(i)) return t;
      break;
    }
  }

  // Miss.
  if (b.publishedDirty) b.invalidateDirtyTextures();
  u32 colours[256];
  const u32* palette = nullptr;
  if (indexed) palette = paletteBuilt ? builtPalette : paletteFor(b, state, k, cpsm, csa, colours);

  const auto start = std::chrono::steady_clock::now();
  if (profiling) {
    prof.texMisses.fetch_add(1, std::memory_order_relaxed);
    prof.texDecodedTexels.fetch_add(u64(k.w) * k.h, std::memory_order_relaxed);
    if (psm == PSMT8 || psm == PSMT8H) prof.texT8.fetch_add(1, std::memory_order_relaxed);
    else if (isSixteenColour(psm)) prof.texT4.fetch_add(1, std::memory_order_relaxed);
    else if (psm == PSMCT32 || psm == PSMCT24) prof.tex32.fetch_add(1, std::memory_order_relaxed);
    else if (psm == PSMCT16 || psm == PSMCT16S) prof.tex16.fetch_add(1, std::memory_order_relaxed);
    else prof.texOther.fetch_add(1, std::memory_order_relaxed);
  }

  u32 slot = GS_TEXTURE_CACHE_ENTRIES;
  for (u32 i = 0; i < GS_TEXTURE_CACHE_ENTRIES; ++i) {
    if (!b.textureCache[i].valid) {
      slot = i;
      break;
    }
    if (slot == GS_TEXTURE_CACHE_ENTRIES || b.textureCache[i].lastUse < b.textureCache[slot].lastUse) slot = i;
  }
  GSTextureCacheEntry& e = b.textureCache[slot];
  // Must come before keyHash is overwritten below, as unlink finds the chain from the old hash.
  if (e.valid) unlink(b, slot);
  e.tbp0 = k.tbp;
  e.tbw = k.tbw;
  e.psm = k.psm;
  e.width = k.w;
  e.height = k.h;
  e.paletteKey = k.paletteKey;
  e.texaKey = k.texaKey;
  e.textureEpoch = k.epoch;
  e.clutHash = k.clutHash;
  e.keyHash = x;
  e.valid = 1;
  e.next = b.textureChainHeads[bucket];
  b.textureChainHeads[bucket] = u16(slot);
  e.lastUse = ++b.lruClock;
  // Each decode gets a new number, which tells a refilled slot from its former contents.
  e.generation = ++b.entryGeneration;
  b.lastTextureEntry = slot;
  computeTextureFootprint(e, psm, k.tbp, std::max<u32>(k.tbw, 1), k.w, k.h);
  e.texels.resize(u64(k.w) * k.h);

  DecodeJob job{e.texels.data(), k.w, psm, k.tbp, k.tbw, b.memory, palette,
                u32(state.ta0) << 24, u32(state.ta1) << 24, state.aem};
  void (*rows)(const void*, s32, s32) = nullptr;
  bool parallelOk = true;
  switch (psm) {
    case PSMCT32: case PSMZ32: rows = decodeRowsCt32; break;
    case PSMCT24: rows = decodeRowsCt24; break;
    case PSMZ24: rows = decodeRowsZ24; break;
    case PSMCT16: case PSMCT16S: rows = decodeRowsCt16; break;
    case PSMZ16: case PSMZ16S: rows = decodeRowsZ16; break;
    case PSMT8: rows = decodeRowsT8; break;
    case PSMT4: rows = decodeRowsT4; break;
    case PSMT8H: case PSMT4HL: case PSMT4HH: rows = decodeRowsHigh; parallelOk = false; break;
    default: std::fill(e.texels.begin(), e.texels.end(), 0xFFFF00FFu); break;
  }
  if (rows) {
    // Bands are used from 65,536 texels, such as 256 x 256. job is on this stack, so the bands
    // must be finished when runBands returns.
    if (parallelOk && u64(k.w) * k.h >= 0x10000 && k.h >= 32) runBands(0, s32(k.h) - 1, rows, &job, u64(k.w) * k.h);
    else rows(&job, 0, s32(k.h) - 1);
  }
  if (profiling) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    prof.texDecodeMicros.fetch_add(u64(ns.count()) / 1000, std::memory_order_relaxed);
  }
  return e.texels.data();
}

}  // namespace gs_cpu
