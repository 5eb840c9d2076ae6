/*
 * Runs the debugger window from three host hooks and sends each frame to the selected tab's
 * drawer. registerDebugUi binds the data sources and passes one DebugUiState to the hooks as a
 * void pointer. Set-up opens the glue and raises ready; drawing tests ready and the F1 toggle
 * before it starts an ImGui frame; shutdown drops the glue and clears ready. The helpers at the
 * end give tabs a common look for tables and text.
 */
#include "ui/debugger/debug_overlay.h"
#include "ui/debugger/debug_sources.h"

#include <cstdarg>

#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "ui/debugger/debug_tabs.h"

namespace debugger {
namespace {

// SDL's scancode of F1 (the window reports keys by scancode).
constexpr int kScancodeF1 = 58;

constexpr const char* kTabNames[] = {"CPU", "Threads", "Kernel", "IOP/SIF", "RPC History", "PAD",
                                     "File/CD", "GS", "DMA/IO", "Logs", "Memory"};
// Names are looked up by enum value, so they must follow DebugTab's order; this check catches a
// wrong count but not two swapped names.
static_assert(std::size(kTabNames) == static_cast<size_t>(DebugTab::Count));

DebugUiState& stateOf(void* state) { return *static_cast<DebugUiState*>(state); }

void drawTab(PS2Runtime& runtime, DebugUiState& state, DebugTab tab) {
  switch (tab) {
    case DebugTab::Cpu: drawCpuTab(runtime, state); break;
    case DebugTab::Threads: drawThreadsTab(runtime); break;
    case DebugTab::Kernel: drawKernelTab(runtime); break;
    case DebugTab::IopSif: drawIopSifTab(runtime, state); break;
    case DebugTab::RpcHistory: drawRpcHistoryTab(runtime, state); break;
    case DebugTab::Pad: drawPadTab(); break;
    case DebugTab::FileCd: drawFileCdTab(runtime, state); break;
    case DebugTab::Gs: drawGsTab(runtime, state); break;
    case DebugTab::DmaIo: drawDmaIoTab(runtime); break;
    case DebugTab::Logs: drawLogsTab(state); break;
    case DebugTab::Memory: drawMemoryTab(runtime, state); break;
    case DebugTab::Count: break;
  }
}

}  // namespace

const char* debugTabName(DebugTab tab) {
  // A negative value becomes a huge size_t, so one comparison covers both ends of the range.
  const auto i = static_cast<size_t>(tab);
  return i < std::size(kTabNames) ? kTabNames[i] : "?";
}

void setupDebugUiImGui(PS2Runtime* runtime, void* state) {
  DebugUiState& s = stateOf(state);
  if (s.ready || !runtime->host().window) return;
  s.glue = platform::openImGuiGlue(*runtime->host().window);
  s.ready = s.glue != nullptr;
}

void drawRuntimeDebugger(PS2Runtime* runtime, void* state) {
  DebugUiState& s = stateOf(state);
  if (!s.ready) return;
  // The key is tested before visibility, otherwise a hidden window could not be brought back.
  if (runtime->host().window && runtime->host().window->inputState().scancodePressed[kScancodeF1]) s.visible = !s.visible;
  if (!s.visible) return;
  s.glue->newFrame();
  drawDebuggerWindow(*runtime, s);
  s.glue->render();
}

void shutdownDebugUiImGui(PS2Runtime*, void* state) {
  DebugUiState& s = stateOf(state);
  if (!s.ready) return;
  s.glue.reset();
  s.ready = false;
}

void registerDebugUi(PS2Runtime& runtime, DebugUiState& state) {
  bindDebugSources(runtime, state);
  runtime.setDebugUiHooks(setupDebugUiImGui, drawRuntimeDebugger, shutdownDebugUiImGui, &state);
}

void drawDebuggerWindow(PS2Runtime& runtime, DebugUiState& s) {
  ImGui::SetNextWindowSize(ImVec2(780, 620), ImGuiCond_FirstUseEver);
  // Begin returns false for a collapsed window yet still needs End, while the menu bar, tab bar
  // and tab items are ended only after their begin returned true. The close button clears
  // s.visible, and F1 sets it again.
  if (ImGui::Begin("Runtime Debugger", &s.visible, ImGuiWindowFlags_MenuBar)) {
    if (ImGui::BeginMenuBar()) {
      ImGui::MenuItem("Registers", nullptr, &s.showRegisters);
      ImGui::EndMenuBar();
    }
    if (ImGui::BeginTabBar("debug-tabs")) {
      for (int i = 0; i < static_cast<int>(DebugTab::Count); ++i) {
        const auto tab = static_cast<DebugTab>(i);
        const ImGuiTabItemFlags flags = s.selectTab == tab ? ImGuiTabItemFlags_SetSelected : 0;
        if (ImGui::BeginTabItem(kTabNames[i], nullptr, flags)) {
          drawTab(runtime, s, tab);
          ImGui::EndTabItem();
        }
      }
      // The request is dropped once the tab bar has seen it; kept, it would force the same tab
      // every frame and defeat the user's clicks.
      s.selectTab = DebugTab::Count;
      ImGui::EndTabBar();
    }
  }
  ImGui::End();
}

// --- shared helpers ------------------------------------------------------------------

bool beginTable(const char* id, int columns, float height) {
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_Resizable |
                                (height > 0.0f ? ImGuiTableFlags_ScrollY : 0);
  // EndTable may be called only when this returns true.
  return ImGui::BeginTable(id, columns, flags, ImVec2(0.0f, height));
}

void headers(std::initializer_list<const char*> names) {
  for (const char* n : names) ImGui::TableSetupColumn(n);
  ImGui::TableHeadersRow();
}

void cell(const char* format, ...) {
  // Moving past the last column starts a new row, so callers need not begin rows themselves.
  ImGui::TableNextColumn();
  va_list args;
  va_start(args, format);
  ImGui::TextV(format, args);
  va_end(args);
}

void sectionTitle(const char* text) {
  ImGui::Spacing();
  ImGui::TextUnformatted(text);
  ImGui::Separator();
}

void dimmed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ImGui::TextColoredV(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), format, args);
  va_end(args);
}

void errorText(const std::string& text) {
  // The message goes in as an argument, so a percent sign in it is not read as a conversion.
  ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "Dump failed: %s", text.c_str());
}

}  // namespace debugger
