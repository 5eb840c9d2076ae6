/*
 * Routes the runtime's SIF requests to the command, DMA and sound code. A kernel call is looked up
 * by number and run with the guest context, and a false answer leaves it to the kernel. Command
 * packets go on to dispatchSifCommand. sifLayers creates the object on first use.
 */
#include "sif/sif_layers.h"

#include "runtime/ps2_runtime.h"
#include "sif/sif_command.h"

namespace ps2_stubs {

namespace {

// The four SIF calls the kernel-call switch reaches; any other number is the kernel's.
SifBody kernelCallBody(s32 number) {
  switch (number) {
    // The negative forms of the numbers reach the same bodies.
    case 118: case -118: return sceSifDmaStat;
    case 119: case -119: return sceSifSetDma;
    case 121: case -121: return sceSifSetReg;
    case 122: case -122: return sceSifGetReg;
    default: return nullptr;
  }
}

}  // namespace

SifLayers::SifLayers(PS2Runtime& runtime) : runtime_(runtime) { resetSifCommandState(command); }

bool SifLayers::kernelCall(s32 number, u8* rdram, R5900Context* ctx) {
  const SifBody body = kernelCallBody(number);
  if (!body) return false;
  body(rdram, ctx, &runtime_);
  return true;
}

bool SifLayers::deliverCommand(u32 commandId, const void* packet, u64 packetSize) {
  return dispatchSifCommand(runtime_.rdram(), &runtime_, commandId, packet, packetSize);
}

void SifLayers::resetForRun() {
  {
    std::lock_guard lock(command.lock);
    resetSifCommandState(command);
  }
  resetLibsdState(libsd);
}

// SifLayers is the one SifPort there is.
SifLayers& sifLayers(PS2Runtime& runtime) {
  // Held across both the test and the attach, so two threads arriving first can't each make an
  // object.
  std::lock_guard lock(runtime.sdkMutex());
  if (!runtime.sif()) runtime.attachSif(std::make_unique<SifLayers>(runtime));
  return static_cast<SifLayers&>(*runtime.sif());
}

}  // namespace ps2_stubs
