// IOP/SIF and RPC History tabs.
#include <algorithm>
#include <cstdio>

#include "ui/debugger/debug_format.h"
#include "ui/debugger/debug_tabs.h"
#include "runtime/ps2_runtime.h"
#include "stubs/module_loading.h"

namespace debugger {
namespace {

using halx::iop::IopDebugSnapshot;

// Joins the metrics as "key=value" with ", " between them, each in hex or decimal as its own flag
// says. A decimal `a` of 3 and a hex `b` of 31 give "a=3, b=0x1f"; a service without metrics gives
// "-".
std::string metricsText(const halx::iop::IopServiceInfo& s) {
  if (s.stats.empty()) return "-";
  std::string out;
  for (const auto& m : s.stats) {
    if (!out.empty()) out += ", ";
    // The longest 64-bit value takes 20 decimal digits, or 18 characters as hex with its prefix,
    // so 32 bytes leave room for the terminator.
    char value[32];
    std::snprintf(value, sizeof value, m.hex ? "0x%llx" : "%llu", static_cast<unsigned long long>(m.value));
    out += m.key + "=" + value;
  }
  return out;
}

// The first active service listing `sid`, or an empty name.
const char* serviceName(const IopDebugSnapshot& iop, u32 sid) {
  // The returned pointer belongs to a string inside `iop`, so it must not be kept beyond that
  // snapshot. The callers use it for a single cell.
  for (const auto& s : iop.services)
    if (s.active && std::find(s.sids.begin(), s.sids.end(), sid) != s.sids.end()) return s.name.c_str();
  return "";
}

// Asks whether the EE side has registered a server for the SID. It feeds the "EE server" column
// and is independent of any HLE service with the same SID.
bool hasServer(const SifDebugView& sif, u32 sid) {
  return std::any_of(sif.servers.begin(), sif.servers.end(), [sid](const auto& s) { return s.sid == sid; });
}

// Copies what it needs from the shared module registry under its lock, then sorts, counts and
// draws from the copy. The lock is therefore not held during any ImGui work, and other users of
// the registry wait just for the copy.
void trackedModules() {
  std::vector<ps2_stubs::TrackedModule> modules;
  s32 nextId = 0;
  u32 moduleLogs = 0;
  {
    ps2_stubs::SifModuleRegistry& registry = ps2_stubs::sifModuleRegistry();
    // The list and both counters are read under one lock, so they describe the same moment. The
    // inner scope ends the lock before the sort.
    std::lock_guard<std::mutex> lock(registry.lock);
    for (const auto& entry : registry.byId) modules.push_back(entry.second);
    nextId = registry.nextId;
    moduleLogs = registry.moduleLogs;
  }
  std::sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Entries can be present with `loaded` false, so the number loaded may be smaller than the
  // number tracked.
  const size_t loaded = std::count_if(modules.begin(), modules.end(), [](const auto& m) { return m.loaded; });
  sectionTitle("IOP / SIF modules");
  ImGui::Text("Tracked modules: %zu loaded=%zu nextId=%d moduleLogs=%u", modules.size(), loaded,
              static_cast<int>(nextId), moduleLogs);
  dimmed("This table is fed by SifLoadModule/SifLoadModuleBuffer/SifStopModule tracking.");
  if (!beginTable("iop_modules", 5, 180.0f)) return;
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

// Takes the list by value so that sorting by SID leaves the caller's view in its own order.
void rpcServers(u8* rdram, const IopDebugSnapshot& iop, std::vector<SifServerView> servers) {
  std::sort(servers.begin(), servers.end(), [](const auto& a, const auto& b) { return a.sid < b.sid; });
  if (!beginTable("rpc_servers", 10, 180.0f)) return;
  headers({"SID", "Name", "sd*", "func", "buf", "size", "cfunc", "queue", "recv", "rpc#"});
  for (const SifServerView& s : servers) {
    // The SID and the record address come from the snapshot, but the remaining columns are read
    // from guest memory at draw time. The two can disagree if the guest has changed the record
    // since.
    const GuestServerRecord r = readGuestServerRecord(rdram, s.record);
    ImGui::TableNextRow();
    cell("0x%08X", s.sid);
    cell("%s", serviceName(iop, s.sid));
    cell("0x%08X", s.record);
    cell("0x%08X", r.func);
    cell("0x%08X", r.buff);
    cell("%d", static_cast<int>(r.size));
    cell("0x%08X", r.cfunc);
    cell("0x%08X", r.queue);
    cell("0x%08X/%d", r.recvBuffer, static_cast<int>(r.recvSize));
    cell("%d", static_cast<int>(r.rpcNumber));
  }
  ImGui::EndTable();
}

// Same scheme as rpcServers(), sorted by the client's guest address. SID, Busy and LastRpc come
// from the snapshot, while cmd, buf, cbuf and server* are read from the guest record at draw time.
void rpcClients(u8* rdram, const IopDebugSnapshot& iop, std::vector<SifClientView> clients) {
  std::sort(clients.begin(), clients.end(), [](const auto& a, const auto& b) { return a.record < b.record; });
  if (!beginTable("rpc_clients", 9, 160.0f)) return;
  headers({"client*", "SID", "Name", "Busy", "LastRpc", "cmd", "buf", "cbuf", "server*"});
  for (const SifClientView& c : clients) {
    const GuestClientRecord r = readGuestClientRecord(rdram, c.record);
    ImGui::TableNextRow();
    cell("0x%08X", c.record);
    cell("0x%08X", c.sid);
    cell("%s", serviceName(iop, c.sid));
    cell("%u", c.busy);
    cell("0x%08X", c.lastRpc);
    cell("0x%08X", r.command);
    cell("0x%08X", r.buff);
    cell("0x%08X", r.cbuff);
    cell("0x%08X", r.server);
  }
  ImGui::EndTable();
}

// Emits the nine tracer columns for one call. Sizes are those of the call, while the hex columns
// show just the first captured bytes.
void tracerRow(const IopDebugSnapshot& iop, const RpcEventView& e) {
  ImGui::TableNextRow();
  cell("%llu", static_cast<unsigned long long>(e.seq));
  cell("0x%08X", e.sid);
  cell("%s", serviceName(iop, e.sid));
  cell("0x%08X", e.rpcNumber);
  cell("0x%08X", e.pc);
  cell("0x%08X/%u", e.sendBuffer, e.sendSize);
  cell("0x%08X/%u", e.recvBuffer, e.recvSize);
  // Capped at 16 to match the "[0..15]" header: a sendCount of 4 prints 4 bytes and one of 64
  // prints 16. The explicit <u32> lets the count be of another integer type than the limit.
  cell("%s", hexBytesText(e.send.data(), std::min<u32>(e.sendCount, 16)).c_str());
  cell("%s", hexBytesText(e.recv.data(), std::min<u32>(e.recvCount, 16)).c_str());
}

// Emits the 20 columns of the full history. The order here must follow the header list in
// drawRpcHistoryTab(), because cells are placed purely by position.
void historyRow(const IopDebugSnapshot& iop, const RpcEventView& e) {
  ImGui::TableNextRow();
  cell("%llu", static_cast<unsigned long long>(e.seq));
  cell("%s", e.op.c_str());
  cell("%u", e.threadId);
  cell("0x%08X", e.pc);
  cell("0x%08X", e.ra);
  cell("0x%08X", e.sid);
  cell("%s", serviceName(iop, e.sid));
  // Three columns in one go, in header order: Rpc#, Client, Server. Reordering the braces would
  // put values under the wrong headings.
  for (u32 v : {e.rpcNumber, e.client, e.server}) cell("0x%08X", v);
  cell("0x%08X", e.sendBuffer);
  cell("%u", e.sendSize);
  cell("0x%08X", e.recvBuffer);
  cell("%u", e.recvSize);
  // Five more in header order: ResultPtr, Mode, EndFunc, EndParam, Sema.
  for (u32 v : {e.resultPtr, e.mode, e.endFunction, e.endParam, e.sema}) cell("0x%08X", v);
  cell("%s", rpcFlagsText(e.flags).c_str());
}

// Orders by sequence number, so 3, 9, 5 comes out as 9, 5, 3 regardless of how the ring was laid
// out. The list is taken by value, which leaves the caller's events untouched.
std::vector<RpcEventView> newestFirst(std::vector<RpcEventView> events) {
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.seq > b.seq; });
  return events;
}

}  // namespace

