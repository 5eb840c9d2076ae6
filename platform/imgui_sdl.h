// Dear ImGui on the runtime's SDL window: input from the window's event tap
// (so events pushed into SDL's queue count), the clipboard through SDL, and
// drawing with ImGui's OpenGL 3 renderer. SDL stays loaded at run time.
#pragma once

#include <memory>

#include "platform/host_media.h"

namespace platform {

class ImGuiGlue {
 public:
  virtual ~ImGuiGlue() = default;
  // Feeds the input gathered since the last frame and begins an ImGui frame.
  virtual void newFrame() = 0;
  // Ends the frame and draws it over the back buffer.
  virtual void render() = 0;
};

// Creates the ImGui context (dark style) and both backends on `window`,
// which must be an SDL window with a current GL context. Null when the
// renderer cannot start; no context is left behind then. The context is
// destroyed with the glue.
std::unique_ptr<ImGuiGlue> openImGuiGlue(HostWindow& window);

}  // namespace platform
