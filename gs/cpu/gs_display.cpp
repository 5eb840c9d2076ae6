// Display readback (the two read circuits merged by PMODE), context fills
// and rectangle access for the Vulkan write-back.
#include "gs/cpu/gs_cpu_backend.h"
#include "gs/cpu/gs_display_circuits.h"
#include "gs/cpu/gs_raster_internal.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Circuit = GSDisplayCircuit;

// base counts pages or blocks, depending on the baseInPages argument passed along with it.
// Equality needs base, width and format all to match.
struct Source {
  u32 base = 0, width = 0, psm = 0;
  bool operator==(const Source&) const = default;
};

using Canvas = std::vector<u8>;

// Converts a w by h rectangle starting at (dx, dy) into RGBA bytes at the top left of a canvas of
// fixed size. Rows are GS_CANVAS_STRIDE bytes apart whatever w is, so w * 4 must fit the stride
// and h must fit GS_CANVAS_HEIGHT. Returns false for detached memory, which leaves the canvas
// alone, and for a format it does not handle, which empties it. The caller holds the lock or owns
// the backend outright.
bool readFramebufferImage(GSCpuBackend& b, const Source& src, u32 w, u32 h, bool keepAlpha, bool baseInPages, u32 dx,
                          u32 dy, Canvas& canvas) {
  const bool profile = gsCpuProfilingEnabled();
  const auto start = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  // Every return goes through this, so failed reads are timed and counted as well.
  auto finish = [&](bool result) {
    if (profile) {
      GSCpuProfileCounters& c = gsCpuProfileCounters();
      c.displayCopyMicros.fetch_add(u64(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - start).count()));
      c.displayCopyCalls.fetch_add(1);
    }
    return result;
  };
  if (!b.memory || b.size == 0) return finish(false);
  canvas.assign(size_t(GS_CANVAS_STRIDE) * GS_CANVAS_HEIGHT, 0);
  // A page is 32 blocks, and the address code below works in blocks.
  const u32 t = baseInPages ? src.base * 32 : src.base;
  // A width of zero is read as 10 units of 64 pixels, which is 640 pixels.
  const u32 bw = src.width ? src.width : 10;
  const u32 psm = src.psm & 63;
  if (psm == PSMCT32 || psm == PSMCT24) {
    const bool alpha = keepAlpha && psm == PSMCT32;
    for (u32 i = 0; i < h; ++i) {
      const u32 y = dy + i;
      const u16* row = gsSwizzleRowCt32(t, y);
      u8* out = canvas.data() + size_t(i) * GS_CANVAS_STRIDE;
      for (u32 j = 0; j < w; ++j) {
        const u32 x = dx + j;
        // A 32-bit page is 64 by 32 pixels and 2048 words. With t = 64, bw = 10 and pixel (70, 33)
        // the page is 2 + 1 + 10 = 13, so the word is 26624 + row[6]. The mask wraps the address
        // at 4 MiB.
        const u32 word = u32((u64(2048) * (t / 32 + x / 64 + u64(bw) * (y / 32)) + row[x % 64]) & 0xFFFFF);
        const u32 v = gsLoad32(b.memory, word);
        out[4 * j] = u8(v);
        out[4 * j + 1] = u8(v >> 8);
        out[4 * j + 2] = u8(v >> 16);
        out[4 * j + 3] = alpha ? u8(v >> 24) : 255;
      }
    }
    return finish(true);
  }
  if (psm == PSMCT16 || psm == PSMCT16S) {
    const GSPixelReader read = b.pixelReaders[psm];
    for (u32 i = 0; i < h; ++i) {
      u8* out = canvas.data() + size_t(i) * GS_CANVAS_STRIDE;
      for (u32 j = 0; j < w; ++j) {
        const u32 p = read(b.memory, t, bw, dx + j, dy + i);
        const u32 r = p & 0x1F, g = (p >> 5) & 0x1F, bl = (p >> 10) & 0x1F;
        // Repeating the top bits in the low ones spreads 5 bits over the full range: 31 becomes
        // 255 and 16 becomes 132.
        out[4 * j] = u8((r << 3) | (r >> 2));
        out[4 * j + 1] = u8((g << 3) | (g >> 2));
        out[4 * j + 2] = u8((bl << 3) | (bl >> 2));
        out[4 * j + 3] = keepAlpha ? ((p & 0x8000) ? 0x80 : 0) : 255;
      }
    }
    return finish(true);
  }
  canvas.clear();
  return finish(false);
}

