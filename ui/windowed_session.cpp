/*
 * Adapts the windowed presenter to the host loop's pass interface by forwarding calls to it. The
 * frame cap and vsync are read from the presenter's settings at each query, so the loop follows
 * changes made while running.
 */
#include "ui/windowed_session.h"

#include "runtime/gs_binding.h"
#include "ui/vulkan_quality.h"
#include "ui/windowed_pass.h"

namespace menu {
namespace {

class WindowedSession final : public HostWindowPass {
 public:
  WindowedSession(PS2Runtime& runtime, ps2_present::SharedFrameComposer* composer)
      : quality_(runtime), presenter_(runtime) {
    // Without a Vulkan renderer both pointers stay null, even if a composer was passed in, so the
    // presenter keeps to its copy path.
    if (!hasVulkanRenderer(runtime)) return;
    presenter_.setRendererQuality(&quality_);
    presenter_.setFrameComposer(composer);
  }
  void pass(platform::HostWindow& window, uint64_t vblankCount) override { presenter_.pass(window, vblankCount); }
  void shutdown() override { presenter_.shutdown(); }
  int fpsCap() const override { return presenter_.settings().present.fpsCap; }
  bool vsync() const override { return presenter_.settings().present.vsync; }
  void openMenuOnce(int tab, bool remapper) override { presenter_.openMenuOnce(tab, remapper); }

 private:
  VulkanRendererQuality quality_;  // outlives the presenter that holds it
  WindowedPresenter presenter_;
};

}  // namespace

std::unique_ptr<HostWindowPass> makeWindowedPass(PS2Runtime& runtime, ps2_present::SharedFrameComposer* composer) {
  return std::make_unique<WindowedSession>(runtime, composer);
}

}  // namespace menu