// Keeps CallRpc events whatever the flag says; `onlyUnhandled` further drops those without the
// kRpcUnhandled bit. Filtering before the sort means there is less to order.
std::vector<RpcEventView> rpcTracerRows(std::vector<RpcEventView> events, bool onlyUnhandled) {
  std::erase_if(events, [&](const RpcEventView& e) {
    return e.op != "CallRpc" || (onlyUnhandled && !(e.flags & kRpcUnhandled));
  });
  return newestFirst(std::move(events));
}

// With the flag off, events of every op are kept and just reordered.
std::vector<RpcEventView> rpcHistoryRows(std::vector<RpcEventView> events, bool onlyCallRpc) {
  if (onlyCallRpc) std::erase_if(events, [](const RpcEventView& e) { return e.op != "CallRpc"; });
  return newestFirst(std::move(events));
}

std::vector<std::array<std::string, 5>> iopServiceRows(const IopDebugSnapshot& iop, const SifDebugView& sif) {
  std::vector<std::array<std::string, 5>> rows;
  for (const auto& s : iop.services) {
    const std::string active = s.active ? "yes" : "no";
    // A service without SIDs gets its single row here, and the loop below then adds none. With
    // three metrics that row ends in "-", "-", "3", while a service with two SIDs yields two rows
    // that repeat the same metrics text.
    if (s.sids.empty()) rows.push_back({s.name, active, "-", "-", std::to_string(s.stats.size())});
    const std::string metrics = metricsText(s);
    // "0x" and eight digits need 11 bytes with the terminator. The buffer is reused for each SID,
    // as push_back stores its own string.
    char sid[16];
    for (u32 id : s.sids) {
      std::snprintf(sid, sizeof sid, "0x%08X", id);
      rows.push_back({s.name, active, sid, hasServer(sif, id) ? "yes" : "no", metrics});
    }
  }
  return rows;
}

