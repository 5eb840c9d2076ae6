// File/CD and PAD tabs.
#include <algorithm>

#include "input/pad_ports.h"
#include "storage/cd/cd_sources.h"
#include "storage/cd/cd_state.h"
#include "storage/mc/mc_store.h"
#include "stubs/sdk_runtime_state.h"
#include "runtime/boot/io_paths.h"
#include "runtime/ps2_runtime.h"
#include "ui/debugger/debug_format.h"
#include "ui/debugger/debug_tabs.h"

namespace debugger {
namespace {

// An unset path is spelled out as "<empty>", so it can't be mistaken for a line that failed to
// print.
void drawPathLine(const char* label, const std::string& path) {
  ImGui::Text("%s: %s", label, path.empty() ? "<empty>" : path.c_str());
}

// Draws one snapshot passed in by drawFileCdTab(): state lines, then paths, then the registered
// files. The table comes last, so returning early when it is clipped loses nothing else.
void drawCdState(const storage::CdDebugSnapshot& cd) {
  sectionTitle("CDVD / sceCd state");
  ImGui::Text("initialized=%u lastError=%d mode=0x%08X streamingLbn=0x%08X endLbn=0x%08X nextPseudoLbn=0x%08X",
              cd.initialized ? 1u : 0u, cd.lastError, cd.mode, cd.streamingLbn, cd.endLbn, cd.nextPseudoLbn);
  // Flags are turned into 1u or 0u and sizes are cast, because printf-style arguments must match
  // their format exactly.
  ImGui::Text("imageValid=%u imageSize=%llu leafIndexBuilt=%u leafIndex=%zu looseIndex=%zu registeredFiles=%zu",
              cd.imageValid ? 1u : 0u, static_cast<unsigned long long>(cd.imageSize), cd.leafIndexBuilt ? 1u : 0u,
              static_cast<size_t>(cd.leafIndex), static_cast<size_t>(cd.looseIndex), cd.registeredFiles.size());
  drawPathLine("CD resolved root", cd.resolvedRoot.string());
  drawPathLine("CD image path", cd.imagePath.string());
  drawPathLine("CD image size path", cd.imageSizePath.string());
  drawPathLine("CD leaf index root", cd.leafIndexRoot.string());
  if (!beginTable("cd_files", 6, 180.0f)) return;
  headers({"Key", "Base LBN", "End LBN", "Sectors", "Bytes", "Host path"});
  for (const auto& f : cd.registeredFiles) {
    // string() returns a new object, so it is kept in a local whose c_str() stays valid for both
    // the test and the cell.
    const std::string host = f.file.hostPath.string();
    ImGui::TableNextRow();
    cell("%s", f.key.c_str());
    cell("0x%08X", f.file.lbn);
    // The end sector is worked out from the start and the sector count; it is not a stored field.
    cell("0x%08X", cdFileEndLbn(f.file.lbn, f.file.sectors));
    cell("%u", f.file.sectors);
    cell("%u", f.file.size);
    cell("%s", host.empty() ? "<empty>" : host.c_str());
  }
  ImGui::EndTable();
}

// Each table has its own branch instead of an early return, so the open files are still drawn when
// the port table is clipped.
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
      // The temporary string lives until the end of the full statement, which is long enough for
      // cell() to format it.
      cell("%s", f.hostPath.string().c_str());
    }
    ImGui::EndTable();
  }
}

}  // namespace

