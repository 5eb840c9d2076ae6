// The runtime's forwarders to the IOP front object, and the two ports it
// offers the host and the SDK libraries. RPCs, loads and transfer notices
// each hold one adapter scope, so IOP-side work runs one at a time and sees
// the calling thread's context and memory.
#include <atomic>
#include <chrono>

#include "iop/iop_core.h"
#include "platform/env_flags.h"
#include "runtime/iop_ports.h"
#include "runtime/process_globals.h"
#include "runtime/ps2_runtime.h"

// runIopChecked adds the wall time of a profiled advance here, cut to whole microseconds: an
// advance of 900 ns adds 0.
std::atomic<uint64_t> iopProfileMicros{0};

using halx::iop::IopLoadResult;

namespace {

// The static is set once, so the environment is read on the first call and a later change to it
// has no effect.
bool iopProfiling() {
  static const bool on = platform::envFlag("VELQUOR_PROFILE") || platform::envFlag("VELQUOR_PROFILE_IOP");
  return on;
}

}  // namespace

// The scope's number goes into the request before the core sees it, so the caller's request is
// modified. An RPC nested inside this one opens a scope of its own and gets a different number.
halx::iop::SifRpcReply PS2Runtime::iopCallRpc(u8* rdram, R5900Context* ctx, halx::iop::SifRpcRequest& request) {
  IopRpcContextScope scope(*iopHostAdapter, ctx, rdram);
  request.sequence = scope.sequence();
  return iopCore->callRpc(request);
}

s32 PS2Runtime::iopArgumentLayout(const halx::iop::RpcArgumentLayoutQuery& query) {
  return iopCore->argumentLayout(query);
}

// A load runs with a null guest context, and its EE memory is the runtime's own RDRAM rather than
// a base given by the caller.
IopLoadResult PS2Runtime::iopLoadModule(std::string_view path, const u8* args, u32 argLength) {
  IopRpcContextScope scope(*iopHostAdapter, nullptr, rdram());
  return iopCore->loadModule(path, args, argLength);
}

IopLoadResult PS2Runtime::iopLoadModuleBuffer(u32 eeAddress, const u8* args, u32 argLength) {
  IopRpcContextScope scope(*iopHostAdapter, nullptr, rdram());
  return iopCore->loadModuleBuffer(eeAddress, args, argLength);
}

void PS2Runtime::iopTick(u8* rdram, const halx::iop::SifTransferNotice& notice) {
  IopRpcContextScope scope(*iopHostAdapter, nullptr, rdram);
  iopCore->onSifTransfer(notice);
}

// This and the memory, allocation and query forwards below open no adapter scope: they do not take
// the adapter's RPC lock, and they leave its current context, memory base and sequence as they
// are.
bool PS2Runtime::iopHandleSifData(u32 iopAddress, void* destination, u64 length) {
  return iopCore->readIopMemory(iopAddress, destination, length);
}
bool PS2Runtime::iopWriteMemory(u32 iopAddress, const void* source, u64 length) {
  return iopCore->writeIopMemory(iopAddress, source, length);
}
bool PS2Runtime::iopClearMemory(u32 iopAddress, u64 length) { return iopCore->clearIopMemory(iopAddress, length); }
bool PS2Runtime::iopRangeValid(u32 iopAddress, u64 length) const {
  return halx::iop::IopCore::isValidIopRange(iopAddress, length);
}
u32 PS2Runtime::iopAllocate(u32 size, u32 alignment) { return iopCore->allocateIopMemory(size, alignment); }
bool PS2Runtime::iopFree(u32 iopAddress) { return iopCore->freeIopMemory(iopAddress); }
bool PS2Runtime::hasIopRpcServer(u32 sid) const { return iopCore->hasRpcServer(sid); }
halx::iop::IopDebugSnapshot PS2Runtime::iopDebugSnapshot() { return iopCore->debugSnapshot(); }

void PS2Runtime::iopRun() { iopCore->reset(); }

namespace {

// The profiling switch as the batch path reads it: -1 until the first
// advance reads the environment, then 0 or 1.
std::atomic<int8_t> iopProfileSwitch{-1};

// The slow path of runIop, kept out of line so the batch path stays small. It settles the switch
// on the first call and must still advance the core when profiling is off, or the cycles of that
// first batch would be lost.
[[gnu::noinline, gnu::cold]] void runIopChecked(halx::iop::IopCore& core, u64 eeCycles) {
  // Threads that meet here store the same value, because iopProfiling() does not change after its
  // first answer; relaxed order is therefore enough.
  if (iopProfileSwitch.load(std::memory_order_relaxed) < 0)
    iopProfileSwitch.store(iopProfiling() ? 1 : 0, std::memory_order_relaxed);
  if (iopProfileSwitch.load(std::memory_order_relaxed) == 0) return core.advanceCycles(eeCycles);
  const auto t0 = std::chrono::steady_clock::now();
  core.advanceCycles(eeCycles);
  iopProfileMicros.fetch_add(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count()));
}

}  // namespace

// Called at every EE batch end: unprofiled, a tail call.
void PS2Runtime::runIop(u64 eeCycles) {
  // Both -1 (not read yet) and 1 (profiling) take the slow path. Once the switch is 0, a batch
  // pays for one relaxed load and a branch.
  if (__builtin_expect(iopProfileSwitch.load(std::memory_order_relaxed) != 0, 0))
    return runIopChecked(*iopCore, eeCycles);
  iopCore->advanceCycles(eeCycles);
}

// Under profiling an empty clock is returned instead of the core's route, since an advance made
// through that route would not pass runIopChecked and its time would go uncounted.
EeIopClock PS2Runtime::iopClock() {
  if (iopProfiling()) return {};
  const halx::iop::IopCore::ClockRoute route = iopCore->clockRoute();
  return {route.advance, route.target};
}

uint64_t IopAudioSource::pullFrames(int16_t* frames, uint64_t count) { return core_.pullSpu2Frames(frames, count); }
uint64_t IopAudioSource::queuedFrames() { return core_.queuedSpu2Frames(); }
uint64_t IopAudioSource::dropFrames(uint64_t count, uint64_t crossfade) {
  return core_.dropSpu2Frames(count, crossfade);
}

AudioOutputStats IopAudioSource::stats() {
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

// The module id is handed on whatever the flag says, so the caller has to test the first value
// before using the second.
std::pair<bool, s32> RuntimeIopModules::loadModule(const std::string& path, const u8* args, u32 length) {
  const IopLoadResult r = runtime_.iopLoadModule(path, args, length);
  return {r.handled != 0, r.moduleId};
}

std::pair<bool, s32> RuntimeIopModules::loadModuleBuffer(u32 address, const u8* args, u32 length) {
  const IopLoadResult r = runtime_.iopLoadModuleBuffer(address, args, length);
  return {r.handled != 0, r.moduleId};
}
