/*
 * Routes RPCs, module loads, memory access and audio between the runtime, the emulated IOP and the
 * host services. The id map in State is derived data: it follows from which modules the registry
 * counts as loaded. A load by path therefore updates the registry first and rebuilds the map
 * after, and only then can an RPC reach a newly active service. Saving writes the version, the
 * registry and the emulator in the order loading reads them, and leaves out the services and the
 * map.
 */
#include "iop/iop_core.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "iop/iop_device_path.h"
#include "iop/iop_module_registry.h"
#include "savestate/state_bytes.h"

namespace halx::iop {

using detail::IopService;

namespace {
// First word of the chunk; loadState() refuses any other value, so a changed layout needs a new
// number.
constexpr uint32_t kCoreStateVersion = 1;
constexpr size_t kDiagnosticCap = 32;
constexpr uint32_t kIopRamSize = 0x200000;
}  // namespace

class IopCore::State {
 public:
  explicit State(IopHost& h) : host(h), emulator(h) {
    // The order counts: argumentLayout() takes the first nonzero answer in it, and the debug
    // snapshot lists the services in it.
    services.push_back(detail::makeMcservService(h));
    services.push_back(detail::makeDbcmanService(h));
    services.push_back(detail::makeLibSdService(h));
    collectProviderAliases();
    rebuildSidMap();
  }

  IopHost& host;
  std::vector<std::unique_ptr<IopService>> services;
  // Ids of active services only. The plain pointers stay valid because services is filled in the
  // constructor and not changed afterwards.
  std::unordered_map<uint32_t, IopService*> sidMap;
  std::vector<std::string> diagnostics;
  std::unordered_set<std::string> diagnosticKeys;
  std::string sidMapError;
  IopModuleRegistry modules;
  IopEmulator emulator;

  // Active when it has no aliases or a module named like one of them loaded.
  bool isActive(const IopService& service) const {
    if (service.aliases().empty()) return true;
    for (std::string_view alias : service.aliases())
      if (modules.loadCount(moduleNameFromPath(alias)) > 0) return true;
    return false;
  }

  void collectProviderAliases() {
    modules.providerAliases.clear();
    for (const auto& service : services)
      for (std::string_view alias : service->aliases())
        if (std::string name = moduleNameFromPath(alias); !name.empty()) modules.providerAliases.insert(name);
  }

  // Two active services claiming one id leave the map empty: RPCs then reach
  // only the emulated IOP, and the debugger shows why.
  void rebuildSidMap() {
    sidMap.clear();
    sidMapError.clear();
    for (const auto& service : services) {
      if (!isActive(*service)) continue;
      for (uint32_t sid : service->sids()) {
        // emplace() reports an id that is already present. The whole map is dropped, undisputed
        // ids included; keeping it would let the list order pick the winner.
        if (!sidMap.emplace(sid, service.get()).second) {
          char text[64];
          std::snprintf(text, sizeof text, "duplicate IOP SID 0x%x in core services", sid);
          sidMapError = text;
          sidMap.clear();
          return;
        }
      }
    }
  }

  void recordDiagnostic(std::string_view path, bool fallback) {
    // The cap is tested first, so a path arriving after 32 lines is not remembered either and both
    // containers stay bounded. The key is the path alone: one recorded as a failure gives no
    // second line if it later falls back.
    if (diagnostics.size() >= kDiagnosticCap || !diagnosticKeys.emplace(path).second) return;
    std::string line = fallback ? "[IOP:HLE] fallback module='" : "[IOP:load-failed] module='";
    line += path;
    line += fallback ? "' physical IRX unavailable; using registered HLE provider"
                     : "' no HLE provider accepted the module; physical IRX was not loaded";
    diagnostics.push_back(line);
    host.log(fallback ? kIopLogInfo : kIopLogWarning, line);
  }

