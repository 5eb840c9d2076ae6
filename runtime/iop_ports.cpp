// The runtime's faces of the IOP front object: the SIF layers' link, the
// title hooks' memory services, the kernel's clock, the audio source and
// the SDK's module loads.
#include <atomic>
#include <chrono>

#include "iop/iop_core.h"
#include "platform/env_flags.h"
#include "runtime/iop_host_adapter.h"
#include "runtime/iop_ports.h"
#include "runtime/process_globals.h"
#include "runtime/ps2_runtime.h"

// Wall-clock microseconds spent advancing the IOP, added up by runIopChecked only while profiling
// is on.
std::atomic<uint64_t> iopProfileMicros{0};

using halx::iop::IopLoadResult;

namespace {

// Either variable turns profiling on. The environment is read on the first call only, so later
// changes to it have no effect.
bool iopProfiling() {
  static const bool on = platform::envFlag("VELQUOR_PROFILE") || platform::envFlag("VELQUOR_PROFILE_IOP");
  return on;
}

}  // namespace

// The scope has to outlive the core's call, since the core reaches the caller's context and memory
// through the adapter while it serves the request. The reply is built before the scope closes.
halx::iop::SifRpcReply IopSifLink::callRpc(u8* rdram, R5900Context* ctx, halx::iop::SifRpcRequest& request) {
  IopRpcContextScope scope(adapter_, ctx, rdram);
  request.sequence = scope.sequence();
  return core_.callRpc(request);
}

IopLoadResult IopSifLink::loadModule(std::string_view path, const u8* args, u32 argLength) {
  IopRpcContextScope scope(adapter_, nullptr, memory_.rdram());
  return core_.loadModule(path, args, argLength);
}

IopLoadResult IopSifLink::loadModuleBuffer(u32 eeAddress, const u8* args, u32 argLength) {
  IopRpcContextScope scope(adapter_, nullptr, memory_.rdram());
  return core_.loadModuleBuffer(eeAddress, args, argLength);
}

// Uses the RDRAM pointer it is handed, where the two loads above take the runtime's own; there is
// no calling context in either case.
void IopSifLink::notifyTransfer(u8* rdram, const halx::iop::SifTransferNotice& notice) {
  IopRpcContextScope scope(adapter_, nullptr, rdram);
  core_.onSifTransfer(notice);
}

// An attached memory port takes precedence; without one the request goes straight to the core, so
// IOP RAM can be read either way.
bool PS2Runtime::iopReadMemory(u32 address, void* destination, u64 length) {
  return iopMemory_ ? iopMemory_->readIopMemory(address, destination, length)
                    : iopCore_->readIopMemory(address, destination, length);
}

bool PS2Runtime::iopFreeHeap(u32 address) {
  return iopMemory_ ? iopMemory_->freeIopMemory(address) : iopCore_->freeIopMemory(address);
}

namespace {

// The profiling switch as the batch path reads it: -1 until the first
// advance reads the environment, then 0 or 1.
std::atomic<int8_t> iopProfileSwitch{-1};

// The slow path of runIop, taken on the first advance and on every advance while profiling. It
// settles the switch, then either just advances the core or times the advance.
[[gnu::noinline, gnu::cold]] void runIopChecked(halx::iop::IopCore& core, u64 eeCycles) {
  // Relaxed order is enough: the switch guards no other data, and threads that race here store the
  // same value.
  if (iopProfileSwitch.load(std::memory_order_relaxed) < 0)
    iopProfileSwitch.store(iopProfiling() ? 1 : 0, std::memory_order_relaxed);
  // Reached with 0 only when this call has just settled the switch, or another thread did so
  // meanwhile; later batches skip this function.
  if (iopProfileSwitch.load(std::memory_order_relaxed) == 0) return core.advanceCycles(eeCycles);
  const auto t0 = std::chrono::steady_clock::now();
  core.advanceCycles(eeCycles);
  // The cast drops fractions, so a batch shorter than one microsecond adds 0 to the total.
  iopProfileMicros.fetch_add(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count()));
}

}  // namespace

// Called at every EE batch end: unprofiled, a tail call.
void PS2Runtime::runIop(u64 eeCycles) {
  // Both -1 (not read yet) and 1 (profiling) go to the checked path, so a single compare covers
  // the usual case.
  if (__builtin_expect(iopProfileSwitch.load(std::memory_order_relaxed) != 0, 0))
    return runIopChecked(*iopCore_, eeCycles);
  iopCore_->advanceCycles(eeCycles);
}

// While profiling, the caller gets an empty clock: advancing through the core's own route would
// bypass the timing in runIopChecked.
EeIopClock PS2Runtime::iopClock() {
  if (iopProfiling()) return {};
  const halx::iop::IopCore::ClockRoute route = iopCore_->clockRoute();
  return {route.advance, route.target};
}

uint64_t IopAudioSource::pullFrames(int16_t* frames, uint64_t count) { return core_.pullSpu2Frames(frames, count); }
uint64_t IopAudioSource::queuedFrames() { return core_.queuedSpu2Frames(); }
uint64_t IopAudioSource::dropFrames(uint64_t count, uint64_t crossfade) {
  return core_.dropSpu2Frames(count, crossfade);
}

AudioOutputStats IopAudioSource::stats() {
  // One copy is taken first, so all the fields below come from the same call to the core.
  const audio::Spu2Stats s = core_.spu2Stats();
  AudioOutputStats out;
  out.activeVoices = s.activeVoices;
  out.keyOnCount = s.keyOnCount;
  out.dmaBytes = s.dmaBytes;
  out.autoDmaBytes = s.autoDmaBytes;
  out.peakLeft = s.peakLeft;
  out.peakRight = s.peakRight;
  out.reverbMask = s.reverbFlags;
  out.reverbPeakLeft = s.wetPeakLeft;
  out.reverbPeakRight = s.wetPeakRight;
  return out;
}

std::pair<bool, s32> RuntimeIopModules::loadModule(const std::string& path, const u8* args, u32 length) {
  const IopLoadResult r = link_.loadModule(path, args, length);
  // Accepted only says that the core handled the request; the id has to be checked as well to know
  // whether a module was loaded.
  return {r.handled != 0, r.moduleId};
}

std::pair<bool, s32> RuntimeIopModules::loadModuleBuffer(u32 address, const u8* args, u32 length) {
  const IopLoadResult r = link_.loadModuleBuffer(address, args, length);
  return {r.handled != 0, r.moduleId};
}
