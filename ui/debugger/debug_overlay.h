// The "Runtime Debugger": a Dear ImGui window over the presented frame with
// eleven tabs that copy, every frame, what the selected tab shows from the
// state's owners. It never changes the guest; its only controls that change
// runtime state clear or pause the GS history and the log capture.
//
// Main thread only. main owns one DebugUiState for the whole run and hands
// it to the three hooks (registerDebugUi) before the runtime is initialised.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "iop/iop_core.h"
#include "platform/imgui_sdl.h"
#include "ui/debugger/debug_dump.h"
#include "ui/debugger/sif_debug_view.h"

class PS2Runtime;

namespace debugger {

enum class DebugTab : int {
  Cpu, Threads, Kernel, IopSif, RpcHistory, Pad, FileCd, Gs, DmaIo, Logs, Memory, Count
};
const char* debugTabName(DebugTab tab);

struct DebugUiState {
  bool ready = false;       // the glue is up
  bool visible = true;
  bool showRegisters = true;
  u32 memoryAddress = 0x00100000;
  u32 memoryBytes = 256;

  std::unique_ptr<platform::ImGuiGlue> glue;
  // The IOP side's snapshot for the IOP/SIF tab (registerDebugUi binds the
  // runtime's; unset, the tab shows empty tables).
  std::function<halx::iop::IopDebugSnapshot()> iopSnapshot;
  // The SIF RPC tables' copy for the IOP/SIF and RPC History tabs (bound
  // likewise).
  std::function<SifDebugView()> sifSnapshot;
  // The guest path resolver's copy for the File/CD tab (bound likewise).
  std::function<PathResolverView()> pathResolverSnapshot;
  // The tab the next drawn frame selects (the overlay's test hook).
  DebugTab selectTab = DebugTab::Count;
  // Set: the CPU tab's next frame copies as if its copy button was pressed.
  bool requestRegisterCopy = false;

  // View options, kept for the whole run.
  bool gsCurrentFrameOnly = false, gsDrawsOnly = false;
  bool logAutoScroll = true, logWrap = false, logLatestFirst = false;
  ImGuiTextFilter logFilter;
  bool rpcOnlyCallRpc = false, rpcHideSetup = false, rpcOnlyUnhandled = true;

  u32 dumpCounter = 0;
  DumpResult gsDump, logDump;
};

// The three hooks, with the DebugUiState as their user data.
void setupDebugUiImGui(PS2Runtime* runtime, void* state);
void drawRuntimeDebugger(PS2Runtime* runtime, void* state);
void shutdownDebugUiImGui(PS2Runtime* runtime, void* state);
void registerDebugUi(PS2Runtime& runtime, DebugUiState& state);

// The window and the selected tab's content, inside a begun ImGui frame
// (drawRuntimeDebugger's body; tests call it on a bare context).
void drawDebuggerWindow(PS2Runtime& runtime, DebugUiState& state);

}  // namespace debugger
