/*
 * Saves and restores the SIF side of a savestate: RPC tables and counters, OSD words, path
 * settings and the module registry. Saving writes each group under that group's own lock, with
 * tables in key order. Loading first parses the whole block into a Staged value and installs it
 * only if every field was read, so a bad block leaves the running state as it was. The parse
 * functions must read fields in exactly the order the save functions write them, and a change of
 * layout needs a new version number.
 */
#include "sif/sif_rpc_state.h"

#include <algorithm>
#include <map>

#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "savestate/state_bytes.h"
#include "sif/sif_layers.h"
#include "stubs/module_loading.h"

namespace ps2_syscalls {

namespace {

// Written first in the block; parse refuses any other value.
constexpr u32 kVersion = 1;
// Upper limits on counts and text lengths taken from the block, checked before they drive a loop
// or a copy.
constexpr u32 kMaxEntries = 4096, kMaxReserved = 256, kMaxPath = 4096, kMaxDevice = 256;

using savestate::ByteReader;
using savestate::ByteWriter;

bool readText(ByteReader& r, std::string& out, u32 limit) {
  const u32 n = r.get<u32>();
  // The length is checked before the bytes are taken, so a damaged length cannot ask for a huge
  // string.
  if (!r.ok() || n > limit) return false;
  const u8* p = r.skip(n);
  if (!p) return false;
  out.assign(reinterpret_cast<const char*>(p), n);
  return true;
}

// Everything the block carries, parsed before anything is installed.
struct Staged {
  // The defaults are placeholders until parsing succeeds; nothing here is visible to the runtime.
  bool initialized = false;
  u32 nextId = 1, packetIndex = 0, serverIndex = 0, activeQueue = 0;
  std::map<u32, SifRpcServerRecord> servers;
  std::map<u32, SifRpcClientRecord> clients;
  bool osdInitialised = false;
  u32 osdWord = 0, osdWord2 = 0;
  bool pathsInitialized = false;
  // In the order hostBase, cdromBase, hostCwd, cdromCwd, as saved and as installed.
  std::string paths[4], cwdDevice;
  s32 moduleNextId = 1;
  std::map<s32, ps2_stubs::TrackedModule> modules;
  std::map<std::string, s32> names;
};

bool parseRpc(ByteReader& r, Staged& s) {
  s.initialized = r.strictFlag();
  // The two scratch counters sit between nextId and activeQueue, matching saveRpc, although the
  // runtime keeps them outside the RPC state.
  s.nextId = r.get<u32>(), s.packetIndex = r.get<u32>(), s.serverIndex = r.get<u32>();
  s.activeQueue = r.get<u32>();
  const u32 servers = r.get<u32>();
  if (!r.ok() || servers > kMaxEntries) return false;
  // Stops at the first failed read, so a block cut short does not go on adding entries; the check
  // after the loop then refuses it.
  for (u32 i = 0; i < servers && r.ok(); ++i) {
    const u32 key = r.get<u32>();
    const u32 sid = r.get<u32>();
    // If a key is repeated, the later entry replaces the earlier one.
    s.servers[key] = {sid, r.get<u32>()};
  }
  const u32 clients = r.get<u32>();
  if (!r.ok() || clients > kMaxEntries) return false;
  for (u32 i = 0; i < clients && r.ok(); ++i) {
    const u32 key = r.get<u32>();
    // Read in the order busy, lastRpc, sid, which is also the order of the record's fields.
    const bool busy = r.strictFlag();
    const u32 lastRpc = r.get<u32>();
    s.clients[key] = {busy, lastRpc, r.get<u32>()};
  }
  return r.ok();
}

// The reserved groups hold nothing, but a block may carry entries.
bool parseReserved(ByteReader& r) {
  r.strictFlag();
  r.get<u32>();
  const u32 count = r.get<u32>();
  // Entries take 5 bytes each and are skipped unread: a count of 3 moves 15 bytes on. The word
  // after them is still part of the group.
  if (!r.ok() || count > kMaxReserved || !r.skip(size_t(count) * 5)) return false;
  r.get<u32>();
  return r.ok();
}

bool parseModules(ByteReader& r, Staged& s) {
  s.moduleNextId = static_cast<s32>(r.get<u32>());
  const u32 modules = r.get<u32>();
  if (!r.ok() || modules > kMaxEntries) return false;
  for (u32 i = 0; i < modules; ++i) {
    // The table key and the module's own id are saved separately, and both are restored as they
    // stand.
    const s32 key = static_cast<s32>(r.get<u32>());
    ps2_stubs::TrackedModule m;
    m.id = static_cast<s32>(r.get<u32>());
    if (!readText(r, m.key, kMaxPath) || !readText(r, m.path, kMaxPath)) return false;
    m.refs = static_cast<s32>(r.get<u32>());
    m.loaded = r.strictFlag();
    // Checked before storing, so a module that was only partly read never enters the table.
    if (!r.ok()) return false;
    s.modules[key] = std::move(m);
  }
  const u32 names = r.get<u32>();
  if (!r.ok() || names > kMaxEntries) return false;
  for (u32 i = 0; i < names; ++i) {
    std::string key;
    if (!readText(r, key, kMaxPath)) return false;
    // A failed read here is caught by the next readText or by the final check.
    s.names[key] = static_cast<s32>(r.get<u32>());
  }
  return r.ok();
}

bool parse(ByteReader& r, Staged& s) {
  // The groups have no tags or lengths of their own, so each parser must stop exactly where the
  // next one begins.
  if (r.get<u32>() != kVersion || !r.ok() || !parseRpc(r, s) || !parseReserved(r)) return false;
  s.osdInitialised = r.strictFlag();
  s.osdWord = r.get<u32>(), s.osdWord2 = r.get<u32>();
  s.pathsInitialized = r.strictFlag();
  if (!r.ok()) return false;
  for (std::string& p : s.paths)
    if (!readText(r, p, kMaxPath)) return false;
  return readText(r, s.cwdDevice, kMaxDevice) && parseModules(r, s);
}

template <typename Map>
std::map<typename Map::key_type, typename Map::mapped_type> ordered(const Map& m) {
  // Sorts the entries by key through std::map, so equal tables give equal bytes whatever order the
  // runtime's map iterates in.
  return {m.begin(), m.end()};
}

void saveRpc(ByteWriter& w, SifRpcState& s, const SifScratchCounters& scratch) {
  // Held over the counts and the entries, so a size written here matches the entries that follow.
  // The event ring is not saved.
  std::lock_guard lock(s.lock);
  w.strictFlag(s.initialized);
  w.put<u32>(s.nextId), w.put<u32>(scratch.packetIndex), w.put<u32>(scratch.serverIndex), w.put<u32>(s.activeQueue);
  w.put<u32>(static_cast<u32>(s.servers.size()));
  for (const auto& [key, server] : ordered(s.servers)) w.put<u32>(key), w.put<u32>(server.sid), w.put<u32>(server.server);
  w.put<u32>(static_cast<u32>(s.clients.size()));
  for (const auto& [key, client] : ordered(s.clients)) {
    w.put<u32>(key);
    w.strictFlag(client.busy);
    w.put<u32>(client.lastRpc), w.put<u32>(client.sid);
  }
}

void saveModules(ByteWriter& w) {
  ps2_stubs::SifModuleRegistry& registry = ps2_stubs::sifModuleRegistry();
  // The registry is not reached through the runtime and has its own lock; both of its tables are
  // written under it so that they agree.
  std::lock_guard lock(registry.lock);
  w.put<u32>(static_cast<u32>(registry.nextId));
  w.put<u32>(static_cast<u32>(registry.byId.size()));
  for (const auto& [id, m] : ordered(registry.byId)) {
    w.put<u32>(static_cast<u32>(id)), w.put<u32>(static_cast<u32>(m.id));
    w.text(m.key), w.text(m.path);
    w.put<u32>(static_cast<u32>(m.refs));
    w.strictFlag(m.loaded);
  }
  // The second table maps each text key to a module id and is saved as it is, not rebuilt from the
  // modules on load.
  w.put<u32>(static_cast<u32>(registry.byKey.size()));
  for (const auto& [key, id] : ordered(registry.byKey)) w.text(key), w.put<u32>(static_cast<u32>(id));
}

}  // namespace

void saveSifRpcState(PS2Runtime& runtime, std::vector<u8>& out) {
  ByteWriter w(out);
  ps2_stubs::SifLayers& layers = ps2_stubs::sifLayers(runtime);
  w.put<u32>(kVersion);
  saveRpc(w, layers.rpc, runtime.sifScratch());
  // An empty reserved group: a flag, a word, a count of 0 and a closing word, just what
  // parseReserved reads.
  w.strictFlag(false), w.put<u32>(0), w.put<u32>(0), w.put<u32>(0);
  {
    EeScheduler* kernel = runtime.kernel();
    // Stays unlocked without a kernel. The flag and both words are still written, as false and 0,
    // so the layout does not depend on one being present.
    std::unique_lock<std::mutex> lock;
    if (kernel) lock = std::unique_lock(kernel->console.osd.lock);
    w.strictFlag(kernel && kernel->console.osd.initialised);
    w.put<u32>(kernel ? kernel->console.osd.configWord : 0), w.put<u32>(kernel ? kernel->console.osd.config2Word : 0);
  }
  {
    PathResolverState& p = layers.paths;
    std::lock_guard lock(p.lock);
    w.strictFlag(p.initialized);
    // The four paths come first and cwdDevice last, because the parser reads cwdDevice separately
    // with a smaller length limit.
    for (const std::string* text : {&p.hostBase, &p.cdromBase, &p.hostCwd, &p.cdromCwd, &p.cwdDevice}) w.text(*text);
  }
  saveModules(w);
}

bool loadSifRpcState(PS2Runtime& runtime, const u8* data, size_t size, size_t& position) {
  if (!data || size == 0) return false;
  ByteReader r(data, size, position);
  Staged s;
  // The last point of failure: everything below installs values that have already been parsed.
  if (!parse(r, s)) return false;
  ps2_stubs::SifLayers& layers = ps2_stubs::sifLayers(runtime);
  {
    SifRpcState& rpc = layers.rpc;
    std::lock_guard lock(rpc.lock);
    rpc.initialized = s.initialized;
    rpc.nextId = s.nextId;
    rpc.activeQueue = s.activeQueue;
    // The placeholder slot index must return with the server table, or new placeholders could take
    // slots that restored servers still use.
    runtime.sifScratch() = {s.packetIndex, s.serverIndex};
    rpc.servers = {s.servers.begin(), s.servers.end()};
    rpc.clients = {s.clients.begin(), s.clients.end()};
    // Events are not part of the block, so the log starts empty and its numbering restarts at 1.
    rpc.ring.reset();
  }
  // Without a kernel the OSD values are parsed but dropped, and loading still succeeds.
  if (EeScheduler* kernel = runtime.kernel()) {
    std::lock_guard lock(kernel->console.osd.lock);
    kernel->console.osd.initialised = s.osdInitialised;
    kernel->console.osd.configWord = s.osdWord;
    kernel->console.osd.config2Word = s.osdWord2;
  }
  {
    PathResolverState& p = layers.paths;
    std::lock_guard lock(p.lock);
    p.initialized = s.pathsInitialized;
    p.hostBase = s.paths[0], p.cdromBase = s.paths[1], p.hostCwd = s.paths[2], p.cdromCwd = s.paths[3];
    p.cwdDevice = s.cwdDevice;
  }
  ps2_stubs::SifModuleRegistry& registry = ps2_stubs::sifModuleRegistry();
  // Held until the function returns. The earlier locks were released at the ends of their blocks,
  // so no two of these are held together.
  std::lock_guard lock(registry.lock);
  registry.nextId = s.moduleNextId;
  registry.byId = {s.modules.begin(), s.modules.end()};
  registry.byKey = {s.names.begin(), s.names.end()};
  registry.moduleLogs = 0;
  // Tells the caller where the next part of the savestate begins.
  position = r.position();
  return true;
}

}  // namespace ps2_syscalls