// Looks at colour only, since alpha may be 255 on a black picture. An empty area counts as black.
bool isBlack(const Canvas& canvas, u32 w, u32 h) {
  for (u32 i = 0; i < h; ++i) {
    const u8* row = canvas.data() + size_t(i) * GS_CANVAS_STRIDE;
    for (u32 j = 0; j < w; ++j)
      if (row[4 * j] | row[4 * j + 1] | row[4 * j + 2]) return false;
  }
  return true;
}

Source frameSource(const GSFrameRecord& f) { return {f.fbp, f.fbw, f.psm}; }

// Replaces a black canvas at frame base 0 by the first non-black context frame.
bool substituteFrame(GSCpuBackend& b, const GSDisplayState& s, const Source& skip, u32 w, u32 h, bool keepAlpha,
                     Canvas& canvas, u32& sourceBase) {
  for (const GSFrameRecord* f : {&s.frame1, &s.frame2}) {
    const Source candidate = frameSource(*f);
    // This frame has already been read and found black. One with the same base but another width
    // or format is still tried.
    if (candidate == skip) continue;
    Canvas other;
    // Read into a separate canvas, so the caller keeps its own picture when neither frame is
    // better.
    if (readFramebufferImage(b, candidate, w, h, keepAlpha, true, 0, 0, other) && !isBlack(other, w, h)) {
      canvas.swap(other);
      sourceBase = candidate.base;
      return true;
    }
  }
  return false;
}

// Builds the picture from one circuit, trying the preferred source first, then the circuit's own
// frame, then a substitute if that frame is at base 0 and black. An unreadable frame gives a
// default image.
GSDisplayImage singleCircuit(GSCpuBackend& b, const GSDisplayState& s, const Circuit& c) {
  GSDisplayImage image;
  Canvas canvas;
  u32 sourceBase = c.fbp;
  bool usedPreferred = false;
  const GSPreferredSource& p = s.preferred;
  if (p.active && p.frameBase == c.fbp && (p.tbw != 0 || p.tbp0 != c.fbp)) {
    // tbp0 counts blocks, hence the false for baseInPages. The source is read from its origin,
    // without the circuit's dbx and dby.
    if (readFramebufferImage(b, {p.tbp0, p.tbw, p.psm}, c.width, c.height, false, false, 0, 0, canvas)) {
      // In this case sourceBase holds a block address; on the other paths it is a page number.
      sourceBase = p.tbp0;
      usedPreferred = true;
    }
  }
  const Source own{c.fbp, c.fbw, c.psm};
  if (!usedPreferred && !readFramebufferImage(b, own, c.width, c.height, false, true, c.dbx, c.dby, canvas))
    return image;
  if (!usedPreferred && c.fbp == 0 && isBlack(canvas, c.width, c.height))
    substituteFrame(b, s, own, c.width, c.height, false, canvas, sourceBase);
  setCanvasOpaque(canvas, c.width, c.height);
  image.pixels = std::move(canvas);
  image.width = c.width;
  image.height = c.height;
  image.displayedBase = c.fbp;
  image.sourceBase = sourceBase;
  image.usedPreferredSource = usedPreferred ? 1 : 0;
  return image;
}

}  // namespace

// With both circuits active, each is read with its alpha kept, because mergeDisplayCanvases needs
// it, and the preferred source is not consulted. With one active, singleCircuit does the work.
GSDisplayImage GSCpuBackend::composeDisplayImage(const GSDisplayState& s) {
  const Circuit c1 = displayCircuit1(s);
  const Circuit c2 = displayCircuit2(s);
  if (!c1.active && !c2.active) return {};
  if (!(c1.active && c2.active)) return singleCircuit(*this, s, c1.active ? c1 : c2);

  Canvas a, bCanvas;
  u32 sourceBase = c1.fbp;
  const Source own1{c1.fbp, c1.fbw, c1.psm}, own2{c2.fbp, c2.fbw, c2.psm};
  if (!readFramebufferImage(*this, own1, c1.width, c1.height, true, true, c1.dbx, c1.dby, a))
    return singleCircuit(*this, s, c1);
  if (c1.fbp == 0 && isBlack(a, c1.width, c1.height))
    substituteFrame(*this, s, own1, c1.width, c1.height, true, a, sourceBase);
  // Without a second picture there is nothing to merge. Circuit 1 is read afresh, because a was
  // read with alpha kept and without trying the preferred source.
  if (!readFramebufferImage(*this, own2, c2.width, c2.height, true, true, c2.dbx, c2.dby, bCanvas))
    return singleCircuit(*this, s, c1);
  if (c2.fbp == 0 && isBlack(bCanvas, c2.width, c2.height)) {
    // The reported sourceBase describes circuit 1 only, so a substitute for circuit 2 is not
    // recorded.
    u32 ignored = 0;
    substituteFrame(*this, s, own2, c2.width, c2.height, true, bCanvas, ignored);
  }
  GSDisplayImage image;
  image.pixels = mergeDisplayCanvases(a, c1, bCanvas, c2, s.pmode, s.bgcolor, image.width, image.height);
  image.displayedBase = c1.fbp;
  image.sourceBase = sourceBase;
  return image;
}