  IopService* serviceFor(uint32_t sid) const {
    const auto it = sidMap.find(sid);
    return it == sidMap.end() ? nullptr : it->second;
  }
};

std::unique_ptr<IopCore> IopCore::make(IopHost& host) {
  return std::unique_ptr<IopCore>(new IopCore(std::make_unique<State>(host)));
}
IopCore::IopCore(std::unique_ptr<State> state) : state_(std::move(state)) {}
IopCore::~IopCore() = default;

SifRpcReply IopCore::callRpc(const SifRpcRequest& request) {
  IopService* service = state_->serviceFor(request.sid);
  const SifRpcReply reply = state_->emulator.handleSifRpc(request);
  // A failure in the emulator is final: the host service is asked only when the request was
  // neither handled nor failed there. With no service for the id, the emulator's unhandled reply
  // goes back.
  if (reply.handled || reply.failed || !service) return reply;
  return service->handleRpc(request);
}

int32_t IopCore::argumentLayout(const RpcArgumentLayoutQuery& query) {
  for (const auto& service : state_->services)
    if (state_->isActive(*service))
      if (const int32_t answer = service->argumentLayout(query)) return answer;
  return 0;
}

void IopCore::onSifTransfer(const SifTransferNotice& notice) {
  for (const auto& service : state_->services)
    if (state_->isActive(*service)) service->onSifTransfer(notice);
  state_->emulator.clearIdle(0);
}

IopLoadResult IopCore::loadModule(std::string_view path, const uint8_t* args, uint32_t argLength) {
  const IopDevicePath parsed = parseIopDevicePath(path);
  // Reported as handled with module id -1, before any load is tried and without a diagnostic.
  if (parsed.kind == kIopDeviceUnusable) return {1, -1, -1};
  if (parsed.kind != kIopDeviceRom) {
    const IopLoadResult real = state_->emulator.loadModuleFromPath(std::string(path), args, argLength);
    if (real.moduleId > 0) {
      // A real module counts for its name too, so it also activates a host service with that
      // alias: loading host0:libsd.irx puts the libsd id in the map.
      state_->modules.recordPhysicalModule(real.moduleId, path);
      state_->rebuildSidMap();
      return real;
    }
  }
  const IopLoadResult hle = state_->modules.resolveHleModule(path);
  if (hle.moduleId < 1) {
    state_->recordDiagnostic(path, false);
    return hle;
  }
  state_->rebuildSidMap();
  // A ROM path goes straight to host emulation, so there is no failed real load to report.
  if (parsed.kind != kIopDeviceRom) state_->recordDiagnostic(path, true);
  return hle;
}

// A buffer has no path to name it, so the registry and the id map stay as they are: such a module
// gets no entry and activates no host service.
IopLoadResult IopCore::loadModuleBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argLength) {
  return state_->emulator.loadModuleFromBuffer(eeAddress, args, argLength);
}

void IopCore::advanceCycles(uint64_t eeCycles) { state_->emulator.advance(eeCycles); }
IopCore::ClockRoute IopCore::clockRoute() { return {&IopEmulator::advanceOf, &state_->emulator}; }

// The top three bits choose the segment, the low 29 give the physical address. Comparing the
// length with the room left avoids a sum that could wrap: 0xA01FFFFC is physical 0x1FFFFC, leaving
// 0x200000 - 0x1FFFFC = 4 bytes. The address test comes first, so the difference cannot go below
// zero.
bool IopCore::isValidIopRange(uint32_t address, uint64_t length) {
  const uint32_t segment = address & 0xE0000000;
  if (segment != 0 && segment != 0x80000000 && segment != 0xA0000000) return false;
  const uint32_t physical = address & 0x1FFFFFFF;
  return physical < kIopRamSize && length <= kIopRamSize - physical;
}

// The emulator's memory calls take 32-bit lengths; longer ones cannot fit.
bool IopCore::readIopMemory(uint32_t address, void* destination, uint64_t length) {
  // The length test must precede the cast: 0x100000004 would narrow to 4 and pass as a short read.
  return length <= kIopRamSize && state_->emulator.readMemory(address, destination, uint32_t(length));
}
bool IopCore::writeIopMemory(uint32_t address, const void* source, uint64_t length) {
  return length <= kIopRamSize && state_->emulator.writeMemory(address, source, uint32_t(length));
}
bool IopCore::clearIopMemory(uint32_t address, uint64_t length) {
  return length <= kIopRamSize && state_->emulator.zeroMemory(address, uint32_t(length));
}
bool IopCore::freeIopMemory(uint32_t address) { return state_->emulator.freeMemory(address); }
uint32_t IopCore::allocateIopMemory(uint32_t size, uint32_t alignment) {
  return state_->emulator.allocateMemory(size, alignment);
}

