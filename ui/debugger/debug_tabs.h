// The tab bodies of the debugger window and the helpers they share. Internal
// to ui/.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kernel/ee_types.h"

#include "ui/debugger/debug_overlay.h"

namespace debugger {

void drawCpuTab(PS2Runtime& runtime, DebugUiState& state);
void drawThreadsTab(PS2Runtime& runtime);
void drawKernelTab(PS2Runtime& runtime);
void drawDmaIoTab(PS2Runtime& runtime);
void drawMemoryTab(PS2Runtime& runtime, DebugUiState& state);
void drawHexView(u8* rdram, u32 address, u32 bytes);
void drawIopSifTab(PS2Runtime& runtime, DebugUiState& state);
void drawRpcHistoryTab(PS2Runtime& runtime, DebugUiState& state);
void drawFileCdTab(PS2Runtime& runtime, DebugUiState& state);
void drawPadTab();
void drawGsTab(PS2Runtime& runtime, DebugUiState& state);
void drawLogsTab(DebugUiState& state);

// The rows of the IOP/SIF tab's service table: one per listed SID, or one
// with "-" and the metric count for a service listing none.
std::vector<std::array<std::string, 5>> iopServiceRows(const halx::iop::IopDebugSnapshot& iop,
                                                       const SifDebugView& sif);
// What "Copy visible" copies: the entries passing `filter` in display order,
// each "seq<TAB>text" ending in one newline.
std::string visibleLogText(const std::vector<platform::RuntimeLogEntry>& entries, const ImGuiTextFilter& filter,
                           bool latestFirst);
// What the CPU tab shows: the published executor registers while guest code
// runs or when there are no threads, else a thread's (the running one, the
// first not dormant, the first), with that thread as `row`.
struct CpuRegisters {
  u32 pc = 0, ra = 0, sp = 0, gp = 0;
  const EeThreadRow* row = nullptr;
};
CpuRegisters chooseCpuRegisters(const EeDebugSnapshot& snapshot, bool inGuest, const CpuRegisters& published);
// The register table under the header: the shown thread's saved context, or
// (executor in guest code) a copy of the live one taken at once.
EeThreadRegisters shownRegisterTable(const CpuRegisters& shown, const R5900Context* live);
// The text the CPU tab's copy button puts on the clipboard.
std::string registerLine(u32 pc, u32 ra, u32 sp, u32 gp);
// A DMA/IO register's value as the guest would read it, without the read's
// side effects (a channel's CHCR reads idle but keeps its start bit).
u32 peekDmaIoRegister(const PS2Runtime& runtime, u32 address);

// Table helpers: every table has row backgrounds, borders and resizable columns.
bool beginTable(const char* id, int columns, float height = 0.0f);
void headers(std::initializer_list<const char*> names);
void cell(const char* format, ...) IM_FMTARGS(1);
void sectionTitle(const char* text);
void dimmed(const char* format, ...) IM_FMTARGS(1);
void errorText(const std::string& text);

}  // namespace debugger