GSDisplayImage GSCpuBackend::readDisplayImage(const GSDisplayState& state) {
  // Per thread: a copy of local memory and a scratch backend composing from
  // it, so that composing runs without this backend's lock.
  thread_local std::vector<u8> copy;
  thread_local std::unique_ptr<GSCpuBackend> scratch;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!memory || size == 0) {
      copy.clear();
    } else {
      // The buffer is kept between calls, so a thread pays for the allocation only when the size
      // grows.
      copy.resize(size);
      std::memcpy(copy.data(), memory, size);
    }
  }
  if (copy.empty()) return {};
  if (!scratch) scratch = std::make_unique<GSCpuBackend>();
  if (!scratch->memory) {
    scratch->attachLocalMemory(copy.data(), u32(copy.size()));
  } else {
    // The resize above may have moved the buffer, so the pointer is renewed on each call.
    scratch->memory = copy.data();
    scratch->size = u32(copy.size());
  }
  // The scratch backend belongs to this thread alone, so composing from it needs no lock.
  return scratch->composeDisplayImage(state);
}

// Takes the lock itself, so the caller must not hold it. It composes straight from live memory and
// blocks other operations meanwhile, where readDisplayImage blocks them only for the copy.
GSDisplayImage GSCpuBackend::readDisplayImageUnlocked(const GSDisplayState& state) {
  std::lock_guard<std::mutex> lock(mutex);
  return composeDisplayImage(state);
}

// Fills the scissor rectangle, whose bounds are inclusive, honouring FBMSK. Returns false with
// nothing drawn when memory is detached, the frame width is zero or the format is not one of the
// four handled here.
bool GSCpuBackend::fillRect(const GSDrawContext& context, u32 rgba) {
  const bool profile = gsCpuProfilingEnabled();
  // Started before the lock is taken, so the measured time includes waiting for it.
  const auto start = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  bool result = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const GSFrameRecord& f = context.frame;
    if (memory && f.fbw != 0) {
      // A right edge left of the left one is raised to it, so the width is at least one pixel; the
      // height works the same way.
      const u32 x0 = context.scax0, x1 = std::max(context.scax0, context.scax1);
      const u32 y0 = context.scay0, y1 = std::max(context.scay0, context.scay1);
      const u32 w = x1 - x0 + 1, h = y1 - y0 + 1;
      const u32 psm = f.psm & 63;
      u32 r = rgba & 0xFF, g = (rgba >> 8) & 0xFF, bl = (rgba >> 16) & 0xFF, a = rgba >> 24;
      if ((context.fba & 1) && psm != PSMCT24) a |= 0x80;
      // The stores below go straight to memory, so the rectangle has to be marked here for cached
      // textures to notice.
      markDirtyRect(psm, f.fbp * 32, f.fbw, x0, y0, w, h);
      if (profile) {
        GSCpuProfileCounters& c = gsCpuProfileCounters();
        c.filledPixels.fetch_add(u64(w) * h);
        ((psm == PSMCT32 || psm == PSMCT24) ? c.fills32 : c.fills16).fetch_add(1);
        if (f.fbmsk) c.fillsMasked.fetch_add(1);
      }
      if (psm == PSMCT32 || psm == PSMCT24) {
        const u32 v = r | g << 8 | bl << 16 | a << 24;
        // Set bits keep the old value. The 24-bit format adds the top byte, which it does not own,
        // so m is never zero for it and it takes the pixel loop.
        const u32 m = f.fbmsk | (psm == PSMCT24 ? 0xFF000000u : 0);
        auto wordOf = [&](u32 x, u32 y) {
          return 2048 * u32((u64(f.fbp) + x / 64 + u64(f.fbw) * (y / 32)) % GS_PAGE_COUNT) + gsSwizzleRowCt32(0, y)[x % 64];
        };
        // Walks the pages the rectangle touches. A 640 by 448 fill from the origin covers 10 by 14
        // whole pages and never reaches the pixel loop; starting at x = 1 would send the first
        // column of pages there.
        for (u32 py = y0 / 32; py <= y1 / 32; ++py) {
          for (u32 px = x0 / 64; px <= x1 / 64; ++px) {
            const u32 ly0 = std::max(y0, py * 32), ly1 = std::min(y1, py * 32 + 31);
            const u32 lx0 = std::max(x0, px * 64), lx1 = std::min(x1, px * 64 + 63);
            if (m == 0 && ly0 == py * 32 && ly1 == py * 32 + 31 && lx0 == px * 64 && lx1 == px * 64 + 63) {
              gs_cpu::fillWholePages(memory, u32((u64(f.fbp) + px + u64(f.fbw) * py) % GS_PAGE_COUNT), 1, v);
              continue;
            }
            for (u32 y = ly0; y <= ly1; ++y)
              for (u32 x = lx0; x <= lx1; ++x) {
                const u32 word = wordOf(x, y);
                gsStore32(memory, word, m ? ((v & ~m) | (gsLoad32(memory, word) & m)) : v);
              }
          }
        }
        result = true;
      } else if (psm == PSMCT16 || psm == PSMCT16S) {
        const u16 hv = u16((r >> 3) | (g >> 3) << 5 | (bl >> 3) << 10 | (a >= 64 ? 0x8000 : 0));
        // FBMSK masks the RGBA8888 pixel: the 16-bit mask is its narrowing,
        // as the rasterizer masks before it narrows.
        const u16 m = u16(gs_cpu::narrow16(f.fbmsk));
        for (u32 y = y0; y <= y1; ++y)
          for (u32 x = x0; x <= x1; ++x) {
            GsAddressWalker walker(psm, f.fbp * 32, f.fbw, x, y);
            // The walker yields an index of 16-bit pixels. The mask wraps it at 2M pixels, which
            // is 4 MiB, and the shift turns it into a byte offset.
            u8* p = memory + (((walker.base + walker.row[x % walker.width]) & 0x1FFFFF) << 1);
            u16 old;
            std::memcpy(&old, p, 2);
            const u16 nv = m ? u16((hv & ~m) | (old & m)) : hv;
            std::memcpy(p, &nv, 2);
          }
        result = true;
      }
    }
  }
  if (profile) {
    GSCpuProfileCounters& c = gsCpuProfileCounters();
    c.fillMicros.fetch_add(u64(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start).count()));
    c.fillCalls.fetch_add(1);
  }
  return result;
}

