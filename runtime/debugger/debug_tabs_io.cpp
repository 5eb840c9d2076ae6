// IOP/SIF, RPC History, File/CD and PAD tabs. The SIF RPC state is not
// reachable from the runtime yet: its tables stay empty until its owner
// publishes a copy.
#include <algorithm>

#include "input/pad_ports.h"
#include "storage/cd/cd_sources.h"
#include "storage/cd/cd_state.h"
#include "storage/mc/mc_store.h"
#include "stubs/module_loading.h"
#include "stubs/sdk_runtime_state.h"
#include "runtime/boot/io_paths.h"
#include "runtime/ps2_runtime.h"
#include "runtime/debugger/debug_format.h"
#include "runtime/debugger/debug_tabs.h"

namespace debugger {
namespace {

// Shows "<empty>" for an unset path, so a blank value cannot be mistaken for a drawing problem.
void drawPathLine(const char* label, const std::string& path) {
  ImGui::Text("%s: %s", label, path.empty() ? "<empty>" : path.c_str());
}

// Joins the metrics as "key=value" pairs, or gives "-" when there are none. Example: a decimal 3
// under "calls" and a hex 31 under "addr" give "calls=3, addr=0x1f".
std::string metricsText(const halx::iop::IopServiceInfo& s) {
  if (s.stats.empty()) return "-";
  std::string out;
  for (const auto& m : s.stats) {
    if (!out.empty()) out += ", ";
    // Large enough for any 64-bit value: 20 decimal digits, or "0x" and 16 hex digits, plus the
    // terminator.
    char value[32];
    std::snprintf(value, sizeof value, m.hex ? "0x%llx" : "%llu", static_cast<unsigned long long>(m.value));
    out += m.key + "=" + value;
  }
  return out;
}

// Draws the rows built by iopServiceRows, then the snapshot's diagnostic notes. The notes sit
// outside the table block, so they appear even when the table is not drawn.
void servicesTable(const halx::iop::IopDebugSnapshot& iop) {
  sectionTitle("halxIOP HLE services");
  // The column count has to agree with the header list and with the five cells in each row from
  // iopServiceRows.
  if (beginTable("iop_hle_services", 5)) {
    headers({"Service", "Active", "SID", "EE server", "Metrics"});
    for (const auto& row : iopServiceRows(iop)) {
      ImGui::TableNextRow();
      // The text goes in as an argument, not as the format, so a '%' in a service name is printed
      // as it stands.
      for (const std::string& text : row) cell("%s", text.c_str());
    }
    // ImGui wants EndTable only after a begin that succeeded, so it stays inside the if.
    ImGui::EndTable();
  }
  for (const std::string& note : iop.diagnostics) dimmed("%s", note.c_str());
}

// Works on a snapshot passed in by the caller and reads no disc state of its own.
void drawCdState(const storage::CdDebugSnapshot& cd) {
  sectionTitle("CDVD / sceCd state");
  // The flag is turned into 1u or 0u to match the %u conversion.
  ImGui::Text("initialized=%u lastError=%d mode=0x%08X streamingLbn=0x%08X endLbn=0x%08X nextPseudoLbn=0x%08X",
              cd.initialized ? 1u : 0u, cd.lastError, cd.mode, cd.streamingLbn, cd.endLbn, cd.nextPseudoLbn);
  ImGui::Text("imageValid=%u imageSize=%llu leafIndexBuilt=%u leafIndex=%zu looseIndex=%zu registeredFiles=%zu",
              cd.imageValid ? 1u : 0u, static_cast<unsigned long long>(cd.imageSize), cd.leafIndexBuilt ? 1u : 0u,
              static_cast<size_t>(cd.leafIndex), static_cast<size_t>(cd.looseIndex), cd.registeredFiles.size());
  drawPathLine("CD resolved root", cd.resolvedRoot.string());
  drawPathLine("CD image path", cd.imagePath.string());
  drawPathLine("CD image size path", cd.imageSizePath.string());
  drawPathLine("CD leaf index root", cd.leafIndexRoot.string());
  // Nothing follows the table, so a begin that fails can simply leave; there is no EndTable owed.
  if (!beginTable("cd_files", 6, 180.0f)) return;
  headers({"Key", "Base LBN", "End LBN", "Sectors", "Bytes", "Host path"});
  for (const auto& f : cd.registeredFiles) {
    // Kept in a local because the cell below both tests it and takes its c_str().
    const std::string host = f.file.hostPath.string();
    ImGui::TableNextRow();
    cell("%s", f.key.c_str());
    cell("0x%08X", f.file.lbn);
    cell("0x%08X", cdFileEndLbn(f.file.lbn, f.file.sectors));
    cell("%u", f.file.sectors);
    cell("%u", f.file.size);
    cell("%s", host.empty() ? "<empty>" : host.c_str());
  }
  ImGui::EndTable();
}

// Draws the summary line, then one table for ports and one for open files. The tables are
// independent: either can be skipped without affecting the other.
void drawCardState(const storage::MemoryCardStatus& mc) {
  sectionTitle("Memory card state");
  ImGui::Text("lastCmd=0x%X lastResult=%d nextFd=%d cvCursor=%d openFiles=%zu", static_cast<unsigned>(mc.lastCmd),
              mc.lastResult, mc.nextFd, mc.cvCursor, mc.openFiles.size());
  if (beginTable("mc_ports", 4)) {
    headers({"Port", "Formatted", "Current dir", "Host root"});
    for (const auto& p : mc.ports) {
      const std::string root = p.hostRoot.string();
      ImGui::TableNextRow();
      cell("%d", p.port);
      cell("%u", p.formatted ? 1u : 0u);
      cell("%s", p.currentDir.c_str());
      cell("%s", root.empty() ? "<empty>" : root.c_str());
    }
    ImGui::EndTable();
  }
  if (beginTable("mc_open_files", 3, 120.0f)) {
    headers({"FD", "Port", "Host path"});
    for (const auto& f : mc.openFiles) {
      ImGui::TableNextRow();
      cell("%d", f.fd);
      cell("%d", f.port);
      // The temporary string lives until the end of the full expression, so the pointer stays
      // valid for the call.
      cell("%s", f.hostPath.string().c_str());
    }
    ImGui::EndTable();
  }
}

}  // namespace

// Makes one row per SID, so a service with SIDs 1 and 2 gives two rows, "0x00000001" and
// "0x00000002", with the same name, state and metrics. Services keep the order they have in the
// snapshot.
std::vector<std::array<std::string, 5>> iopServiceRows(const halx::iop::IopDebugSnapshot& iop) {
  std::vector<std::array<std::string, 5>> rows;
  for (const auto& s : iop.services) {
    const std::string active = s.active ? "yes" : "no";
    // A service without SIDs still gets a row. Its last cell is the number of metrics rather than
    // their text, and the SID loop below then adds nothing.
    if (s.sids.empty()) rows.push_back({s.name, active, "-", "-", std::to_string(s.stats.size())});
    const std::string metrics = metricsText(s);
    // "0x" with eight digits and the terminator needs 11 bytes.
    char sid[16];
    for (u32 id : s.sids) {
      std::snprintf(sid, sizeof sid, "0x%08X", id);
      rows.push_back({s.name, active, sid, "no", metrics});  // no EE-side server list is published yet
    }
  }
  return rows;
}

// Gathers its data first and draws afterwards: the service snapshot comes from an optional
// callback, and the modules are copied out of the registry. A missing callback gives an empty
// snapshot, so the service table has no rows.
void drawIopSifTab(PS2Runtime&, DebugUiState& state) {
  const halx::iop::IopDebugSnapshot iop = state.iopSnapshot ? state.iopSnapshot() : halx::iop::IopDebugSnapshot{};
  std::vector<ps2_stubs::TrackedModule> modules;
  s32 nextId = 0;
  u32 moduleLogs = 0;
  {
    ps2_stubs::SifModuleRegistry& registry = ps2_stubs::sifModuleRegistry();
    // Held just for copying the modules and the two counters, so they agree with one another;
    // sorting and drawing use the copies and do not block other users of the registry.
    std::lock_guard<std::mutex> lock(registry.lock);
    for (const auto& entry : registry.byId) modules.push_back(entry.second);
    nextId = registry.nextId;
    moduleLogs = registry.moduleLogs;
  }
  // Sorting by ID keeps rows in place from frame to frame, whatever order the registry iterates
  // in.
  std::sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Counts entries still marked loaded; the total beside it includes tracked modules that are not.
  const size_t loaded = std::count_if(modules.begin(), modules.end(), [](const auto& m) { return m.loaded; });
  sectionTitle("IOP / SIF modules");
  ImGui::Text("Tracked modules: %zu loaded=%zu nextId=%d moduleLogs=%u", modules.size(), loaded,
              static_cast<int>(nextId), moduleLogs);
  dimmed("This table is fed by SifLoadModule/SifLoadModuleBuffer/SifStopModule tracking.");
  if (beginTable("iop_modules", 5, 180.0f)) {
    headers({"ID", "Loaded", "Refs", "Key", "Path"});
    for (const ps2_stubs::TrackedModule& m : modules) {
      ImGui::TableNextRow();
      cell("%d", static_cast<int>(m.id));
      cell("%s", m.loaded ? "yes" : "no");
      cell("%u", static_cast<u32>(m.refs));
      cell("%s", m.key.c_str());
      cell("%s", m.path.c_str());
    }
    ImGui::EndTable();
  }
  servicesTable(iop);
  sectionTitle("SIF RPC state");
  // The literals are typed for their conversions: size_t{0} for %zu and 0u for %u and %X. Live
  // values put here need matching types.
  ImGui::Text("initialized=%u servers=%zu clients=%zu nextId=%u packetIndex=%u serverIndex=%u activeQueue=0x%08X", 0u,
              size_t{0}, size_t{0}, 0u, 0u, 0u, 0u);
  // Even a table with headers and no rows must be closed with EndTable once it has begun.
  if (beginTable("rpc_servers", 10, 180.0f)) {
    headers({"SID", "Name", "sd*", "func", "buf", "size", "cfunc", "queue", "recv", "rpc#"});
    ImGui::EndTable();
  }
  if (beginTable("rpc_clients", 9, 160.0f)) {
    headers({"client*", "SID", "Name", "Busy", "LastRpc", "cmd", "buf", "cbuf", "server*"});
    ImGui::EndTable();
  }
}

// Draws the event count, the filter boxes and two tables that hold headers alone. The column
// counts, 9 and 20, must change together with their header lists.
void drawRpcHistoryTab(PS2Runtime&, DebugUiState& state) {
  ImGui::Text("RPC events: %zu captured, nextSeq=%llu", size_t{0}, 0ull);
  dimmed("Ring buffer fed by SifInitRpc/SifBindRpc/SifRegisterRpc/SifCallRpc.");
  // ImGui stores no checkbox values itself, so the flags live in DebugUiState, where a choice
  // survives from one frame to the next.
  ImGui::Checkbox("Only CallRpc", &state.rpcOnlyCallRpc);
  ImGui::SameLine();
  ImGui::Checkbox("Hide bind/register/init", &state.rpcHideSetup);
  sectionTitle("IOP/RPC tracer");
  dimmed("Unhandled rows are RPC calls that no HLE service or EE server callback consumed; the runtime used "
         "copy/zero fallback.");
  ImGui::Checkbox("Only unhandled", &state.rpcOnlyUnhandled);
  if (beginTable("iop_rpc_tracer", 9, 220.0f)) {
    headers({"Seq", "SID", "Name", "Rpc#", "PC", "Send", "Recv", "Send[0..15]", "Recv[0..15]"});
    ImGui::EndTable();
  }
  if (beginTable("rpc_history", 20, 360.0f)) {
    headers({"Seq", "Op", "TID", "PC", "RA", "SID", "Name", "Rpc#", "Client", "Server", "Send", "SSize", "Recv",
             "RSize", "ResultPtr", "Mode", "EndFunc", "EndParam", "Sema", "Flags"});
    ImGui::EndTable();
  }
}

// Shows the configured paths, open guest files, disc state and card state, in that order. The path
// record is read again on each call, so a new configuration appears the next time the tab is
// drawn.
void drawFileCdTab(PS2Runtime& runtime) {
  const IoPathSettings& paths = ioPathSettings();
  sectionTitle("Runtime IO paths");
  drawPathLine("ELF", paths.elfPath);
  drawPathLine("ELF dir", paths.elfDirectory);
  drawPathLine("Host root", paths.hostRoot);
  drawPathLine("CD root", paths.cdRoot);
  drawPathLine("CD image", paths.cdImage);
  drawPathLine("MC root", paths.mc0Root);
  // The SDK state is made on first use: a viewer must not be the one to make it.
  std::vector<ps2_stubs::OpenFileInfo> files;
  // Without SDK state the list stays empty, and the tab reports zero descriptors.
  if (runtime.sdkLibraries) files = ps2_stubs::sdkState(&runtime).files.listOpenFiles();
  // Descriptor order keeps the rows steady between frames.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.descriptor < b.descriptor; });
  sectionTitle("FileIO descriptors");
  ImGui::Text("Open VFS descriptors: %zu", files.size());
  if (beginTable("fileio_fds", 3, 90.0f)) {
    headers({"FD", "Device", "Path"});
    for (const ps2_stubs::OpenFileInfo& f : files) {
      ImGui::TableNextRow();
      cell("%d", static_cast<int>(f.descriptor));
      cell("%s", f.device.c_str());
      cell("%s", f.guestPath.c_str());
    }
    ImGui::EndTable();
  }
  // The snapshot is a temporary bound to a const reference, so it lives until drawCdState returns.
  drawCdState(storage::cdDebugSnapshot(storage::cdModuleState()));
  drawCardState(storage::memoryCardStore().getMemoryCardStatus());
}

// Fills one snapshot and draws everything from it, so the override line, the port table and the
// raw bytes below describe the same capture.
void drawPadTab() {
  pad::PadDebugSnapshot s;
  pad::initPadSnapshot(s);
  sectionTitle("PAD global state");
  ImGui::Text("override=%u readLogCount=%d", s.overrideActive, s.readLogCount);
  ImGui::SameLine();
  ImGui::Text("override buttons=0x%04X lx=%u ly=%u rx=%u ry=%u", s.overrideButtons, s.overrideLX, s.overrideLY,
              s.overrideRX, s.overrideRY);
  ImGui::Text("override pressed: %s", padPressedButtons(s.overrideButtons).c_str());
  if (beginTable("pad_ports", 15)) {
    headers({"Port", "Slot", "Open", "Mode", "Pressure", "Req", "DMA", "Read#", "ReadAddr", "Source", "Buttons raw",
             "Pressed", "LX/LY", "RX/RY", "Mask"});
    // The row index serves as the port number, and the slot is shown as a fixed 0.
    for (size_t i = 0; i < s.ports.size(); ++i) {
      const pad::PadDebugPort& p = s.ports[i];
      ImGui::TableNextRow();
      cell("%zu", i);
      cell("0");
      cell("%u", p.open);
      cell("%s", p.analog ? "analog" : "digital");
      cell("%u", p.pressure);
      cell("0x%08X", p.requestState);
      cell("0x%08X", p.dmaAddress);
      cell("%u", p.readCount);
      cell("0x%08X", p.lastReadAddress);
      // The override takes precedence: with both flags set the cell reads "override", and with
      // neither it reads "fallback".
      cell("%s", p.fromOverride ? "override" : p.fromAltSource ? "backend" : "fallback");
      cell("0x%04X", p.sourceButtons);
      cell("%s", padPressedButtons(p.sourceButtons).c_str());
      cell("%u/%u", p.sourceLX, p.sourceLY);
      cell("%u/%u", p.sourceRX, p.sourceRY);
      cell("0x%04X", p.buttonMask);
    }
    ImGui::EndTable();
  }
  sectionTitle("Last scePadRead bytes");
  // A second pass over the ports, because the byte dumps are plain text lines below the table and
  // not cells in it.
  for (size_t i = 0; i < s.ports.size(); ++i) {
    const pad::PadDebugPort& p = s.ports[i];
    ImGui::Text("port=%zu slot=%zu ok=%u data:", i, size_t{0}, p.frameValid);
    ImGui::SameLine();
    // Drawn unformatted, so the text is not parsed as a format string.
    ImGui::TextUnformatted(hexBytesText(p.lastFrame.data(), p.lastFrame.size()).c_str());
  }
  sectionTitle("PS2 active-low button layout");
  // With active-low bits, a raw value of 0xFFFF means that no button is held, and each cleared bit
  // is a pressed one.
  ImGui::TextUnformatted("byte[2:3] raw is active-low: 0 means pressed, 1 means released.");
  ImGui::TextUnformatted("bits: Select,L3,R3,Start,Up,Right,Down,Left,L2,R2,L1,R1,Triangle,Circle,Cross,Square");
}

}  // namespace debugger
