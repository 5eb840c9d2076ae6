// Fill rate of the rasterizer's paths on a 640 x 448 CT32 frame with a
// Z32 buffer: flat, Gouraud, bilinear-textured and alpha-blended triangles
// and sprites, per triangle path (serial) and per worker lane count.
#include "gs/cpu/gs_raster_pool.h"
#include "gs/cpu/gs_rasterizer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

using gs_cpu::TrianglePath;

enum Scene { Flat, Gouraud, Textured, Blended, SpriteFill, SpriteTextured, SpriteBilinear, SpriteDirect };

struct Fixture {
  std::vector<u8> memory = std::vector<u8>(GS_LOCAL_MEMORY_BYTES);
  std::unique_ptr<GSCpuBackend> backend = std::make_unique<GSCpuBackend>();
  Fixture() {
    backend->attachLocalMemory(memory.data(), GS_LOCAL_MEMORY_BYTES);
    for (u32 y = 0; y < 256; ++y)
      for (u32 x = 0; x < 256; ++x) backend->writePixel(PSMCT32, 300 * 32, 4, x, y, x * 0x10203u ^ y * 0x30201u);
    backend->textureFlush();
  }
};

GSVertex vertex(float x, float y, u8 r, u8 g, u8 b, u8 a, u16 u = 0, u16 v = 0) {
  GSVertex vx;
  vx.x = x, vx.y = y, vx.z = 1000, vx.r = r, vx.g = g, vx.b = b, vx.a = a, vx.u = u, vx.v = v;
  return vx;
}

// Pixels per frame and the primitives of one frame of the scene.
std::vector<GSPrimitiveRecord> frame(Scene scene, double& pixels) {
  GSDrawState st;
  GSDrawContext& c = st.context;
  c.frame.fbw = 10;
  c.scax1 = 639;
  c.scay1 = 447;
  c.zbp = 140;
  c.zpsm = PSMZ32;
  c.test = u64(1) << 16 | u64(2) << 17;  // GEQUAL
  st.prim.type = scene >= SpriteFill ? 6 : 3;
  st.prim.iip = scene == Gouraud;
  if (scene == Textured || scene >= SpriteTextured) {
    GSTex0Record& t = c.tex0;
    t.tbp0 = 300 * 32, t.tbw = 4, t.psm = PSMCT32, t.tw = t.th = 8, t.tcc = 1;
    st.textureWidth = st.textureHeight = 256;
    st.prim.tme = st.prim.fst = 1;
    st.bilinear = scene == Textured || scene == SpriteBilinear;
    if (scene == SpriteDirect) {
      // More than 0x10000 texels: read through the page cache, not decoded.
      t.tw = 9, t.tbw = 8;
      st.textureWidth = 512;
    }
  }
  if (scene == Blended) {
    st.prim.abe = 1;
    c.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;  // Cs, Cd, As, Cd
  }
  const u8 a = scene == Blended ? 0x40 : 0x80;
  std::vector<GSPrimitiveRecord> out;
  GSPrimitiveRecord r;
  r.state = st;
  if (scene >= SpriteFill) {
    r.vertexCount = 2;
    r.vertices[0] = vertex(0, 0, 0, 0, 0, 0, 0, 0);
    r.vertices[1] = vertex(640, 448, 0x70, 0x80, 0x90, 0x80, 200 * 16, 140 * 16);
    out.push_back(r);
    pixels = 640.0 * 448;
    return out;
  }
  r.vertexCount = 3;
  r.vertices[0] = vertex(0, 0, 250, 10, 30, a, 0, 0);
  r.vertices[1] = vertex(640, 0, 10, 250, 30, a, 300 * 16, 0);
  r.vertices[2] = vertex(0, 448, 30, 10, 250, a, 0, 200 * 16);
  out.push_back(r);
  r.vertices[0] = vertex(640, 448, 90, 90, 90, a, 300 * 16, 200 * 16);
  out.push_back(r);
  pixels = 640.0 * 448;
  return out;
}