void drawFileCdTab(PS2Runtime& runtime, DebugUiState& state) {
  const IoPathSettings& paths = ioPathSettings();
  sectionTitle("Runtime IO paths");
  drawPathLine("ELF", paths.elfPath);
  drawPathLine("ELF dir", paths.elfDirectory);
  drawPathLine("Host root", paths.hostRoot);
  drawPathLine("CD root", paths.cdRoot);
  drawPathLine("CD image", paths.cdImage);
  drawPathLine("MC root", paths.mc0Root);
  // The snapshot callback is optional, and calling an empty std::function would throw. Without
  // one, a default-constructed view is shown.
  const PathResolverView resolver = state.pathResolverSnapshot ? state.pathResolverSnapshot() : PathResolverView{};
  sectionTitle("PS2 path resolver");
  ImGui::TextUnformatted(pathResolverLine(resolver).c_str());
  drawPathLine("host base", resolver.hostBase);
  drawPathLine("cdrom base", resolver.cdromBase);
  drawPathLine("host cwd", resolver.hostCwd);
  drawPathLine("cdrom cwd", resolver.cdromCwd);
  // The SDK state is made on first use: a viewer must not be the one to make it.
  std::vector<ps2_stubs::OpenFileInfo> files;
  if (runtime.sdkLibraries()) files = ps2_stubs::sdkState(&runtime).files.listOpenFiles();
  // Sorting the local list puts the rows in descriptor order, whatever order the list arrived in.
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
  // The CD and card snapshots are temporaries bound to const references. They last for the call,
  // and neither helper keeps a pointer into them.
  drawCdState(storage::cdDebugSnapshot(storage::cdModuleState()));
  drawCardState(storage::memoryCardStore().getMemoryCardStatus());
}

// Needs no runtime, as everything comes from the pad module. One snapshot is filled up front and
// serves both loops below, so the port table and the frame bytes belong together.
void drawPadTab() {
  pad::PadDebugSnapshot s;
  pad::initPadSnapshot(s);
  sectionTitle("PAD global state");
  ImGui::Text("override=%u readLogCount=%d", s.overrideActive, s.readLogCount);
  ImGui::SameLine();
  // The override values are printed even while override=0, so they may be values that are not in
  // effect.
  ImGui::Text("override buttons=0x%04X lx=%u ly=%u rx=%u ry=%u", s.overrideButtons, s.overrideLX, s.overrideLY,
              s.overrideRX, s.overrideRY);
  ImGui::Text("override pressed: %s", padPressedButtons(s.overrideButtons).c_str());
  if (beginTable("pad_ports", 15)) {
    headers({"Port", "Slot", "Open", "Mode", "Pressure", "Req", "DMA", "Read#", "ReadAddr", "Source", "Buttons raw",
             "Pressed", "LX/LY", "RX/RY", "Mask"});
    // The index doubles as the port number, and the slot is written as a constant 0. Each row has
    // to emit 15 cells in the order of the headers.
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
      // The override flag is tested first and hides the alternative source if both are set;
      // "fallback" means neither flag is set.
      cell("%s", p.fromOverride ? "override" : p.fromAltSource ? "backend" : "fallback");
      cell("0x%04X", p.sourceButtons);
      // Decodes the same word as the raw cell before it, so the two columns can be checked against
      // each other.
      cell("%s", padPressedButtons(p.sourceButtons).c_str());
      cell("%u/%u", p.sourceLX, p.sourceLY);
      cell("%u/%u", p.sourceRX, p.sourceRY);
      cell("0x%04X", p.buttonMask);
    }
    ImGui::EndTable();
  }
  sectionTitle("Last scePadRead bytes");
  // Runs outside the table branch, so the bytes are still listed when the table is clipped.
  for (size_t i = 0; i < s.ports.size(); ++i) {
    const pad::PadDebugPort& p = s.ports[i];
    // %zu needs a size_t, and a plain 0 would pass an int. ok=0 marks a frame not flagged as
    // valid, though its bytes are printed all the same.
    ImGui::Text("port=%zu slot=%zu ok=%u data:", i, size_t{0}, p.frameValid);
    ImGui::SameLine();
    // Prints the whole stored frame, whatever part of it the last read made use of.
    ImGui::TextUnformatted(hexBytesText(p.lastFrame.data(), p.lastFrame.size()).c_str());
  }
  sectionTitle("PS2 active-low button layout");
  ImGui::TextUnformatted("byte[2:3] raw is active-low: 0 means pressed, 1 means released.");
  // The names run from bit 0 upwards. A word of 0xFFFF means nothing is pressed, and 0xFFF7 has
  // only bit 3 clear, which is Start.
  ImGui::TextUnformatted("bits: Select,L3,R3,Start,Up,Right,Down,Left,L2,R2,L1,R1,Triangle,Circle,Cross,Square");
}

}  // namespace debugger
