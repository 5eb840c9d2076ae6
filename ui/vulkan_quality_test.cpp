// The menu's renderer rows over a real Vulkan backend on the software
// driver: steps reach the backend and the record, the display aspect
// reaches it through the core's hooks, and a record naming another runtime
// (or none) leaves the backend alone; frame interpolation switches the
// backend's depth guide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "gs/vulkan/gs_vulkan_backend.h"
#include "gs/vulkan/gs_vulkan_impl.h"
#include "runtime/gs_binding.h"
#include "runtime/host_services.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_draw.h"
#include "ui/menu/menu_test_support.h"
#include "ui/vulkan_quality.h"

// The Vulkan driver keeps allocations past exit; they are not ours to report.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace menu {
namespace {

class MenuRendererRows : public testing::MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    setVar("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
    backend = std::make_unique<GSVulkanBackend>(2, 1);
    if (!backend->isInitialized()) GTEST_SKIP() << "no software Vulkan driver";
    bind(&rt);
    quality = &vulkanQuality;
  }
  void TearDown() override {
    bind(nullptr);
    backend.reset();
    MenuFixture::TearDown();
  }
  void bind(PS2Runtime* runtime) {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    activeRuntimeRecord = runtime ? ActiveRuntimeRecord{runtime, backend.get(), backend->renderScale(),
                                                        backend->msaaSamples(), &vulkanRendererHooks()}
                                  : ActiveRuntimeRecord{};
  }
  ActiveRuntimeRecord record() {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    return activeRuntimeRecord;
  }
  std::unique_ptr<GSVulkanBackend> backend;
  VulkanRendererQuality vulkanQuality{rt};
};

TEST_F(MenuRendererRows, MenuStepsReachTheBackendAndTheRecord) {
  MenuContext c = ctx();
  EXPECT_EQ(describeSettingRow(c, kItemInternalScale).value, "2x (1024x1024)");
  adjustSetting(c, kItemInternalScale, 1);
  EXPECT_EQ(backend->renderScale(), 3u);
  EXPECT_EQ(record().renderScale, 3u);
  EXPECT_EQ(noticeText(), "GPU Scale: 3x (1536x1536) (Saved)");

  ASSERT_GE(backend->maxMsaaSamples(), 4u);
  adjustSetting(c, kItemMsaa, 1);  // the software driver has 4 samples but not 2: 2 is stepped past
  const u32 samples = backend->msaaSamples();
  EXPECT_GT(samples, 1u);
  EXPECT_EQ(record().msaaSamples, samples);
  EXPECT_EQ(noticeText(), "MSAA: " + std::to_string(samples) + "x (Saved)");

  const u32 maxAniso = backend->maxAnisotropy();
  vulkanQuality.setAnisotropy(16);
  EXPECT_EQ(backend->anisotropy(), maxAniso >= 16 ? 16u : maxAniso);
  adjustSetting(c, kItemAnisotropy, 1);  // the last level wraps to off
  EXPECT_EQ(backend->anisotropy(), 1u);
  EXPECT_EQ(describeSettingRow(c, kItemMipmaps).value, "On (Trilinear)");
  const std::string info = "Vulkan 3x " + std::to_string(samples) + "xMSAA 1xAF | CPU Present";
  EXPECT_EQ(menuInfoLine(c, FrameFacts{}).rfind(info, 0), 0u);
}

TEST_F(MenuRendererRows, WideAspectWidensTheHorizontalScale) {
  MenuContext c = ctx();
  rt.options().aspectMode = 1;  // 16:10 on to 16:9
  adjustSetting(c, kItemAspect, 1);
  EXPECT_EQ(rt.options().aspectMode, 2u);
  EXPECT_EQ(backend->renderScale(), 2u);
  EXPECT_EQ(backend->horizontalRenderScale(), 3u);
  EXPECT_EQ(describeSettingRow(c, kItemInternalScale).value, "2x (1536x1024)");
  rt.options().aspectMode = 0;
  rt.pushDisplayAspect();
  EXPECT_EQ(backend->horizontalRenderScale(), 2u);
}

TEST_F(MenuRendererRows, FrameInterpolationSwitchesTheDepthGuide) {
  MenuContext c = ctx();
  settings.present.interpMode = 0;
  for (const bool guide : {true, true, false}) {  // 60, Auto, Off
    adjustSetting(c, kItemFrameInterp, 1);
    EXPECT_EQ(backend->impl().display.outputs().guideMode, guide) << noticeText();
  }
}

TEST_F(MenuRendererRows, BindingTurnsTheGuideOnForFrameInterpolationWithAWindow) {
  struct Case {
    const char* interpolation;
    const char* headless;
    bool guide;
  } cases[] = {{"auto", "0", true}, {"60", "1", false}, {"off", "0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.interpolation << ", headless " << c.headless);
    setVar("VELQUOR_FRAME_INTERP", c.interpolation);
    setVar("VELQUOR_HEADLESS", c.headless);
    PS2Runtime bound;
    ASSERT_EQ(bindVulkanGs(bound, false), GsVulkanBind::Bound);
    EXPECT_EQ(static_cast<GSVulkanBackend*>(record().vulkanBackend)->impl().display.outputs().guideMode, c.guide);
    EXPECT_EQ(bound.options().interpolationGuide, c.guide ? 1 : 0);
  }
}

// The test driver is a CPU implementation: asked for, it is bound (and says
// so with its settings under verbose logs); chosen automatically, it is not.
TEST_F(MenuRendererRows, BindingSaysTheChoiceInOneLine) {
  setVar("VELQUOR_VERBOSE_LOGS", "1");
  setVar("VELQUOR_HEADLESS", "1");
  struct Case {
    bool automatic;
    GsVulkanBind result;
    const char* line;
  } cases[] = {{false, GsVulkanBind::Bound, "[gs] Vulkan backend enabled: llvmpipe"},
               {true, GsVulkanBind::DeclinedCpuDevice, "[gs] --gs auto: llvmpipe"}};
  for (const Case& c : cases) {
    PS2Runtime bound;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bindVulkanGs(bound, c.automatic), c.result);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(c.automatic ? "using the software GS rasterizer" : ", MSAA "), std::string::npos) << said;
  }
}

TEST_F(MenuRendererRows, AnotherRuntimesRecordLeavesTheBackendAlone) {
  PS2Runtime other;
  for (PS2Runtime* named : {&other, static_cast<PS2Runtime*>(nullptr)}) {
    SCOPED_TRACE(named ? "another runtime" : "no runtime");
    bind(named);
    EXPECT_FALSE(hasVulkanRenderer(rt));
    vulkanQuality.setRenderScale(4);
    vulkanQuality.setMsaa(4);
    rt.options().aspectMode = 2;
    rt.pushDisplayAspect();
    EXPECT_EQ(backend->renderScale(), 2u);
    EXPECT_EQ(backend->msaaSamples(), 1u);
    EXPECT_EQ(backend->horizontalRenderScale(), 2u);
    EXPECT_EQ(vulkanQuality.renderScale(), 1);  // what a row shows without a backend
  }
  bind(&rt);
  EXPECT_TRUE(hasVulkanRenderer(rt));
}

}  // namespace
}  // namespace menu