void runPrimitives(benchmark::State& state, Fixture& f, const std::vector<GSPrimitiveRecord>& prims, double pixels) {
  for (auto _ : state)
    for (const GSPrimitiveRecord& r : prims) f.backend->drawPrimitive(r);
  state.counters["Mpx/s"] = benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void runFrames(benchmark::State& state, Fixture& f, Scene scene) {
  double pixels = 0;
  const auto prims = frame(scene, pixels);
  runPrimitives(state, f, prims, pixels);
}

void BM_Path(benchmark::State& state) {
  const Scene scene = Scene(state.range(0));
  const TrianglePath path = TrianglePath(state.range(1));
  if (path == TrianglePath::Auto && !gs_cpu::eightWideAvailable()) {
    state.SkipWithError("no AVX2");
    return;
  }
  Fixture f;
  gs_cpu::setTrianglePath(path);
  gs_cpu::setSerialDrawing(true);
  runFrames(state, f, scene);
  gs_cpu::setTrianglePath(TrianglePath::Auto);
  gs_cpu::setSerialDrawing(false);
}

// Frames on `lanes` lanes, timed, in runs of kRun; after each run as many
// frames on one lane, so that `over_one_lane` (this lane count's frame time
// over one lane's) comes from the same minutes of a busy host. The first
// frame after a switch is not counted: it wakes the workers that slept.
// With `idle`, every frame comes that long after the previous one.
void interleaveWithOneLane(benchmark::State& state, u32 lanes, std::chrono::microseconds idle,
                           const std::function<void(gs_cpu::RasterWorkerPool&)>& drawFrame) {
  constexpr int kRun = 8;
  gs_cpu::RasterWorkerPool pool(lanes), serial(1);
  auto draw = [&](gs_cpu::RasterWorkerPool& p) {
    if (idle.count() > 0) std::this_thread::sleep_for(idle);
    const auto start = std::chrono::steady_clock::now();
    drawFrame(p);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double lanesTime = 0, oneTime = 0;
  int inRun = 0;
  for (auto _ : state) {
    if (inRun == 0) draw(pool);
    const double t = draw(pool);
    state.SetIterationTime(t);
    lanesTime += t;
    if (++inRun == kRun) {
      draw(serial);
      for (int i = 0; i < kRun; ++i) oneTime += draw(serial);
      inRun = 0;
    }
  }
  if (oneTime > 0) {
    const double oneLaneFrames = double(state.iterations() / kRun * kRun);
    state.counters["over_one_lane"] = (lanesTime / double(state.iterations())) / (oneTime / oneLaneFrames);
  }
}

void runAgainstOneLane(benchmark::State& state, Fixture& f, const std::vector<GSPrimitiveRecord>& prims, double pixels,
                       u32 lanes, std::chrono::microseconds idle = {}) {
  interleaveWithOneLane(state, lanes, idle, [&](gs_cpu::RasterWorkerPool& p) {
    gs_cpu::RasterWorkerPool::setOverride(&p);
    gs_cpu::setSerialDrawing(p.laneCount() == 1);
    for (const GSPrimitiveRecord& r : prims) f.backend->drawPrimitive(r);
  });
  gs_cpu::setSerialDrawing(false);
  gs_cpu::RasterWorkerPool::setOverride(nullptr);
  state.counters["Mpx/s"] = benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Lanes(benchmark::State& state) {
  Fixture f;
  double pixels = 0;
  const auto prims = frame(Scene(state.range(0)), pixels);
  runAgainstOneLane(state, f, prims, pixels, u32(state.range(1)));
}

// The lanes' controls, through the same pool and interleaving: a job of
// the frame's 448 rows that is pure register work (kind 0: eight
// independent multiply chains), or that reads and writes each row's colour
// and depth words of a 640 x 448 frame kept in plain rows, four times
// (kind 1). Either takes one lane about the time of a flat frame. Their
// over_one_lane is what this host gives lanes of such work at that moment
// (cores shared with other guests, clocks, caches), so BM_Lanes' figures
// are read beside them.
void BM_LanesHostControl(benchmark::State& state) {
  constexpr s32 kRows = 448, kRowWords = 640 * 2, kPasses = 4;
  constexpr u64 kStepsPerRow = 270;
  const bool memory = state.range(1) != 0;
  std::vector<u32> frame(memory ? size_t(kRows) * kRowWords : 0);
  auto registers = [](s32 lo, s32 hi) {
    u64 a[8];
    for (u64 k = 0; k < 8; ++k) a[k] = u64(lo) + k;
    for (u64 i = 0; i < u64(hi - lo + 1) * kStepsPerRow; ++i)
      for (u64& v : a) v = v * 6364136223846793005ull + 1442695040888963407ull;
    u64 x = 0;
    for (u64 v : a) x ^= v;
    benchmark::DoNotOptimize(x);
  };
  auto rows = [&](s32 lo, s32 hi) {
    for (int pass = 0; pass < kPasses; ++pass)
      for (s32 y = lo; y <= hi; ++y) {
        u32* row = &frame[size_t(y) * kRowWords];
        for (s32 x = 0; x < kRowWords; ++x) row[x] = row[x] * 3 + 1;
      }
    benchmark::ClobberMemory();
  };
  interleaveWithOneLane(state, u32(state.range(0)), {}, [&](gs_cpu::RasterWorkerPool& p) {
    if (memory) p.parallelFor(0, kRows - 1, rows, u64(640) * kRows);
    else p.parallelFor(0, kRows - 1, registers, u64(640) * kRows);
  });
}

// A flat depth-tested sprite (kind 0) or a flat triangle pair (kind 1)
// covering a square of the given side.
std::vector<GSPrimitiveRecord> squareDraw(int kind, float side) {
  double pixels = 0;
  auto prims = frame(kind == 0 ? SpriteFill : Flat, pixels);
  for (GSPrimitiveRecord& r : prims) {
    for (u32 i = 0; i < r.vertexCount; ++i) {
      r.vertices[i].x = r.vertices[i].x > 0 ? std::min(100 + side, 640.0f) : std::min(100.0f, 640 - side);
      r.vertices[i].y = r.vertices[i].y > 0 ? 40 + side : 40;
    }
  }
  return prims;
}

// Draws near the pool's thresholds, back to back.
void BM_SmallDraw(benchmark::State& state) {
  const float side = float(state.range(1));
  Fixture f;
  runAgainstOneLane(state, f, squareDraw(int(state.range(0)), side), double(side) * side, u32(state.range(2)));
}

// The same draws each coming after the workers have gone to sleep, as the
// first draw of a frame does.
void BM_DrawAfterIdle(benchmark::State& state) {
  const float side = float(state.range(1));
  Fixture f;
  runAgainstOneLane(state, f, squareDraw(int(state.range(0)), side), double(side) * side, u32(state.range(2)),
                    std::chrono::microseconds(2000));
}

void pathArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scene", "path"});
  for (int scene : {Flat, Gouraud, Textured, Blended, SpriteFill, SpriteTextured, SpriteBilinear, SpriteDirect})
    for (int path : {0, 1, 2}) {
      if (scene >= SpriteFill && path == 1) continue;  // sprites: eight-wide or per pixel
      b->Args({scene, path});
    }
}
void laneArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scene", "lanes"});
  for (int scene : {Flat, Gouraud, Textured, Blended, SpriteFill, SpriteTextured, SpriteBilinear, SpriteDirect})
    for (int lanes : {1, 2, 4, 7}) b->Args({scene, lanes});
}

// scene: 0 flat, 1 Gouraud, 2 bilinear textured, 3 alpha blended, 4 sprite
// fill, 5 textured sprite (MODULATE, depth test), 6 bilinear textured
// sprite, 7 textured sprite read directly (512 x 256 texels); path: 0 eight-wide, 1 span, 2 generic (for sprites: 0 eight-wide,
// 2 per pixel).
BENCHMARK(BM_Path)->Apply(pathArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanes)->Apply(laneArgs)->Unit(benchmark::kMillisecond)->UseManualTime();
// kind: 0 registers, 1 memory.
BENCHMARK(BM_LanesHostControl)
    ->ArgNames({"lanes", "kind"})
    ->ArgsProduct({{2, 7}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
// kind: 0 sprite, 1 triangle pair; side in pixels.
BENCHMARK(BM_SmallDraw)
    ->ArgNames({"kind", "side", "lanes"})
    ->ArgsProduct({{0, 1}, {128, 192, 256}, {1, 2, 4, 7}})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_DrawAfterIdle)
    ->ArgNames({"kind", "side", "lanes"})
    ->ArgsProduct({{0, 1}, {128, 256, 400}, {1, 2, 7}})
    ->Iterations(160)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
