// libgraph: display and draw environments, double buffering, image
// uploads and VSync, written straight to the GS privileged-register image
// and the GS front end instead of going through GIF path 3.
#pragma once

#include <vector>

#include "stubs/hle_support.h"

namespace ps2_stubs {

// What the graphics calls need of the GS front end; the runtime host binds
// the real front end (FrontEndGsPort below), tests a recording double.
class LibgraphGsPort {
 public:
  virtual ~LibgraphGsPort() = default;
  // The runtime's syncCoreSubsystems: true when GS memory and backend are bound.
  virtual bool coreSubsystemsAvailable() = 0;
  // Runs DMA work queued by earlier register writes, so a packet given to
  // the front end now arrives after it.
  virtual void kickPendingDma() = 0;
  virtual void processGifPacket(const u8* data, u32 size) = 0;
  virtual void writeRegisterLocked(u8 address, u64 value) = 0;
  virtual bool fillContextRect(int context, u32 rgba) = 0;
};

template <class Runtime, class FrontEnd>
class FrontEndGsPort final : public LibgraphGsPort {
 public:
  FrontEndGsPort(Runtime& runtime, FrontEnd& frontEnd) : runtime_(runtime), frontEnd_(frontEnd) {}
  bool coreSubsystemsAvailable() override { return runtime_.syncCoreSubsystems(); }
  void kickPendingDma() override { runtime_.flushDmaQueues(); }
  void processGifPacket(const u8* data, u32 size) override { frontEnd_.processGifPacket(data, size); }
  void writeRegisterLocked(u8 address, u64 value) override { frontEnd_.writeRegisterLocked(address, value); }
  bool fillContextRect(int context, u32 rgba) override { return frontEnd_.fillContextRect(context, rgba); }

 private:
  Runtime& runtime_;
  FrontEnd& frontEnd_;
};

void attachLibgraphGs(PS2Runtime* runtime, LibgraphGsPort* port);
// The attached port's answer; false without one.
bool gsCoreSubsystemsAvailable(PS2Runtime* runtime);

// Field offsets of the guest records.
constexpr u32 kDBuffDisp0 = 0, kDBuffDisp1 = 40, kDBuffGifTag0 = 80, kDBuffDraw0 = 96, kDBuffClear0 = 224,
              kDBuffGifTag1 = 320, kDBuffDraw1 = 336, kDBuffClear1 = 464, kDBuffSize = 560;

void sceGsResetGraph(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsGetGParam(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDispEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsPutDispEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGszbufaddr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDrawEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsPutDrawEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDBuff(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSwapDBuff(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncV(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncPath(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefLoadImage(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsExecLoadImage(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncVCallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Bytes per row of a transfer in a pixel storage mode.
u32 gsTransferBytes(u32 psm, u32 width);

void saveLibgraphState(std::vector<u8>& out);
bool loadLibgraphState(const u8* data, u64 size, u64& cursor);
// Back to 1, 2, 1, 3 (tests).
void resetLibgraphState();

}  // namespace ps2_stubs
