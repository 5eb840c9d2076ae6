// GS and Logs tabs.
#include <algorithm>

#include "runtime/gs_binding.h"
#include "runtime/ps2_runtime.h"
#include "ui/debugger/debug_format.h"
#include "ui/debugger/debug_tabs.h"

namespace debugger {
namespace {

using ull = unsigned long long;

// Works on a copy of the registers that drawGsTab() has read, so the three forms in a row show the
// same value.
void privateRegisters(const GSPrivRegs& r) {
  sectionTitle("GS private registers");
  if (!beginTable("gspriv", 4)) return;
  headers({"Reg", "Hex64", "Dec", "Split"});
  const std::pair<const char*, u64> rows[] = {{"PMODE", r.pmode},       {"SMODE2", r.smode2}, {"DISPFB1", r.dispfb1},
                                              {"DISPLAY1", r.display1}, {"DISPFB2", r.dispfb2},
                                              {"DISPLAY2", r.display2}, {"BGCOLOR", r.bgcolor}, {"CSR", r.csr},
                                              {"IMR", r.imr},           {"BUSDIR", r.busdir}, {"SIGLBLID", r.siglblid}};
  for (const auto& row : rows) {
    ImGui::TableNextRow();
    cell("%s", row.first);
    // u64 may be a different type from unsigned long long on some platforms, so values are cast to
    // match the ll formats. The same holds for the other casts to `ull`.
    cell("0x%016llX", static_cast<ull>(row.second));
    cell("%llu", static_cast<ull>(row.second));
    // The narrowing cast keeps the low word and the shift brings down the high one:
    // 0x0000000100000002 gives lo=0x00000002 hi=0x00000001.
    cell("lo=0x%08X hi=0x%08X", static_cast<u32>(row.second), static_cast<u32>(row.second >> 32));
  }
  ImGui::EndTable();
}

// Prints the snapshot as it stands. Without a GS front end drawGsTab() passes a
// default-constructed one, so the lines are still drawn but describe no real state.
void drawState(const GSDebugSnapshot& s) {
  const GSPrimFields& p = s.prim;
  const GSTransferRegisters& t = s.transfer;
  sectionTitle("GS draw state");
  ImGui::Text("PRIM type=%s iip=%u tme=%u fge=%u abe=%u aa1=%u fst=%u ctxt=%u fix=%u", primTypeName(p.type), p.iip,
              p.tme, p.fge, p.abe, p.aa1, p.fst, p.ctxt, p.fix);
  ImGui::Text("TEXA ta0=0x%02X aem=%u ta1=0x%02X | TEXCLUT cbw=%u cou=%u cov=%u", s.ta0, s.aem, s.ta1, s.texClut.cbw,
              s.texClut.cou, s.texClut.cov);
  ImGui::Text("BITBLT sbp=%u sbw=%u spsm=0x%02X dbp=%u dbw=%u dpsm=0x%02X", t.sbp, t.sbw, t.spsm, t.dbp, t.dbw, t.dpsm);
  ImGui::Text("TRXPOS ss=(%u,%u) ds=(%u,%u) dir=%u | TRXREG %ux%u TRXDIR=%u copied=%u/%u at=(%u,%u)", t.ssax, t.ssay,
              t.dsax, t.dsay, t.dir, t.rrw, t.rrh, s.transferDirection, s.transferDone, s.transferTotal,
              s.transferNextX, s.transferNextY);
  ImGui::Text("Host presentation: has=%u size=%ux%u displayFbp=%u sourceFbp=%u preferred=%u "
              "lastDisplayBaseBytes=0x%08X localToHostPending=%zu",
              s.capturedValid ? 1u : 0u, s.capturedWidth, s.capturedHeight, s.displayFbp, s.sourceFbp,
              s.preferred ? 1u : 0u, s.lastDisplayBaseBytes, static_cast<size_t>(s.localToHostPending));
  // The frame fields are printed whether or not a source is active; has=0 means the active flag is
  // not set.
  ImGui::Text("Preferred source: has=%u frame fbp=%u fbw=%u psm=0x%02X destFbp=%u", s.preferredSource.active ? 1u : 0u,
              s.preferredSource.tbp0, s.preferredSource.tbw, s.preferredSource.psm, s.preferredSource.frameBase);
}

// The label also serves as the ImGui ID of the node, so the two contexts need different labels to
// open and close independently.
void drawGsContextNode(const char* label, const GSDrawContext& c) {
  if (!ImGui::TreeNode(label)) return;
  const GSTex0Record& t = c.tex0;
  // Widened once so that each shifted field below has the type %llu expects.
  const ull test = c.test;
  ImGui::Text("FRAME fbp=%u fbw=%u psm=0x%02X fbmsk=0x%08X", c.frame.fbp, c.frame.fbw, c.frame.psm, c.frame.fbmsk);
  ImGui::Text("ZBUF  zbp=%u psm=0x%02X zmask=%u", c.zbp, c.zpsm, c.zmsk);
  ImGui::Text("SCISSOR x=%u..%u y=%u..%u", c.scax0, c.scax1, c.scay0, c.scay1);
  ImGui::Text("TEX0 tbp0=%u tbw=%u psm=0x%02X tw=%u th=%u tcc=%u tfx=%u cbp=%u cpsm=0x%02X csm=%u csa=%u cld=%u",
              t.tbp0, t.tbw, t.psm, t.tw, t.th, t.tcc, t.tfx, t.cbp, t.cpsm, t.csm, t.csa, t.cld);
  ImGui::Text("XYOFFSET ofx=%u ofy=%u", c.ofx, c.ofy);
  // Fields are cut out from bit 0 upwards. For 0x5080B this gives ATE=1, ATST=5, AREF=0x80,
  // AFAIL=0, DATE=0, DATM=0, ZTE=1 and ZTST=2.
  ImGui::Text("%s: 0x%016llX ATE=%llu ATST=%llu AREF=0x%02llX AFAIL=%llu DATE=%llu DATM=%llu ZTE=%llu ZTST=%llu",
              "TEST", test, test & 1, (test >> 1) & 7, (test >> 4) & 0xFF, (test >> 12) & 3, (test >> 14) & 1,
              (test >> 15) & 1, (test >> 16) & 1, (test >> 17) & 3);
  const std::pair<const char*, u64> raw[] = {{"ALPHA", c.alpha}, {"TEX1", c.tex1}, {"CLAMP", c.clamp}, {"FBA", c.fba}};
  for (const auto& r : raw) ImGui::Text("%s: 0x%016llX", r.first, static_cast<ull>(r.second));
  // Pairs with a TreeNode() that returned true; the early return for a closed node must not reach
  // it.
  ImGui::TreePop();
}

// Fills the 16 columns of the history table from one entry. Some columns have meaning for certain
// kinds only, so each branch must still emit its cells, with "-" as filler, or the later ones
// would slide to the left.
void historyRow(const GSHistoryEntry& e) {
  const ull test = e.test;
  const bool draw = e.kind == GSHistoryKind::DRAW;
  ImGui::TableNextRow();
  cell("%llu", static_cast<ull>(e.sequence));
  cell("%u", e.frameIndex);
  // The column headed "Tick" carries the vblank number.
  cell("%llu", static_cast<ull>(e.vblank));
  cell("%s", historyKindName(static_cast<u32>(e.kind)));
  cell("%s", primTypeName(e.prim.type));
  cell("%u", e.prim.ctxt);
  cell("%u/%u/0x%02X", e.frame.fbp, e.frame.fbw, e.frame.psm);
  cell("%u/0x%02X m=%u", e.zbp, e.zpsm, e.zmsk);
  cell("ATE=%llu ATST=%llu AREF=%02llX AFAIL=%llu ZTE=%llu ZTST=%llu", test & 1, (test >> 1) & 7, (test >> 4) & 0xFF,
       (test >> 12) & 3, (test >> 16) & 1, (test >> 17) & 3);
  cell("0x%016llX", static_cast<ull>(e.alpha));
  // tw and th are base-2 logarithms: tw=8 and th=7 print as 256x128. Masking with 31 keeps the
  // shift below the width of a 32-bit value, beyond which it would be undefined.
  cell("tbp=%u psm=0x%02X %ux%u cbp=%u cpsm=0x%02X", e.tex0.tbp0, e.tex0.psm, 1u << (e.tex0.tw & 31),
       1u << (e.tex0.th & 31), e.tex0.cbp, e.tex0.cpsm);
  // The XY, Z and alpha ranges are shown for draws; other kinds get three fillers, one for each of
  // these columns.
  if (draw) {
    cell("%.1f..%.1f / %.1f..%.1f", e.minX, e.maxX, e.minY, e.maxY);
    cell("%.0f..%.0f", e.minZ, e.maxZ);
    cell("%u..%u", e.minA, e.maxA);
  } else {
    cell("-");
    cell("-");
    cell("-");
  }
  // The GIF/REG/XFER column is chosen by kind. Kinds without a case, DRAW and PRESENT among them,
  // fall to the default and still emit one cell.
  switch (e.kind) {
    case GSHistoryKind::GIF: cell("%s nloop=%u nreg=%u size=%u", gifFlgName(e.flg), e.nloop, e.nreg, e.packetSize); break;
    case GSHistoryKind::REG:
      cell("%s(0x%02X)=0x%016llX", gsRegisterName(e.address), e.address, static_cast<ull>(e.value));
      break;
    case GSHistoryKind::XFER:
      cell("TRXDIR=%u %ux%u pix=%u sbp=%u dbp=%u", e.transfer.xdir, e.transfer.rrw, e.transfer.rrh, e.transferTotal,
           e.transfer.sbp, e.transfer.dbp);
      break;
    default: cell("-");
  }
  if (e.kind == GSHistoryKind::PRESENT)
    cell("%ux%u display=%u source=%u pref=%u", e.width, e.height, e.displayFbp, e.sourceFbp, e.preferred);
  else
    cell("-");
}

// `lastFormat` is used as a printf format and must hold exactly one %s for the path. The path and
// the error are tested separately, so both lines can appear.
void dumpResultLines(const DumpResult& r, const char* lastFormat) {
  if (!r.lastDump.empty()) dimmed(lastFormat, r.lastDump.c_str());
  if (!r.error.empty()) errorText(r.error);
}

}  // namespace

// Gathers registers, snapshot and history into one GsDumpInput, draws from it and hands the same
// object to the dump, so the file is built from the data on screen. The front end may be null: the
// snapshot then stays at its defaults, the history is empty, and the clear and pause controls have
// no effect.
void drawGsTab(PS2Runtime& runtime, DebugUiState& state) {
  GSFrontEnd* gs = boundGsFrontEnd(runtime);
  GsDumpInput in;
  in.priv = readGsPrivRegs(runtime.gsPrivilegedRegisters());
  if (gs) in.snapshot = gs->debugSnapshot();
  privateRegisters(in.priv);
  drawState(in.snapshot);
  drawGsContextNode("Context 0", in.snapshot.contexts[0]);
  drawGsContextNode("Context 1", in.snapshot.contexts[1]);

  sectionTitle("GS history");
  bool paused = gs && gs->isHistoryPaused();
  if (gs) in.history = gs->copyHistory();
  // The back of the copied history is taken as the newest entry, and its frame is what "Current
  // frame only" compares against; an empty history gives 0.
  in.latestFrame = in.history.empty() ? 0 : in.history.back().frameIndex;
  ImGui::Text("Ring entries: %zu / 512%s", in.history.size(), paused ? " (paused)" : "");
  ImGui::SameLine();
  // The button is evaluated before `gs`, so it is drawn even without a front end.
  if (ImGui::Button("Clear GS history") && gs) {
    gs->clearHistory();
    // The local copy was taken before the click, so it is emptied as well; otherwise the table and
    // a dump in this frame would still use the old entries.
    in.history.clear();
    in.latestFrame = 0;
  }
  ImGui::SameLine();
  // The checkbox flips the local flag and the front end is told just on a change. The note further
  // down therefore follows the new setting in the same frame.
  if (ImGui::Checkbox("Pause capture", &paused) && gs) gs->setHistoryPaused(paused);
  ImGui::SameLine();
  if (ImGui::Button("Dump GS TXT")) {
    in.currentFrameOnly = state.gsCurrentFrameOnly;
    in.drawsOnly = state.gsDrawsOnly;
    // Kept in the state so that the path or error stays visible on later frames, until the next
    // dump replaces it.
    state.gsDump = dumpGsHistory(state.dumpCounter, in);
    // A dump that returned no path leaves the clipboard as it was.
    if (!state.gsDump.lastDump.empty()) ImGui::SetClipboardText(state.gsDump.lastDump.c_str());
  }
  if (paused) {
    ImGui::SameLine();
    dimmed("history capture stopped");
  }
  ImGui::Checkbox("Current frame only", &state.gsCurrentFrameOnly);
  ImGui::SameLine();
  ImGui::Checkbox("Draws only", &state.gsDrawsOnly);
  dumpResultLines(state.gsDump, "Last dump copied to clipboard: %s");

  // Adds scrolling in both directions to the row backgrounds, borders and resizable columns, since
  // 16 columns and a long history outgrow the fixed height of 260.
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_Resizable |
                                ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
  // Leaving here is fine because the table is the last thing drawn; anything added below it would
  // be skipped whenever the table is clipped.
  if (!ImGui::BeginTable("gs_history", 16, flags, ImVec2(0.0f, 260.0f))) return;
  headers({"Seq", "Frame", "Tick", "Kind", "Prim", "Ctx", "FBP/PSM", "ZBP/PSM", "TEST", "ALPHA", "TEX0", "XY", "Z",
           "A", "GIF/REG/XFER", "Present"});
  // Walks backwards to put the newest entry on top. The filters are applied here, so the entry
  // count above covers hidden entries too.
  for (auto it = in.history.rbegin(); it != in.history.rend(); ++it)
    if (gsHistoryShown(*it, state.gsCurrentFrameOnly, state.gsDrawsOnly, in.latestFrame)) historyRow(*it);
  ImGui::EndTable();
}

std::string visibleLogText(const std::vector<platform::RuntimeLogEntry>& entries, const ImGuiTextFilter& filter,
                           bool latestFirst) {
  std::string out;
  auto add = [&](const platform::RuntimeLogEntry& e) {
    // Passing both ends of the string lets the filter work from the known length rather than
    // search for a terminator.
    if (!filter.PassFilter(e.text.c_str(), e.text.c_str() + e.text.size())) return;
    out += std::to_string(e.seq) + '\t' + e.text;
    // Adds the newline just where it is missing: entry 7 with text "abc" or "abc\n" becomes
    // "7<TAB>abc" and a single line end either way. An empty text must be tested first because
    // back() needs at least one character.
    if (e.text.empty() || e.text.back() != '\n') out += '\n';
  };
  if (latestFirst)
    std::for_each(entries.rbegin(), entries.rend(), add);
  else
    std::for_each(entries.begin(), entries.end(), add);
  return out;
}

void drawLogsTab(DebugUiState& state) {
  platform::RuntimeLog& log = platform::RuntimeLog::instance();
  bool paused = log.capturePaused();
  // This is a private copy: the filter, copy, dump and table below all work on it, and entries
  // logged in the meantime show up on the next draw.
  std::vector<platform::RuntimeLogEntry> entries = log.snapshot();
  sectionTitle("Runtime log ring buffer");
  ImGui::Text("Entries: %zu / %zu%s", entries.size(), platform::RuntimeLog::kCapacity, paused ? " (paused)" : "");
  dimmed("Captures RUNTIME_LOG(...) calls. Direct std::cerr/std::cout writes are still console-only unless routed "
         "through RUNTIME_LOG.");
  dimmed("Aggressive call trace file: %s", runtimeLogFilePath().c_str());
  if (ImGui::Button("Clear logs")) {
    log.clear();
    // The copy has to be cleared along with the log, or this frame would still show and copy the
    // old entries.
    entries.clear();
  }
  ImGui::SameLine();
  if (ImGui::Checkbox("Pause capture", &paused)) log.setCapturePaused(paused);
  ImGui::SameLine();
  ImGui::Checkbox("Auto-scroll", &state.logAutoScroll);
  ImGui::SameLine();
  ImGui::Checkbox("Wrap", &state.logWrap);
  ImGui::SameLine();
  ImGui::Checkbox("Latest first", &state.logLatestFirst);
  // Drawn before the buttons and the table, so an edited filter applies to all three in the same
  // frame.
  state.logFilter.Draw("Filter", 260.0f);
  ImGui::SameLine();
  if (ImGui::Button("Copy visible"))
    ImGui::SetClipboardText(visibleLogText(entries, state.logFilter, state.logLatestFirst).c_str());
  ImGui::SameLine();
  if (ImGui::Button("Dump logs TXT")) {
    // The dump gets the filter but not the latest-first choice, unlike "Copy visible".
    state.logDump = dumpRuntimeLog(state.dumpCounter, entries, state.logFilter);
    if (!state.logDump.lastDump.empty()) ImGui::SetClipboardText(state.logDump.lastDump.c_str());
  }
  dumpResultLines(state.logDump, "Last dump: %s");
  ImGui::Separator();

  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_Resizable |
                                ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("runtime_logs", 2, flags, ImVec2(0.0f, 430.0f))) return;
  ImGui::TableSetupColumn("Seq", ImGuiTableColumnFlags_WidthFixed, 80.0f);
  ImGui::TableSetupColumn("Text", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  // Uses the same filter test as visibleLogText(), which keeps the copied text in step with the
  // rows on screen.
  auto row = [&](const platform::RuntimeLogEntry& e) {
    if (!state.logFilter.PassFilter(e.text.c_str(), e.text.c_str() + e.text.size())) return;
    ImGui::TableNextRow();
    cell("%llu", static_cast<ull>(e.seq));
    ImGui::TableNextColumn();
    // Log text can contain percent signs, so it is never used as a format: the wrapped form passes
    // it through %s and the other prints it raw.
    if (state.logWrap)
      ImGui::TextWrapped("%s", e.text.c_str());
    else
      ImGui::TextUnformatted(e.text.c_str(), e.text.c_str() + e.text.size());
  };
  if (state.logLatestFirst)
    std::for_each(entries.rbegin(), entries.rend(), row);
  else
    std::for_each(entries.begin(), entries.end(), row);
  // Follows the tail just when the view is already within 4 pixels of the bottom. With a maximum
  // of 1000, a position of 996 sticks and 900 is left where the user put it. It is off for
  // latest-first, where new rows arrive at the top. It must run before EndTable(), while the
  // table's own scrolling region is current.
  if (state.logAutoScroll && !state.logLatestFirst && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 4.0f)
    ImGui::SetScrollHereY(1.0f);
  ImGui::EndTable();
}

}  // namespace debugger
