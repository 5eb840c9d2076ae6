// The menu's input step, once per host frame on the main thread, around
// the hotkeys: the remapper's capture first (it takes the whole frame),
// then the hotkeys (toggle, F3, F11, Escape, shortcuts), then, with the
// menu open, keyboard and gamepad navigation and the mouse.
#pragma once

#include <functional>
#include <string>

#include "input/pointer_and_menus.h"
#include "platform/host_media.h"
#include "ui/menu/menu_context.h"
#include "ui/menu/menu_layout.h"

namespace menu {

// Width in logical pixels of text at a size (the overlay font's measure).
using TextMeasure = std::function<float(const std::string&, float)>;

// One frame's menu keys (presses only, none without the focus), the
// gamepad's signals and the mouse in window pixels.
struct MenuInput {
  bool focused = true;
  bool up = false, down = false, left = false, right = false;
  bool confirm = false, erase = false, previousTab = false, nextTab = false;
  pad::MenuNavigation pad;
  float mouseX = -1.0f, mouseY = -1.0f;
  bool mouseActive = false;  // moved or a button went down this frame
  bool leftClick = false, rightClick = false;
};
MenuInput readMenuInput(const platform::HostInputState& in, bool focused, const pad::MenuNavigation& pad);

// The capture step; true when it took the frame (nothing else may run).
bool runRemapCapture(MenuContext& ctx, const MenuInput& in, const platform::HostWindow* window);
// Navigation and mouse with the menu open, after the hotkeys.
void runMenuNavigation(MenuContext& ctx, const MenuInput& in, int windowWidth, int windowHeight,
                       const TextMeasure& measure);

// The mouse on `layout`: hovering selects only in frames with mouse
// activity; a left click on "X" or outside the panel closes the menu.
void runMouse(MenuContext& ctx, const MenuInput& in, const MenuLayout& layout, const TextMeasure& measure);

// The layout of the page the menu shows now.
MenuLayout currentLayout(const MenuContext& ctx, int windowWidth, int windowHeight);

// Selects a tab as keys and clicks do: selection 0; entering States reads
// the slots and picks Load when it can run, else Save.
void selectTab(MenuContext& ctx, int tab);

}  // namespace menu
