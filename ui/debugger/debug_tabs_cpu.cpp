// CPU, Threads, Kernel, DMA/IO and Memory tabs.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/guest_pointers.h"
#include "runtime/ps2_runtime.h"
#include "ui/debugger/debug_format.h"
#include "ui/debugger/debug_tabs.h"

namespace debugger {
namespace {

// Status value that chosenRow() passes over in its second search. A thread with this status is
// shown just when it is the current one, or when it comes first and no thread has another status.
constexpr u32 kDormant = 5;
// Start bit (bit 8) of a DMA channel's CHCR; peekDmaIoRegister() masks it out of the value shown.
constexpr u32 kChannelStart = 0x100;

struct IoRegister {
  const char* name;
  u32 address;
};
// Rows of the DMA/IO tab in display order, with guest IO addresses. The CHCR entries end in 00,
// and peekDmaIoRegister() relies on that to recognise them.
constexpr IoRegister kIoRegisters[] = {
    {"D_STAT", 0x1000E010},     {"VIF0_STAT", 0x10003800}, {"VIF0_FBRST", 0x10003810}, {"VIF0_ERR", 0x10003830},
    {"VIF1_STAT", 0x10003C00},  {"VIF1_FBRST", 0x10003C10}, {"VIF1_ERR", 0x10003C30},  {"VIF0_CHCR", 0x10008000},
    {"VIF0_MADR", 0x10008010},  {"VIF0_QWC", 0x10008020},  {"VIF0_TADR", 0x10008030}, {"VIF1_CHCR", 0x10009000},
    {"VIF1_MADR", 0x10009010},  {"VIF1_QWC", 0x10009020},  {"VIF1_TADR", 0x10009030}, {"GIF_CHCR", 0x1000A000},
    {"GIF_MADR", 0x1000A010},   {"GIF_QWC", 0x1000A020},   {"GIF_TADR", 0x1000A030},  {"IPU_FROM_CHCR", 0x1000B000},
    {"IPU_TO_CHCR", 0x1000B400},
};

// With no kernel this returns a default-constructed snapshot, so the tabs need no separate path
// for that case. Each tab calls it once per draw, which makes all its rows come from the same
// snapshot.
EeDebugSnapshot takeSnapshot(PS2Runtime& runtime) {
  EeDebugSnapshot s;
  if (EeScheduler* k = runtime.kernel()) k->debugSnapshot(s);
  return s;
}

// The row whose registers the CPU tab shows when the executor is in the
// scheduler: the running thread, else the first one not dormant, else the first.
const EeThreadRow* chosenRow(const EeDebugSnapshot& s) {
  // The returned pointer aims into the snapshot's own vector, so it is valid only as long as that
  // snapshot lives and its thread list is not changed.
  if (s.threads.empty()) return nullptr;
  for (const EeThreadRow& r : s.threads)
    if (r.id == s.currentThreadId) return &r;
  for (const EeThreadRow& r : s.threads)
    if (r.status != kDormant) return &r;
  return &s.threads.front();
}

// Splits each 128-bit register into 32-bit words, with w[0] the lowest. A low half of
// 0x0000000180000000 shows as 0x80000000 under Lo32 and 0x00000001 under Hi32[1].
void registerTable(const EeThreadRegisters& k) {
  if (beginTable("gpr", 4)) {
    headers({"Reg", "Lo32", "Hi32[1]", "Hi64[2:3]"});
    for (int i = 0; i < 32; ++i) {
      const GuestReg128& r = k.gpr[i];
      ImGui::TableNextRow();
      cell("r%d", i);
      cell("0x%08X", r.w[0]);
      cell("0x%08X", r.w[1]);
      // Word 3 goes before word 2 so that the upper 64 bits read as one number, highest digits
      // first.
      cell("0x%08X_%08X", r.w[3], r.w[2]);
    }
    // Dear ImGui wants EndTable() just for a table that was really begun, so it stays inside the
    // branch.
    ImGui::EndTable();
  }
  sectionTitle("COP0");
  ImGui::Text("Status=0x%08X Cause=0x%08X EPC=0x%08X Count=0x%08X Compare=0x%08X BadVAddr=0x%08X", k.status, k.cause,
              k.epc, k.count, k.compare, k.badVAddr);
}

}  // namespace

std::string registerLine(u32 pc, u32 ra, u32 sp, u32 gp) {
  // The full line takes 55 characters: four fields of 13 and three spaces. With the terminator
  // that is 56, which fits in the 80 bytes.
  char text[80];
  std::snprintf(text, sizeof text, "pc=0x%08X ra=0x%08X sp=0x%08X gp=0x%08X", pc, ra, sp, gp);
  return text;
}

// A row wins over the live context. With neither, the result is a default-constructed register
// set, so the caller may pass a null `live`.
EeThreadRegisters shownRegisterTable(const CpuRegisters& shown, const R5900Context* live) {
  if (shown.row) return shown.row->registers;
  return live ? threadRegisters(*live) : EeThreadRegisters{};
}

CpuRegisters chooseCpuRegisters(const EeDebugSnapshot& s, bool inGuest, const CpuRegisters& published) {
  // While guest code runs the row is forced to null, even if the snapshot names a current thread,
  // so the published values are used. Otherwise `row` borrows from `s`, and the caller must keep
  // that snapshot alive.
  const EeThreadRow* row = inGuest ? nullptr : chosenRow(s);
  return row ? CpuRegisters{row->pc, row->ra, row->sp, row->gp, row} : CpuRegisters{published.pc, published.ra,
                                                                                  published.sp, published.gp};
}

u32 peekDmaIoRegister(const PS2Runtime& runtime, u32 address) {
  const u32 value = runtime.loadRegisterWord(address);
  // Tells a CHCR by its range and a zero low byte: 0x1000A000 (GIF_CHCR) matches, while 0x1000A010
  // (GIF_MADR) does not. A CHCR word of 0x00000185 is then returned as 0x00000085.
  const bool channelControl = address >= 0x10008000 && address <= 0x1000EFFF && (address & 0xFF) == 0;
  return channelControl ? value & ~kChannelStart : value;
}

void drawCpuTab(PS2Runtime& runtime, DebugUiState& state) {
  EeScheduler* kernel = runtime.kernel();
  const bool inGuest = kernel && kernel->isRunningGuestCode();
  // Kept as a named local because `row` below points into it until the end of the function.
  const EeDebugSnapshot s = takeSnapshot(runtime);
  const GuestRegisterMirror& g = runtime.lastGuest();
  // The four published registers are fetched by separate loads, so they need not belong to the
  // same guest instruction.
  const CpuRegisters shown = chooseCpuRegisters(s, inGuest, {g.pc.load(), g.ra.load(), g.sp.load(), g.gp.load()});
  // Binds by position: a field added to or moved within CpuRegisters has to be matched here.
  const auto [pc, ra, sp, gp, row] = shown;

  ImGui::Text("Runtime: %s", runtime.isStopRequested() ? "stop requested" : "running");
  ImGui::Text("EE executor: %s", inGuest ? "guest" : "scheduler");
  if (row) {
    ImGui::SameLine();
    dimmed("(thread %d: %s/%s)", static_cast<int>(row->id), threadStatusName(row->status), waitKindName(row->waitKind));
  }
  ImGui::Separator();
  ImGui::TextUnformatted(labelledWord("PC", pc).c_str());
  ImGui::SameLine(220);
  ImGui::TextUnformatted(labelledWord("RA", ra).c_str());
  ImGui::TextUnformatted(labelledWord("SP", sp).c_str());
  ImGui::SameLine(220);
  ImGui::TextUnformatted(labelledWord("GP", gp).c_str());
  // The button stands first in the condition so that it is drawn even when a copy was requested
  // from elsewhere; the other way round, || would skip it for that frame.
  if (ImGui::Button("Copy PC/RA/SP/GP") || state.requestRegisterCopy)
    ImGui::SetClipboardText(registerLine(pc, ra, sp, gp).c_str());
  // Cleared on each draw, so one request leads to one copy.
  state.requestRegisterCopy = false;
  dimmed("full context snapshot is best-effort while guest is running");
  if (state.showRegisters) registerTable(shownRegisterTable(shown, kernel ? kernel->liveGuestContext() : nullptr));
}

void drawThreadsTab(PS2Runtime& runtime) {
  const EeDebugSnapshot s = takeSnapshot(runtime);
  ImGui::Text("Threads: %zu running=%d", s.threads.size(), static_cast<int>(s.currentThreadId));
  ImGui::Text("EE cycle: %llu  slice end: %llu  next event: %llu", static_cast<unsigned long long>(s.eeCycle),
              static_cast<unsigned long long>(s.sliceEnd), static_cast<unsigned long long>(s.nextEventCycle));
  if (!beginTable("threads", 15, 320.0f)) return;
  // Names, cells and the column count given to beginTable() must agree in number and order. "Ctx
  // GP" is the thread's current gp, "GP" the one stored as createGp, and "Inv" shows frameCount.
  headers({"ID", "Status", "Wait", "WaitId", "PC", "RA", "SP", "Ctx GP", "Entry", "Stack", "GP", "Prio", "Wake",
           "Susp", "Inv"});
  for (const EeThreadRow& r : s.threads) {
    ImGui::TableNextRow();
    cell("%d", static_cast<int>(r.id));
    cell("%s", threadStatusName(r.status));
    cell("%s", waitKindName(r.waitKind));
    cell("%d", static_cast<int>(r.waitId));
    cell("0x%08X", r.pc);
    cell("0x%08X", r.ra);
    cell("0x%08X", r.sp);
    cell("0x%08X", r.gp);
    cell("0x%08X", r.entry);
    cell("0x%08X/%u", r.stack, r.stackSize);
    cell("0x%08X", r.createGp);
    cell("%d/%d", static_cast<int>(r.currentPriority), static_cast<int>(r.initPriority));
    cell("%u", r.wakeupCount);
    cell("%d", static_cast<int>(r.suspendCount));
    cell("%u", r.frameCount);
  }
  ImGui::EndTable();
}

void drawKernelTab(PS2Runtime& runtime) {
  const EeDebugSnapshot s = takeSnapshot(runtime);
  sectionTitle("Semaphores");
  if (beginTable("semas", 7)) {
    headers({"ID", "Count", "Max", "Init", "Waiters", "Attr", "Deleted"});
    for (const EeSemaRow& r : s.semaphores) {
      ImGui::TableNextRow();
      cell("%d", static_cast<int>(r.id));
      cell("%d", static_cast<int>(r.count));
      cell("%d", static_cast<int>(r.maxCount));
      // Init, Attr and Deleted are fixed text here, not values from the row; they hold the columns
      // in place.
      cell("-");
      cell("%u", r.waiters);
      cell("-");
      cell("0");
    }
    ImGui::EndTable();
  }
  sectionTitle("Event flags");
  if (beginTable("evf", 6)) {
    headers({"ID", "Bits", "Init", "Waiters", "Attr", "Deleted"});
    for (const EeEventFlagRow& r : s.eventFlags) {
      ImGui::TableNextRow();
      cell("%d", static_cast<int>(r.id));
      cell("0x%08X", r.bits);
      cell("0x%08X", r.initBits);
      cell("%u", r.waiters);
      cell("0x%08X", r.attr);
      cell("0");
    }
    ImGui::EndTable();
  }
}

void drawDmaIoTab(PS2Runtime& runtime) {
  sectionTitle("DMA/VIF/GIF IO registers");
  if (!beginTable("ioregs", 3)) return;
  headers({"Name", "Addr", "Value"});
  for (const IoRegister& r : kIoRegisters) {
    ImGui::TableNextRow();
    cell("%s", r.name);
    cell("0x%08X", r.address);
    cell("0x%08X", peekDmaIoRegister(runtime, r.address));
  }
  ImGui::EndTable();
}

void drawMemoryTab(PS2Runtime& runtime, DebugUiState& state) {
  ImGui::InputScalar("Address", ImGuiDataType_U32, &state.memoryAddress, nullptr, nullptr, "%08X",
                     ImGuiInputTextFlags_CharsHexadecimal);
  ImGui::InputScalar("Bytes", ImGuiDataType_U32, &state.memoryBytes, nullptr, nullptr, "%u");
  // Clamped after the input field and before the hex view, so a huge typed count is cut down in
  // the same frame, before any lines are built.
  state.memoryBytes = clampHexViewBytes(state.memoryBytes);
  ImGui::SameLine();
  // These three buttons take the published executor registers, which can differ from the CPU tab's
  // when that tab shows a thread's row.
  if (ImGui::Button("PC")) state.memoryAddress = runtime.lastGuest().pc.load();
  ImGui::SameLine();
  if (ImGui::Button("SP")) state.memoryAddress = runtime.lastGuest().sp.load();
  ImGui::SameLine();
  if (ImGui::Button("GP")) state.memoryAddress = runtime.lastGuest().gp.load();
  ImGui::Separator();
  drawHexView(runtime.rdram(), state.memoryAddress, state.memoryBytes);
}

// Rebuilds the text on each draw, one string per line, and passes `bytes` on as it is;
// drawMemoryTab() limits the count beforehand.
void drawHexView(u8* rdram, u32 address, u32 bytes) {
  for (const std::string& line : hexViewLines(rdram, address, bytes)) ImGui::TextUnformatted(line.c_str());
}

}  // namespace debugger
