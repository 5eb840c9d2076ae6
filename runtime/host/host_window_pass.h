// One pass of the host loop with a window, as the loop drives it: the
// presenter, the menus and the hotkeys stand above the runtime (ui/) and
// come in through HostServices::windowedPass.
#pragma once

#include <cstdint>

namespace platform {
class HostWindow;
}

class HostWindowPass {
 public:
  virtual ~HostWindowPass() = default;
  // With the window's context current.
  virtual void pass(platform::HostWindow& window, uint64_t vblankCount) = 0;
  // Before the context goes away.
  virtual void shutdown() = 0;
  // The frame cap and VSync the pass's live settings hold (the menu and the
  // shortcut keys change them).
  virtual int fpsCap() const = 0;
  virtual bool vsync() const = 0;
  // The automated run's opening: once, on `tab`, with the remapper page.
  virtual void openMenuOnce(int tab, bool remapper) = 0;
};
