// The facade, construction and reset, and host access to IOP RAM.
#include "iop/emu/iop_emulator.h"

#include "iop/emu/iop_emulator_impl.h"

namespace halx::iop {

// Members are built in the order the class declares them, so memory and threads exist before the
// libraries that take references to them, and cdvdPorts before the service that calls through it.
// The closing reset makes a new emulator start from the same state as a later reset.
IopEmulator::Impl::Impl(IopHost& h)
    : host(h),
      memory(&h),
      sysmem(h, memory),
      threads(memory),
      vblank(threads),
      sif(h, memory, threads),
      stdio(h, memory),
      sysclib(memory),
      heaplib(memory),
      intrman(memory),
      ioman(h, memory),
      interpreter(memory),
      jit(memory),
      imports(memory),
      loadcore(memory, imports),
      cdvdPorts(h, memory, threads),
      cdvd(storage::IopCdvd::make(cdvdPorts, cdvdPorts, cdvdPorts)) {
  reset();
}

// Leaves pendingEe and lazyLimitEe alone: the facade settles before calling this, and at
// construction their initializers have already set both to zero. A new scheduler field needs a
// line here and, if it must survive a save, one in the state code too.
void IopEmulator::Impl::reset() {
  memory.reset();
  threads.reset();
  modules.clear();
  imports.reset();
  // Comes after memory.reset because the JIT works on that memory; loadState rebinds in the same
  // way after replacing the contents.
  jit.rebindMemory(memory);
  sif.reset();
  intrman.reset();
  rootCounters.reset();
  ioman.reset();
  cdvd->reset();
  scheduledInterrupts.clear();
  alarms.clear();
  // kNever is the largest 64-bit value, so with both lists empty no cycle count reaches a due
  // time.
  earliestInterruptDue = earliestAlarmDue = kNever;
  nextModuleId = 1;
  moduleArenaCursor = 0x10000;
  cycle = executed = eeCycleRemainder = rpcCredit = lastSpu2Sync = 0;
  currentContext = nullptr;
  inInterruptDispatch = inAlarmDispatch = 0;
  callDepth = 0;
  // Clearing this and unservedImports lets the same conditions be reported again after a reset.
  callDepthWarned = false;
  unservedImports.clear();
  idle = 0;
  idleUntil = 0;
  for (IopHandlerSlot& slot : handlerSlots) slot = {};
}

// KUSEG, KSEG0 or KSEG1 below 2 MiB, the whole range inside RAM.
bool IopEmulator::Impl::acceptsHostAccess(uint32_t address, uint32_t length) {
  // The window is tested on the unmasked address, since masking first would let addresses outside
  // the three segments fold into RAM.
  const bool window = address < kIopRamBytes || (address >= 0x80000000 && address <= 0x801FFFFF) ||
                      (address >= 0xA0000000 && address <= 0xA01FFFFF);
  const uint32_t p = address & kIopAddressMask;
  // Comparing with the room left avoids a 32-bit wrap: address 0x10 with length 0xFFFFFFFF would
  // sum to 0xF and seem to fit. The test of p comes first so the subtraction cannot go below zero.
  // At 0x1FFFFF one byte is left, so length 1 passes and 2 is refused.
  return window && p <= kIopRamBytes && length <= kIopRamBytes - p;
}

IopEmulator::IopEmulator(IopHost& host) : impl_(std::make_unique<Impl>(host)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the public header only
// declares that class.
IopEmulator::~IopEmulator() = default;

IopLoadResult IopEmulator::loadModuleFromPath(const std::string& path, const uint8_t* args, uint32_t argLength) {
  impl_->settle();
  return impl_->loadModuleFile(path, args, argLength);
}
IopLoadResult IopEmulator::loadModuleFromBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argLength) {
  impl_->settle();
  return impl_->loadModuleFromEeBuffer(eeAddress, args, argLength);
}
// Every entry point but the batch end and the audio thread's SPU2
// pass-throughs settles first: they see exactly the state the advances one
// by one would leave. The pass-throughs need none: while cycles wait, the
// SPU2 only adds them and would drop their frames.
void IopEmulator::saveState(std::vector<uint8_t>& out) {
  impl_->settle();
  impl_->saveState(out);
}
bool IopEmulator::loadState(const uint8_t* data, size_t size, size_t& position) {
  impl_->settle();
  return impl_->loadState(data, size, position);
}
void IopEmulator::reset() {
  impl_->settle();
  impl_->reset();
}
void IopEmulator::clearIdle(uint64_t) {
  impl_->settle();
  impl_->idle = 0;
}

bool IopEmulator::readMemory(uint32_t address, void* destination, uint32_t length) {
  impl_->settle();
  // The range test runs first, so a refused read never reaches memory and leaves the destination
  // unwritten.
  return Impl::acceptsHostAccess(address, length) && impl_->memory.readBlock(address, destination, length);
}
bool IopEmulator::writeMemory(uint32_t address, const void* source, uint32_t length) {
  // Tested before settling, so a refused write changes neither the clock nor the idle mark.
  if (!Impl::acceptsHostAccess(address, length)) return false;
  impl_->settle();
  // The write may change a word that waiting guest code polls, so the IOP no longer counts as
  // idle. Reads keep the mark.
  impl_->idle = 0;
  return impl_->memory.writeBlock(address, source, length);
}
bool IopEmulator::zeroMemory(uint32_t address, uint32_t length) {
  if (!Impl::acceptsHostAccess(address, length)) return false;
  impl_->settle();
  impl_->idle = 0;
  return impl_->memory.zeroBlock(address, length);
}
bool IopEmulator::isValidRange(uint32_t address, uint32_t length) const {
  return Impl::acceptsHostAccess(address, length);
}
uint32_t IopEmulator::allocateMemory(uint32_t size, uint32_t alignment) {
  impl_->settle();
  return impl_->memory.allocate(size, alignment);
}
bool IopEmulator::freeMemory(uint32_t address) {
  impl_->settle();
  return impl_->memory.free(address);
}

SifRpcReply IopEmulator::handleSifRpc(const SifRpcRequest& request) {
  impl_->settle();
  return impl_->handleSifRpc(request);
}
bool IopEmulator::hasRpcServer(uint32_t sid) const { return impl_->sif.hasServer(sid); }
uint32_t IopEmulator::rpcServerCount() const { return impl_->sif.serverCount(); }
size_t IopEmulator::threadCount() const { return impl_->threads.threadCount(); }
uint64_t IopEmulator::cycleCount() const {
  // Allowed in a const method because constness stops at the unique_ptr. Without it the clock
  // would lag by the EE cycles still waiting in pendingEe.
  impl_->settle();
  return impl_->cycle;
}
uint64_t IopEmulator::executedCycles() const { return impl_->executed; }
uint32_t IopEmulator::moduleCount() const { return static_cast<uint32_t>(impl_->modules.size()); }

audio::Spu2Stats IopEmulator::spu2Stats() { return impl_->memory.spu2().stats(); }
uint64_t IopEmulator::spu2QueuedFrames() { return impl_->memory.spu2().queuedFrames(); }
uint64_t IopEmulator::pullSpu2Frames(int16_t* frames, uint64_t count) {
  return impl_->memory.spu2().pullFrames(frames, count);
}
uint64_t IopEmulator::dropSpu2Frames(uint64_t count, uint64_t crossfade) {
  return impl_->memory.spu2().dropFrames(count, crossfade);
}

}  // namespace halx::iop
