// The menu's view of the Vulkan renderer's quality settings: every call
// finds the runtime's backend in the active-runtime record, under its lock,
// so a backend bound again (or gone) is never reached through a stale pointer.
#pragma once

#include "ui/menu/menu_context.h"
#include "runtime/process_globals.h"

class PS2Runtime;
class GSVulkanBackend;

class VulkanRendererQuality final : public menu::RendererQuality {
 public:
  explicit VulkanRendererQuality(PS2Runtime& runtime) : runtime_(runtime) {}
  int renderScale() override;
  int horizontalRenderScale() override;
  void setRenderScale(int scale) override;
  int msaaSamples() override;
  int maxMsaaSamples() override;
  void setMsaa(int samples) override;
  int anisotropy() override;
  int maxAnisotropy() override;
  void setAnisotropy(int level) override;
  std::string texturePackDirectory() override;
  int texturePackImages() override;
  int texturePackHits() override;

 private:
  template <class Read>
  int read(Read read, int fallback);
  template <class Write>
  void write(Write write);
  PS2Runtime& runtime_;
};
