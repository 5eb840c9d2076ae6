// CPU cost of handing one changed 640 x 448 frame to the presenter, and the
// GPU submissions it takes: the write-back of every target followed by the
// software read (what the copy path did before the GPU display read), the
// GPU display read the copy path uses now, and the composition into an
// exported slot (zero copy), also with the interpolation guide drawn from
// a depth-tested frame (zero copy guided). Scales 1 and 2; the draw of each frame is not
// timed. GPU times of the software driver predict nothing and are not measured.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_impl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using gs_cpu_test::Scene;
using gs_cpu_test::vtx;

enum Mode { kSyncAndSoftwareRead, kGpuDisplayRead, kZeroCopy, kZeroCopyGuided };

// With `depth` it is depth tested and written, so each frame's guide is redrawn.
GSPrimitiveRecord frameSprite(u32 frame, bool depth) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.context.frame.fbw = 10;
  st.context.scax1 = 639;
  st.context.scay1 = 447;
  st.context.test = gs_cpu_test::testBits(0, 1, 0, 0, 0, 0, depth ? 1 : 0, depth ? 2 : 1);
  st.context.zbp = 256;  // past the frame's 140 pages
  const float x = float(frame % 500);
  const double z = frame % 1000 * 1000.0;
  return Scene::record(st, {vtx(x, 100, 0, 0, 0, 0, z), vtx(x + 120, 300, 200, u8(frame), 40, 0x80, z)});
}

void displayOutput(benchmark::State& state) {
  const u32 scale = u32(state.range(0));
  const Mode mode = Mode(state.range(1));
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  setenv("VELQUOR_VK_NO_PIPELINE_CACHE", "1", 1);
  auto owned = std::make_unique<GSVulkanBackend>(scale, 1);
  GSVulkanBackend* backend = owned.get();
  if (!backend->isInitialized()) return state.SkipWithError("no Vulkan device");
  const bool zeroCopy = mode == kZeroCopy || mode == kZeroCopyGuided;
  if (zeroCopy && !backend->isZeroCopyActive()) return state.SkipWithError("no exportable memory");
  backend->setInterpolationGuide(mode == kZeroCopyGuided);
  Scene scene(std::move(owned));
  GSDisplayState shown;
  shown.pmode = 1;
  shown.dispfb1 = u64(10) << 9;
  shown.display1 = u64(639) << 32 | u64(447) << 44;
  scene.draw(frameSprite(0, mode == kZeroCopyGuided));
  GSVulkanBackend::Impl& v = backend->impl();
  const u64 firstSubmit = v.ring.submitCount();
  u32 frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.draw(frameSprite(++frame, mode == kZeroCopyGuided));
    backend->flushDraws();
    state.ResumeTiming();
    if (zeroCopy) {
      VulkanSharedFrame out;
      benchmark::DoNotOptimize(backend->composeDisplayOutput(shown, out));
    } else if (mode == kGpuDisplayRead) {
      benchmark::DoNotOptimize(backend->readDisplayImage(shown));
    } else {
      v.syncToLocalMemory();
      benchmark::DoNotOptimize(v.cpu.readDisplayImage(shown));
    }
  }
  state.counters["submits/frame"] = double(v.ring.submitCount() - firstSubmit) / double(std::max<u32>(frame, 1));
}

BENCHMARK(displayOutput)
    ->ArgNames({"scale", "mode"})
    ->ArgsProduct({{1, 2}, {kSyncAndSoftwareRead, kGpuDisplayRead, kZeroCopy, kZeroCopyGuided}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