uint64_t IopCore::queuedSpu2Frames() { return state_->emulator.spu2QueuedFrames(); }
uint64_t IopCore::pullSpu2Frames(int16_t* frames, uint64_t count) {
  return state_->emulator.pullSpu2Frames(frames, count);
}
uint64_t IopCore::dropSpu2Frames(uint64_t count, uint64_t crossfade) {
  return state_->emulator.dropSpu2Frames(count, crossfade);
}
audio::Spu2Stats IopCore::spu2Stats() { return state_->emulator.spu2Stats(); }

bool IopCore::hasRpcServer(uint32_t sid) const {
  return state_->sidMap.contains(sid) || state_->emulator.hasRpcServer(sid);
}

IopDebugSnapshot IopCore::debugSnapshot() {
  IopDebugSnapshot s;
  IopEmulator& e = state_->emulator;
  s.cycle = e.cycleCount();
  s.executedCycles = e.executedCycles();
  s.moduleCount = e.moduleCount();
  s.threadCount = uint32_t(e.threadCount());
  s.irxRpcServers = e.rpcServerCount();
  s.diagnostics = state_->diagnostics;
  // Added to the copy only, so it takes no slot under the cap and goes away once a rebuild
  // succeeds.
  if (!state_->sidMapError.empty()) s.diagnostics.push_back(state_->sidMapError);
  for (const auto& service : state_->services) {
    IopServiceInfo info{std::string(service->name()), {service->sids().begin(), service->sids().end()},
                        state_->isActive(*service), {}};
    service->dumpStats(info.stats);
    s.services.push_back(std::move(info));
  }
  return s;
}

void IopCore::reset() {
  state_->modules.reset();
  state_->diagnostics.clear();
  state_->diagnosticKeys.clear();
  // Inactive services are reset as well. The map is rebuilt last because it reads the load counts
  // of the registry reset above.
  for (const auto& service : state_->services) service->reset();
  state_->emulator.reset();
  state_->collectProviderAliases();
  state_->rebuildSidMap();
}

void IopCore::saveState(std::vector<uint8_t>& out) {
  savestate::ByteWriter(out).put<uint32_t>(kCoreStateVersion);
  state_->modules.save(out);
  state_->emulator.saveState(out);
}

// The registry is committed only once the emulator accepted its block too,
// so a failed load changes nothing.
bool IopCore::loadState(const uint8_t* data, size_t size, size_t& position) {
  savestate::ByteReader r(data, size, position);
  if (r.get<uint32_t>() != kCoreStateVersion) return false;
  size_t cursor = r.position();
  IopModuleRegistry staged = state_->modules;
  if (!staged.load(data, size, cursor)) return false;
  // The last step that can refuse. It has to leave the emulator untouched when it returns false,
  // as nothing here restores it.
  if (!state_->emulator.loadState(data, size, cursor)) return false;
  state_->modules = std::move(staged);
  state_->diagnostics.clear();
  state_->diagnosticKeys.clear();
  state_->collectProviderAliases();
  state_->rebuildSidMap();
  position = cursor;
  return true;
}

// The pointer leads into the registry, so it must not be kept across reset() or loadState(); an
// unknown id gives null.
const IopModuleEntry* IopCore::moduleEntry(int32_t id) const {
  const auto it = state_->modules.moduleEntries.find(id);
  return it == state_->modules.moduleEntries.end() ? nullptr : &it->second;
}
uint32_t IopCore::loadCount(std::string_view name) const { return state_->modules.loadCount(name); }
const std::string& IopCore::sidMapError() const { return state_->sidMapError; }
IopEmulator& IopCore::emulator() { return state_->emulator; }

}  // namespace halx::iop
