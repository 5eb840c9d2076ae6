#include "runtime/dispatch/title_modules.h"

bool overlayAllowsWidescreen(std::string_view name) {
  return !(name.empty() || name == "demo.prg" || name == "toppage.prg" || name == "desktop.prg");
}

const TitleModuleBounds* findTitleOverlay(std::string_view name) {
  for (const TitleModuleBounds& module : kTitleOverlays) {
    if (name == module.name) return &module;
  }
  return nullptr;
}
