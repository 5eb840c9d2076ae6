// Public entry of the software rasterizer, the drawing half of
// GSCpuBackend: the backend calls drawPrimitiveByType and decodeTexture
// with its mutex held.
#pragma once

#include "gs/cpu/gs_cpu_backend.h"

#include <atomic>
#include <string>

namespace gs_cpu {

void drawPrimitiveByType(GSCpuBackend& backend, const GSPrimitiveRecord& record);
const u32* decodeTexture(GSCpuBackend& backend, const GSDrawState& state);

// Which triangle path draws fast-path triangles. Auto takes the eight-wide
// kernels when the processor has AVX2 and FMA; sprites use their eight-wide
// kernels on Auto and draw per pixel on Span and Generic. Tests and
// benchmarks pin it.
enum class TrianglePath : u8 { Auto, Span, Generic };
void setTrianglePath(TrianglePath path);
TrianglePath trianglePath();
bool eightWideAvailable();

// When set, no draw or decode uses the worker pool.
void setSerialDrawing(bool serial);
bool serialDrawing();

// Process-wide counters (VELQUOR_PROFILE); the host's report reads and
// clears them with exchanges.
struct RasterProfileCounters {
  std::atomic<u64> triMicros{0}, triCount{0};
  std::atomic<u64> fastMicros{0}, fastCount{0}, slowMicros{0}, slowCount{0};
  std::atomic<u64> parallelTriangles{0}, trianglePixels{0};
  std::atomic<u64> failAte{0}, failZtst{0}, failDate{0}, failFge{0}, failPabe{0}, failFba{0};
  std::atomic<u64> failFbmsk{0}, failFb32{0}, failZ32{0}, failZmsk{0}, failNoTex{0}, failTexEqFb{0};
  std::atomic<u64> abe{0}, iip{0}, sizeSmall{0}, sizeMedium{0}, sizeLarge{0};
  std::atomic<u64> texDecodeMicros{0}, texHits{0}, texMisses{0}, texDecodedTexels{0};
  std::atomic<u64> texT8{0}, texT4{0}, tex32{0}, tex16{0}, texOther{0};
  std::atomic<u64> spriteMicros{0}, spriteCount{0}, spriteLarge{0}, spritePixels{0};
  std::atomic<u64> spriteDecoded{0}, spriteDirect32{0}, spriteDirect16{0}, spriteOther{0}, spriteUntextured{0};
};
RasterProfileCounters& rasterProfileCounters();
bool rasterProfiling();

// Reads and clears every counter (atomic exchanges) and formats them as the
// pieces of the host's periodic report: `tri`, `spr` and `texDec` go on its
// "[prof]" line, `triFail`, `texMiss` and `sprites` on its "[prof-gs]" line.
struct RasterProfileReport {
  std::string tri, spr, texDec;
  std::string triFail, texMiss, sprites;
};
RasterProfileReport takeRasterProfileReport();

}  // namespace gs_cpu
