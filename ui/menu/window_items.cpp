/*
 * Steps the window through the listed sizes and switches it between windowed and borderless. Both
 * paths keep windowSizeText as the size to return to when borderless ends, so it is stored before
 * the switch. An entry that covers the monitor counts as fullscreen. Each path ends by refreshing
 * the display and saving the settings.
 */
#include "ui/menu/menu_actions.h"

#include <algorithm>

#include "config/text_parse.h"
#include "config/window_sizes.h"
#include "runtime/ps2_runtime.h"

namespace menu {
namespace {

using Rect = platform::HostWindow::Rect;

bool ready(const MenuContext& ctx) { return ctx.window && ctx.window->isReady(); }

// One shorter side is enough: 1920x800 is smaller than a 1920x1080 monitor. A monitor of 0x0,
// meaning unknown, makes this false for any real size, so callers test for that separately.
bool smallerThanMonitor(int w, int h, const Rect& m) { return w < m.width || h < m.height; }

// Centred on the monitor, its top at least 28 below the monitor's top.
void centre(platform::HostWindow& window, int w, int h, const Rect& m) {
  // On a 1920x1080 monitor at 0,0, a 1280x720 window lands at 320,180. One 1040 high would get 20
  // from the halving and is moved down to 28.
  window.setPosition(m.x + std::max(0, (m.width - w) / 2), m.y + std::max(28, (m.height - h) / 2));
}

void setBorderless(MenuContext& ctx, bool on) {
  ctx.window->setBorderless(on);
  ctx.window->setSwapInterval(ctx.settings.present.vsync);
  ctx.settings.borderless = on;
}

// The entry equal to the window's size, else the one closest in area
// (the first on ties).
size_t currentEntry(const std::vector<app::WindowSizeEntry>& list, int w, int h) {
  size_t best = 0;
  long long bestDistance = -1;
  for (size_t k = 0; k < list.size(); ++k) {
    if (list[k].width == w && list[k].height == h) return k;
    // Areas are compared in 64 bits. A 1300x700 window differs from 1280x720 by 11600 and from
    // 1366x768 by 139088, so the first is chosen.
    const long long d = std::llabs(static_cast<long long>(list[k].width) * list[k].height -
                                   static_cast<long long>(w) * h);
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

}  // namespace

Rect currentMonitor(const MenuContext& ctx) {
  Rect m;
  if (!ready(ctx) || !ctx.window->displayBounds(m)) return Rect{};
  return m;
}

void stepResolution(MenuContext& ctx, int dir) {
  if (!ready(ctx)) return;
  platform::HostWindow& window = *ctx.window;
  const Rect monitor = currentMonitor(ctx);
  const std::vector<app::WindowSizeEntry> list = app::listWindowSizes(monitor.width, monitor.height);
  if (list.empty()) return;
  const int count = static_cast<int>(list.size());
  const int index = static_cast<int>(currentEntry(list, window.width(), window.height()));
  // Wraps at both ends, as % can give a negative result: with 5 entries, index 0 and dir -1 give
  // 4, and index 4 and dir 1 give 0.
  const app::WindowSizeEntry entry = list[((count + index + dir) % count + count) % count];
  HostDisplaySettings& s = ctx.settings;
  const bool known = monitor.width > 0 && monitor.height > 0;
  const bool fullscreen = known && !smallerThanMonitor(entry.width, entry.height, monitor);
  if (!fullscreen) {
    if (s.borderless) setBorderless(ctx, false);
    window.setSize(entry.width, entry.height);
    if (known) centre(window, entry.width, entry.height, monitor);
    s.windowSizeText = app::formatWindowSize(entry.width, entry.height);
  } else {
    if (!s.borderless) {
      const int w = window.width(), h = window.height();
      // Remember the window's size before it goes borderless, but only a plausible one that is
      // below the monitor in both directions.
      if (w >= 640 && h >= 480 && w < monitor.width && h < monitor.height)
        s.windowSizeText = app::formatWindowSize(w, h);
      setBorderless(ctx, true);
    }
    if (s.windowSizeText.empty()) s.windowSizeText = app::formatWindowSize(entry.width, entry.height);
  }
  if (ctx.runtime.options().aspectMode == 4 && entry.height > 0) {
    // The aspect is held between 4:3 and 32:9: 1280x1024 gives 1.25 and is raised to 1.3333, while
    // 2560x1080 stays at about 2.37.
    ctx.runtime.options().monitorAspect =
        std::clamp(static_cast<float>(entry.width) / static_cast<float>(entry.height), 1.3333334f, 3.5555556f);
    ctx.runtime.pushDisplayAspect();
  }
  ctx.effects.displayRefresh();
  persistAndNotify(ctx, "Resolution: " + app::windowSizeLabel(entry.width, entry.height, entry.native) +
                            (fullscreen ? " [Fullscreen]" : ""));
}

void toggleDisplayMode(MenuContext& ctx) {
  HostDisplaySettings& s = ctx.settings;
  const bool isReady = ready(ctx);
  const Rect monitor = currentMonitor(ctx);
  // Must run before the switch below, after which the window no longer has its windowed size.
  if (isReady && !s.borderless) {
    const int w = ctx.window->width(), h = ctx.window->height();
    if (w >= 640 && w <= 7680 && h >= 480 && h <= 4320 &&
        (monitor.width <= 0 || smallerThanMonitor(w, h, monitor)))
      s.windowSizeText = app::formatWindowSize(w, h);
  }
  if (isReady) {
    setBorderless(ctx, !s.borderless);
  } else {
    // Without a usable window only the setting flips, and it is still saved below.
    s.borderless = !s.borderless;
  }
  int w = 0, h = 0;
  // borderless already holds the new value here, so this restores the remembered size on the way
  // back to windowed.
  if (isReady && !s.borderless && app::parseWindowSizeText(s.windowSizeText, w, h) &&
      (monitor.width <= 0 || smallerThanMonitor(w, h, monitor))) {
    ctx.window->setSize(w, h);
    if (monitor.width > 0 && monitor.height > 0) centre(*ctx.window, w, h, monitor);
  }
  ctx.effects.displayRefresh();
  persistAndNotify(ctx, std::string("Display: ") + (s.borderless ? "Borderless Fullscreen" : "Windowed"));
}

}  // namespace menu