void drawIopSifTab(PS2Runtime& runtime, DebugUiState& state) {
  // Both snapshot callbacks are optional, and a missing one gives an empty view. This one stays in
  // a local for the whole function because the server and client tables look up service names in
  // it.
  const IopDebugSnapshot iop = state.iopSnapshot ? state.iopSnapshot() : IopDebugSnapshot{};
  trackedModules();
  const SifDebugView sif = state.sifSnapshot ? state.sifSnapshot() : SifDebugView{};
  sectionTitle("halxIOP HLE services");
  if (beginTable("iop_hle_services", 5)) {
    headers({"Service", "Active", "SID", "EE server", "Metrics"});
    for (const auto& row : iopServiceRows(iop, sif)) {
      ImGui::TableNextRow();
      // Each row is an array of five strings, which must equal the column count of this table.
      for (const std::string& text : row) cell("%s", text.c_str());
    }
    ImGui::EndTable();
  }
  for (const std::string& note : iop.diagnostics) dimmed("%s", note.c_str());
  sectionTitle("SIF RPC state");
  ImGui::Text("initialized=%u servers=%zu clients=%zu nextId=%u packetIndex=%u serverIndex=%u activeQueue=0x%08X",
              sif.initialized ? 1u : 0u, sif.servers.size(), sif.clients.size(), sif.nextId, sif.packetIndex,
              sif.serverIndex, sif.activeQueue);
  // Passed by value and sorted inside the helper, so `sif` itself is not reordered.
  rpcServers(runtime.rdram(), iop, sif.servers);
  rpcClients(runtime.rdram(), iop, sif.clients);
}

// The runtime is left unnamed because this tab draws from the two snapshots alone. Both tables
// filter the same event list, each through its own function, and look up names in `iop`.
void drawRpcHistoryTab(PS2Runtime&, DebugUiState& state) {
  const IopDebugSnapshot iop = state.iopSnapshot ? state.iopSnapshot() : IopDebugSnapshot{};
  const SifDebugView sif = state.sifSnapshot ? state.sifSnapshot() : SifDebugView{};
  ImGui::Text("RPC events: %zu captured, nextSeq=%llu", sif.events.size(),
              static_cast<unsigned long long>(sif.eventSeq));
  dimmed("Ring buffer fed by SifInitRpc/SifBindRpc/SifRegisterRpc/SifCallRpc.");
  // This choice affects the lower history table; the tracer is limited to CallRpc in any case.
  ImGui::Checkbox("Only CallRpc", &state.rpcOnlyCallRpc);
  ImGui::SameLine();
  ImGui::Checkbox("Hide bind/register/init", &state.rpcHideSetup);
  sectionTitle("IOP/RPC tracer");
  dimmed("Unhandled rows are RPC calls that no HLE service or EE server callback consumed; the runtime used "
         "copy/zero fallback.");
  ImGui::Checkbox("Only unhandled", &state.rpcOnlyUnhandled);
  // Shared by both tables. Vertical scrolling with a fixed height keeps each one from pushing the
  // other off the window, and columns share the width in proportion to their content.
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_Resizable |
                                ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingStretchProp;
  if (ImGui::BeginTable("iop_rpc_tracer", 9, flags, ImVec2(0.0f, 220.0f))) {
    headers({"Seq", "SID", "Name", "Rpc#", "PC", "Send", "Recv", "Send[0..15]", "Recv[0..15]"});
    // The function returns a temporary vector, which the range-for keeps alive until the loop
    // ends. It works on its own copy of the events, so the second table still starts from the full
    // list.
    for (const RpcEventView& e : rpcTracerRows(sif.events, state.rpcOnlyUnhandled)) tracerRow(iop, e);
    ImGui::EndTable();
  }
  if (ImGui::BeginTable("rpc_history", 20, flags, ImVec2(0.0f, 360.0f))) {
    headers({"Seq", "Op", "TID", "PC", "RA", "SID", "Name", "Rpc#", "Client", "Server", "Send", "SSize", "Recv",
             "RSize", "ResultPtr", "Mode", "EndFunc", "EndParam", "Sema", "Flags"});
    // Either checkbox is enough to reduce the history to CallRpc events; ticking both changes
    // nothing further.
    for (const RpcEventView& e : rpcHistoryRows(sif.events, state.rpcOnlyCallRpc || state.rpcHideSetup))
      historyRow(iop, e);
    ImGui::EndTable();
  }
}

}  // namespace debugger