// Fills out with width * height values, row after row without padding; out is left untouched when
// there is nothing to read.
void GSCpuBackend::readRect(u32 fbp, u32 fbw, u32 psm, u32 width, u32 height, u32* out) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!memory || !out || width == 0 || height == 0) return;
  if (fbw == 0) fbw = 1;
  psm &= 63;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      u32 v;
      if (psm == PSMCT32 || psm == PSMCT24) {
        const u32 word = 2048 * u32((u64(fbp) + x / 64 + u64(fbw) * (y / 32)) % GS_PAGE_COUNT) + gsSwizzleRowCt32(0, y)[x % 64];
        v = gsLoad32(memory, word);
        if (psm == PSMCT24) v |= 0x80000000u;
      } else {
        v = pixelReaders[psm](memory, fbp * 32, fbw, x, y);
      }
      out[size_t(y) * width + x] = v;
    }
}

// Counterpart of readRect with the same tight layout of values. The frame starts at page fbp and
// the rectangle at its origin.
void GSCpuBackend::writeRect(u32 fbp, u32 fbw, u32 psm, u32 width, u32 height, const u32* values) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!memory || !values || width == 0 || height == 0) return;
  if (fbw == 0) fbw = 1;
  psm &= 63;
  // Covers the direct 32-bit stores below, which mark nothing themselves.
  markDirtyRect(psm, fbp * 32, fbw, 0, 0, width, height);
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      const u32 v = values[size_t(y) * width + x];
      if (psm == PSMCT32 || psm == PSMCT24) {
        const u32 word = 2048 * u32((u64(fbp) + x / 64 + u64(fbw) * (y / 32)) % GS_PAGE_COUNT) + gsSwizzleRowCt32(0, y)[x % 64];
        // The 24-bit format leaves the top byte in memory alone, since other data may be stored
        // there.
        gsStore32(memory, word, psm == PSMCT32 ? v : ((gsLoad32(memory, word) & 0xFF000000u) | (v & 0xFFFFFF)));
      } else if (psm == PSMCT16 || psm == PSMCT16S) {
        // Narrows RGBA8888 to 5 bits a colour plus the top alpha bit: 0x80FF8040 gives red 8,
        // green 16, blue 31 and alpha 1, packed as 0xFE08.
        const u32 h = ((v >> 3) & 0x1F) | (((v >> 11) & 0x1F) << 5) | (((v >> 19) & 0x1F) << 10) | ((v >> 31) << 15);
        writePixelTracked(psm, fbp * 32, fbw, x, y, h);
      } else {
        writePixelTracked(psm, fbp * 32, fbw, x, y, v);
      }
    }
}
