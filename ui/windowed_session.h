// The windowed pass as the host loop takes it (HostServices::windowedPass):
// the presenter with the menus and hotkeys, and the renderer's quality rows
// it shows while a Vulkan backend is bound.
#pragma once

#include <memory>

#include "runtime/host/host_window_pass.h"

class PS2Runtime;
namespace ps2_present {
class SharedFrameComposer;
}

namespace menu {

std::unique_ptr<HostWindowPass> makeWindowedPass(PS2Runtime& runtime, ps2_present::SharedFrameComposer* composer);

}  // namespace menu
