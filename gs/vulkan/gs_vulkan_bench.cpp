// CPU cost of the draw road: translating one primitive into a batch (equal
// state extends the last batch; a state change opens a new one), a depth
// scene flushed with and without interpolation guides, and GPU pipeline
// creation with an empty and with a warm driver cache, and frames that
// cycle more textures than the texture cache and its pool hold. GPU times
// of the software driver predict nothing and are not measured.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_impl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// Over `memory` when given.
std::unique_ptr<GSVulkanBackend> softwareDriverBackend(std::vector<u8>* memory = nullptr) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  setenv("VELQUOR_VK_NO_PIPELINE_CACHE", "1", 1);
  auto backend = std::make_unique<GSVulkanBackend>(1, 1);
  if (memory) backend->attachLocalMemory(memory->data(), u32(memory->size()));
  return backend;
}

// Sprites into the frame alone: no depth, no test.
GSDrawState flatSpriteState() {
  GSDrawState st = gs_cpu_test::Scene::baseState();
  st.prim.type = 6;
  st.context.test = gs_cpu_test::testBits(0, 1, 0, 0, 0, 0, 0, 1);
  st.context.zmsk = 1;
  return st;
}

void batchPrimitive(benchmark::State& state) {
  const bool stateChanges = state.range(0) != 0;
  std::vector<u8> memory(GS_LOCAL_MEMORY_BYTES);
  auto backend = softwareDriverBackend(&memory);
  if (!backend->isInitialized()) return state.SkipWithError("no Vulkan device");
  backend->setInterpolationGuide(state.range(1) != 0);
  GSVulkanBackend::Impl& v = backend->impl();
  GSDrawState st = gs_cpu_test::Scene::baseState();
  st.prim.iip = 1;
  GSPrimitiveRecord records[2] = {
      gs_cpu_test::Scene::record(st, {gs_cpu_test::vtx(8, 8, 200), gs_cpu_test::vtx(72, 8), gs_cpu_test::vtx(8, 72)}),
      {}};
  records[1] = records[0];
  records[1].state.prim.fge = 1;  // another shader flag: another batch
  u64 n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.batchPrimitive(records[stateChanges ? n & 1 : 0]));
    if (++n % 4096 == 0) {
      state.PauseTiming();
      v.batches.clear();
      v.vertices.clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A frame drawn and then sampled by the next draw, flushed each time: from
// its render target, or (a texture buffer width the frame does not have)
// read back, decoded and uploaded. Software-driver times include the GPU
// work, so only the ratio of the two means anything.
void drawThenSample(benchmark::State& state) {
  const bool fromTarget = state.range(0) != 0;
  std::vector<u8> memory(GS_LOCAL_MEMORY_BYTES);
  auto backend = softwareDriverBackend(&memory);
  if (!backend->isInitialized()) return state.SkipWithError("no Vulkan device");
  GSDrawState st = flatSpriteState();
  GSPrimitiveRecord into = gs_cpu_test::Scene::record(st, {gs_cpu_test::vtx(0, 0), gs_cpu_test::vtx(64, 64)});
  GSPrimitiveRecord sample = into;
  GSDrawState& t = sample.state;
  t.context.frame.fbp = 256;
  t.prim.tme = t.prim.fst = 1;
  t.context.tex0.tbw = fromTarget ? 4 : 2;
  t.context.tex0.psm = PSMCT32;
  t.context.tex0.tw = t.context.tex0.th = 6;
  t.context.tex0.tfx = 1;
  t.textureWidth = t.textureHeight = 64;
  sample.vertices[1].u = sample.vertices[1].v = 64 * 16;
  u8 shade = 0;
  for (auto _ : state) {
    into.vertices[1].r = ++shade;  // new texels each time
    backend->drawPrimitive(into);
    backend->drawPrimitive(sample);
    backend->flushDraws();
  }
  state.SetItemsProcessed(state.iterations());
}

// A frame cleared, three depth-tested sprites and an overlay, flushed; in
// guide mode the overlay is drawn again into the guide and the depth guide
// drawn. Software-driver times include the GPU work: only the ratio counts.
void guidedScene(benchmark::State& state) {
  std::vector<u8> memory(GS_LOCAL_MEMORY_BYTES);
  auto backend = softwareDriverBackend(&memory);
  if (!backend->isInitialized()) return state.SkipWithError("no Vulkan device");
  backend->setInterpolationGuide(state.range(0) != 0);
  GSVulkanBackend::Impl& v = backend->impl();
  const auto sprite = [](float x0, float x1, u32 ztst, double z) {
    GSDrawState st = gs_cpu_test::Scene::baseState();
    st.prim.type = 6;
    st.context.test = gs_cpu_test::testBits(0, 1, 0, 0, 0, 0, ztst ? 1 : 0, ztst ? ztst : 1);
    return gs_cpu_test::Scene::record(st, {gs_cpu_test::vtx(x0, 0, 0, 0, 0, 0, z), gs_cpu_test::vtx(x1, 256, 90, 90, 90, 128, z)});
  };
  const GSPrimitiveRecord scene[] = {sprite(0, 256, 1, 0), sprite(0, 64, 2, 0x40000000), sprite(64, 128, 2, 0x80000000),
                                     sprite(128, 192, 2, 0xC0000000), sprite(0, 32, 0, 0)};
  for (auto _ : state) {
    for (const GSPrimitiveRecord& r : scene) backend->drawPrimitive(r);
    backend->flushDraws();
    for (auto& [key, target] : v.targets.colour()) updateTargetGuide(v, *target);
    v.ring.submitCommandBuffer(true);
  }
  state.SetItemsProcessed(state.iterations());
}

// A frame drawn, then CPU writes into it as a title updates part of a
// drawn screen (a 64 x 64 upload in the frame's own layout, or one pixel),
// then a draw that reads the frame there, flushed each time. Counts the
// readbacks and the CPU time of the write (with its sync) per iteration.
void drawWriteDraw(benchmark::State& state) {
  const bool pixel = state.range(0) != 0;
  std::vector<u8> memory(GS_LOCAL_MEMORY_BYTES);
  auto backend = softwareDriverBackend(&memory);
  if (!backend->isInitialized()) return state.SkipWithError("no Vulkan device");
  GSDrawState st = flatSpriteState();
  st.context.frame.fbw = 10;
  st.context.scax1 = 639, st.context.scay1 = 447;
  GSPrimitiveRecord screen = gs_cpu_test::Scene::record(st, {gs_cpu_test::vtx(0, 0), gs_cpu_test::vtx(640, 448)});
  GSPrimitiveRecord over = gs_cpu_test::Scene::record(st, {gs_cpu_test::vtx(96, 96), gs_cpu_test::vtx(224, 224)});
  over.state.prim.abe = 1;
  over.state.context.alpha = gs_cpu_test::alphaBits(0, 1, 2, 1, 0x40);  // reads the frame
  GSTransferRegisters upload;
  upload.dbw = 10, upload.dpsm = PSMCT32, upload.dsax = upload.dsay = 128, upload.rrw = upload.rrh = 64, upload.xdir = 0;
  std::vector<u8> texels(64 * 64 * 4, 0x5A);
  u64 readbacks = 0;
  u8 shade = 0;
  u64 writeNanos = 0;
  for (auto _ : state) {
    screen.vertices[1].r = ++shade;
    backend->drawPrimitive(screen);
    backend->flushDraws();
    const RenderTarget& frame = *backend->impl().targets.colour().begin()->second;
    const u64 synced = frame.syncStamp;
    const auto start = std::chrono::steady_clock::now();
    if (pixel) {
      backend->writePixel(PSMCT32, 0, 10, 130, 130, 0x80FF00FFu);
    } else {
      backend->beginTransfer(upload);
      backend->writeImageData(texels.data(), u32(texels.size()));
    }
    writeNanos += u64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    backend->drawPrimitive(over);
    backend->flushDraws();
    readbacks += frame.syncStamp != synced;
  }
  const double n = double(state.iterations());
  state.counters["readbacks"] = double(readbacks) / n;
  state.counters["writeUs"] = double(writeNanos) / n / 1000;
  state.SetItemsProcessed(state.iterations());
}

// One frame: 256 textured sprites, each over its own texture from a cycle
// of 1024 (8 x 8 and 16 x 16 texels), then a flush. Each lap of the cycle
// gives every texture new texels, and the decoder keeps 512 textures, so
// every draw brings a new GPU texture: the cache's entries and its image
// pool turn over all the time. The slowest frame shows a stall that the
// mean hides.
void texturePool(benchmark::State& state) {
  constexpr u32 kCycle = 1024, kPerFrame = 256;
  static_assert(kCycle % kPerFrame == 0);
  std::vector<u8> memory(GS_LOCAL_MEMORY_BYTES);
  auto backend = softwareDriverBackend(&memory);
  if (!backend->isInitialized()) return state.SkipWithError("no Vulkan device");
  const auto size = [](u32 t) { return t % 3 ? 8u : 16u; };
  const auto paint = [&](u32 t, u32 lap) {
    const u32 colour = 0x80000000u | (t + lap * kCycle) * 0x9E3779B1u >> 8;
    for (u32 y = 0; y < size(t); ++y)
      for (u32 x = 0; x < size(t); ++x) gsPixelWriter(PSMCT32)(memory.data(), 4096 + 4 * t, 1, x, y, colour);
  };
  std::vector<GSPrimitiveRecord> sprites;
  for (u32 t = 0; t < kCycle; ++t) {
    const u32 block = 4096 + 4 * t;
    GSDrawState st = flatSpriteState();
    st.prim.tme = st.prim.fst = 1;
    st.context.tex0 = GSTex0Record{};
    st.context.tex0.tbp0 = block;
    st.context.tex0.tbw = 1;
    st.context.tex0.psm = PSMCT32;
    st.context.tex0.tw = st.context.tex0.th = size(t) == 16 ? 4 : 3;
    st.context.tex0.tcc = st.context.tex0.tfx = 1;
    st.textureWidth = st.textureHeight = int(size(t));
    const float x = float(t % 32 * 8), y = float(t / 32 % 32 * 8);
    GSVertex b = gs_cpu_test::vtx(x + 8, y + 8);
    b.u = b.v = 8 * 16;
    sprites.push_back(gs_cpu_test::Scene::record(st, {gs_cpu_test::vtx(x, y), b}));
  }
  u32 next = 0, lap = 0;
  double worst = 0;
  for (auto _ : state) {
    // The frame's textures were decoded last a lap ago: the decoder reads
    // their new texels when they are drawn.
    state.PauseTiming();
    for (u32 k = 0; k < kPerFrame; ++k) paint(next + k, lap);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (u32 k = 0; k < kPerFrame; ++k) backend->drawPrimitive(sprites[next + k]);
    next = (next + kPerFrame) % kCycle;
    lap += next == 0;
    backend->flushDraws();
    worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["worstFrameUs"] = worst;
  state.SetItemsProcessed(state.iterations() * kPerFrame);
}

// Sixteen distinct blend keys per iteration; "warm" first fills the
// driver's cache with them, then builds them again from it.
void pipelineCreation(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  auto backend = softwareDriverBackend();
  if (!backend->isInitialized()) return state.SkipWithError("no Vulkan device");
  GSVulkanBackend::Impl& v = backend->impl();
  std::vector<PipelineKeyState> keys(16);
  for (u32 i = 0; i < 16; ++i) {
    keys[i].colourWriteMask = 1 + (i % 15);
    keys[i].depthTest = i & 1;
  }
  const auto dropAll = [&] {
    for (auto& [key, pipeline] : v.pipelines.pipelineMap()) vkDestroyPipeline(v.gpu.device(), pipeline, nullptr);
    v.pipelines.pipelineMap().clear();
  };
  const auto freshCache = [&] {
    vkDestroyPipelineCache(v.gpu.device(), v.pipelines.pipelineCache(), nullptr);
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    vkCreatePipelineCache(v.gpu.device(), &info, nullptr, &v.pipelines.pipelineCache());
  };
  for (auto _ : state) {
    state.PauseTiming();
    dropAll();
    if (!warm) freshCache();
    state.ResumeTiming();
    for (const PipelineKeyState& key : keys) benchmark::DoNotOptimize(v.pipelines.graphicsPipeline(key));
  }
  dropAll();
  state.SetItemsProcessed(state.iterations() * 16);
}

}  // namespace

BENCHMARK(batchPrimitive)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"stateChanges", "guide"});
BENCHMARK(guidedScene)->Arg(0)->Arg(1)->ArgName("guide")->Unit(benchmark::kMicrosecond);
BENCHMARK(drawThenSample)->Arg(0)->Arg(1)->ArgName("fromTarget")->Unit(benchmark::kMicrosecond);
BENCHMARK(drawWriteDraw)->Arg(0)->Arg(1)->ArgName("pixel")->Unit(benchmark::kMicrosecond);
BENCHMARK(texturePool)->Unit(benchmark::kMicrosecond);
BENCHMARK(pipelineCreation)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
