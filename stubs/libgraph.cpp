/*
 * Builds display and drawing environments as guest records, and applies such records to the GS.
 * The SetDef calls compute register values and store them in guest memory; the Put, Swap and Exec
 * calls read them back, then write display values to the privileged-register image and drawing
 * values through the attached port. sceGsResetGraph stores the video mode in gState, which later
 * decides the SMODE2 value, the depth buffer address and the VSync wait, so it should run before
 * the environments are built. Image uploads go to the port as GIF packets.
 */
#include "stubs/libgraph.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "kernel/ee_scheduler.h"
#include "kernel/ee_syscalls.h"
#include "runtime/ps2_runtime.h"
#include "stubs/sdk_runtime_state.h"

namespace ps2_stubs {
namespace {

// Guest view of scratchpad offset 0x100, where copyGParam writes and zbufAddress reads; the three
// must stay in step.
constexpr u32 kGParamAddress = 0x70000100;
// Slots of the privileged-register image.
constexpr u32 PMODE = 0, SMODE2 = 2, DISPFB1 = 7, DISPLAY1 = 8, DISPFB2 = 9, DISPLAY2 = 10, BGCOLOR = 14;

// Interlace, output mode and field mode as last given to sceGsResetGraph, then a byte that changes
// only through a state load. It is shared by every runtime in the process.
std::array<u8, 4> gState = {1, 2, 1, 3};

// One A+D entry of a GIF packet: data first, register address second. Arrays of it are copied raw
// to and from guest records, so order and size are fixed.
struct AdPair {
  u64 data;
  u64 reg;
};

LibgraphGsPort* gsPort(PS2Runtime* runtime) { return runtime ? sdkState(runtime).gs : nullptr; }
bool coreAvailable(PS2Runtime* runtime) {
  LibgraphGsPort* gs = gsPort(runtime);
  return gs && gs->coreSubsystemsAvailable();
}

void setPrivileged(PS2Runtime* runtime, u32 slot, u64 value) { runtime->gsPrivilegedRegisters()[slot] = value; }

// A record is handled only when it lies wholly inside one region.
bool readRecord(u8* rdram, u32 address, void* out, u32 size) {
  return rdram && guestPointer(rdram, address) && guestBytesLeft(address) >= size &&
         readGuestSpan(rdram, address, out, size);
}
bool writeRecord(u8* rdram, u32 address, const void* in, u32 size) {
  return rdram && guestPointer(rdram, address) && guestBytesLeft(address) >= size &&
         writeGuestSpan(rdram, address, in, size);
}

// Argument 5 and beyond: registers t0.. or the guest stack from sp + 16.
u32 stackWord(u8* rdram, const R5900Context* ctx, u32 offset) {
  u32 v = 0;
  if (rdram) readGuestSpan(rdram, arg32(ctx, GPR_SP) + offset, &v, 4);
  return v;
}
// Picks one source for the whole group and never mixes them. Registers win if one of them is
// nonzero or the stack words are all zero; t0 = t1 = 0 with stack words 2 and 0 therefore yields
// the stack pair.
template <size_t N>
std::array<u32, N> gatherExtra(u8* rdram, const R5900Context* ctx) {
  std::array<u32, N> regs{}, stack{};
  bool regsUsed = false, stackZero = true;
  for (size_t k = 0; k < N; ++k) {
    regs[k] = arg32(ctx, GPR_T0 + static_cast<u32>(k));
    stack[k] = stackWord(rdram, ctx, 16 + 4 * static_cast<u32>(k));
    regsUsed |= regs[k] != 0;
    stackZero &= stack[k] == 0;
  }
  return regsUsed || stackZero ? regs : stack;
}

// Depth buffer base in GS pages, placed after two frame buffers. A page is 64 pixels wide and 32
// lines high, or 64 lines for 16-bit formats, which have bit 1 set. 640x448 in format 0 gives 10 *
// 14 * 2 = 280. Sizes are cut to signed 16 bits first.
s32 zbufAddress(PS2Runtime* runtime, u32 psm, u32 w, u32 h) {
  const s32 sw = static_cast<int16_t>(w), sh = static_cast<int16_t>(h);
  const s32 pw = (sw + 63) / 64;
  const s32 ph = (psm & 2) ? (sh + 63) / 64 : (sh + 31) / 32;
  s32 multiplier = 2;
  if (runtime && runtime->scratchpad()) {
    u64 block = 0;
    std::memcpy(&block, runtime->scratchpad() + 0x100, 8);
    // One frame buffer is counted instead of two when the scratchpad copy holds interlace 1 and
    // output mode 0, with bytes 4 and 5 zero. Bytes 2 and 3 are masked out.
    if ((block & 0xFFFF0000FFFFull) == 1) multiplier = 1;
  }
  return static_cast<int16_t>(pw * ph * multiplier);
}

// Centres the picture on 2048 in the GS's 12.4 fixed-point space: width 640 gives (2048 - 320) *
// 16 = 27648.
u64 xyOffset(u32 w, u32 h) {
  const u64 ofx = static_cast<u16>((2048 - (static_cast<s32>(w) >> 1)) * 16);
  const u64 ofy = static_cast<u16>((2048 - (static_cast<s32>(h) >> 1)) * 16);
  return ofx | ofy << 32;
}

// Depth testing stays enabled even for ztest 0, which becomes "always pass" (0x30000). A ztest of
// 2 gives 0x50000, greater or equal.
u64 testValue(u32 ztest) { return (ztest & 3) == 0 ? 0x30000 : 0x10000 | u64{ztest & 3} << 17; }

void buildDrawEnv(AdPair out[8], u32 w, u32 h, u32 fbp, u32 fbw, u32 psm, u32 zbp, u32 zpsm, u32 ztest, u32 dthe) {
  out[0] = {(fbp & 0x1FF) | u64{fbw & 0x3F} << 16 | u64{psm & 0x3F} << 24, 0x4C};
  out[1] = {(zbp & 0x1FF) | u64{zpsm & 0xF} << 24 | u64{(ztest & 3) == 0 ? 1u : 0u} << 32, 0x4E};
  // Bit 32 masks depth writes, so ztest 0 neither tests nor changes the depth buffer.
  out[2] = {xyOffset(w, h), 0x18};
  out[3] = {u64{(w - 1) & 0x7FF} << 16 | u64{(h - 1) & 0x7FF} << 48, 0x40};
  out[4] = {1, 0x1A};
  out[5] = {1, 0x46};
  out[6] = {dthe & 0xFF, 0x45};
  out[7] = {testValue(ztest), 0x47};
}

// A sprite over the whole picture, drawn with the depth test forced to pass; the last pair puts
// the caller's test back. For 640x448 it runs from (1728, 1824) to (2368, 2272), matching the
// offset from xyOffset. sceGsSwapDBuff recognises the packet by pairs 2 to 4, so their positions
// matter.
void buildClearPacket(AdPair out[6], u32 w, u32 h, u32 rgba, u32 ztest, u32 context) {
  const s32 x0 = 2048 - (static_cast<s32>(w) >> 1), y0 = 2048 - (static_cast<s32>(h) >> 1);
  out[0] = {0x30000, 0x47u + context};
  out[1] = {6 | u64{context & 1} << 9, 0x00};
  out[2] = {rgba, 0x01};
  out[3] = {static_cast<u16>(x0 * 16) | u64{static_cast<u16>(y0 * 16)} << 16, 0x05};
  out[4] = {static_cast<u16>((x0 + static_cast<s32>(w)) * 16) | u64{static_cast<u16>((y0 + static_cast<s32>(h)) * 16)} << 16,
            0x05};
  out[5] = {testValue(ztest), 0x47u + context};
}

struct DispEnv {
  u64 pmode, smode2, dispfb, display, bgcolor;
};
// The struct is copied raw from guest memory, and the second display record in a double buffer
// starts at offset 40.
static_assert(sizeof(DispEnv) == 40);

// Both display circuits get the same buffer and window, so the picture does not depend on which
// one PMODE enables.
void putDisplay(PS2Runtime* runtime, const DispEnv& d) {
  setPrivileged(runtime, PMODE, d.pmode);
  setPrivileged(runtime, SMODE2, d.smode2);
  setPrivileged(runtime, DISPFB1, d.dispfb);
  setPrivileged(runtime, DISPFB2, d.dispfb);
  setPrivileged(runtime, DISPLAY1, d.display);
  setPrivileged(runtime, DISPLAY2, d.display);
  setPrivileged(runtime, BGCOLOR, d.bgcolor);
}

void writePairs(LibgraphGsPort* gs, const AdPair* pairs, size_t n) {
  for (size_t k = 0; k < n; ++k) gs->writeRegisterLocked(static_cast<u8>(pairs[k].reg), pairs[k].data);
}

void copyGParam(PS2Runtime* runtime) { std::memcpy(runtime->scratchpad() + 0x100, gState.data(), 4); }

}  // namespace

void attachLibgraphGs(PS2Runtime* runtime, LibgraphGsPort* port) { sdkState(runtime).gs = port; }
bool gsCoreSubsystemsAvailable(PS2Runtime* runtime) { return coreAvailable(runtime); }

u32 gsTransferBytes(u32 psm, u32 width) {
  if (psm == 2 || psm == 10) return width * 2;
  if (psm == 19) return width;
  // Two pixels share a byte, so an odd width rounds up: 5 pixels take 3 bytes.
  if (psm == 20) return (width + 1) / 2;
  return width * 4;
}

// Acts only for mode 0; other modes return 0 untouched. A runtime without a bound core fails
// before gState changes, while a null runtime still records the settings.
void sceGsResetGraph(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 mode = arg32(ctx, GPR_A0), interlace = arg32(ctx, GPR_A1), omode = arg32(ctx, GPR_A2),
            ffmode = arg32(ctx, GPR_A3);
  if (mode != 0) return setReturn32(ctx, 0);
  if (runtime && !coreAvailable(runtime)) return setReturn32(ctx, -1);
  gState[0] = interlace & 1;
  gState[1] = static_cast<u8>(omode);
  gState[2] = ffmode & 1;
  if (runtime) {
    if (runtime->scratchpad()) copyGParam(runtime);
    setPrivileged(runtime, PMODE, 0x8005);
    setPrivileged(runtime, SMODE2, (ffmode & 1) << 1 | (interlace & 1));
    LibgraphGsPort* gs = gsPort(runtime);
    gs->kickPendingDma();
    // The tag announces five A+D pairs and ends the packet. 0x1400 is a width of 10 * 64 pixels,
    // and the window value holds 639 and 447, so the default is 640x448.
    const u64 packet[12] = {0x1000000000008005ull, 0xE,    0x1400, 0x59, 0x1BF27F00000000ull, 0x5A,
                            0x1400,                0x5B,   0x1BF27F00000000ull, 0x5C, 0, 0x5F};
    gs->processGifPacket(reinterpret_cast<const u8*>(packet), sizeof packet);
  }
  setReturn32(ctx, 0);
}

void sceGsGetGParam(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (!runtime || !runtime->scratchpad()) return setReturn32(ctx, 0);
  copyGParam(runtime);
  setReturnU32(ctx, kGParamAddress);
}

void sceGsSetDefDispEnv(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const auto [dx, dy] = gatherExtra<2>(rdram, ctx);
  u32 w = arg32(ctx, GPR_A2), h = arg32(ctx, GPR_A3);
  if (w == 0) w = 640;
  if (h == 0) h = 448;
  const u64 fb[2] = {u64{(w + 63) / 64} << 9 | u64{arg32(ctx, GPR_A1) & 0x1F} << 15,
                     (dx & 0xFFF) | u64{dy & 0x7FF} << 12 | u64{(w - 1) & 0xFFF} << 32 | u64{(h - 1) & 0x7FF} << 44};
  // Skips the first 16 bytes: the record's PMODE and SMODE2 stay as the guest left them, and so
  // does the background colour after these two values.
  writeRecord(rdram, arg32(ctx, GPR_A0) + 16, fb, sizeof fb);
  setReturn32(ctx, 0);
}

void sceGsPutDispEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  DispEnv d;
  if (!readRecord(rdram, arg32(ctx, GPR_A0), &d, sizeof d)) return setReturn32(ctx, -1);
  if (coreAvailable(runtime)) putDisplay(runtime, d);
  setReturn32(ctx, 0);
}

void sceGszbufaddr(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  setReturn32(ctx, zbufAddress(runtime, arg32(ctx, GPR_A0), arg32(ctx, GPR_A2), arg32(ctx, GPR_A3)));
}

void sceGsSetDefDrawEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const auto [ztest, zpsm] = gatherExtra<2>(rdram, ctx);
  const u32 psm = arg32(ctx, GPR_A1);
  u32 w = arg32(ctx, GPR_A2), h = arg32(ctx, GPR_A3);
  // The test uses the signed low half, so 0xFFFF counts as -1 and also falls back to 640.
  if (static_cast<int16_t>(w) < 1) w = 640;
  if (static_cast<int16_t>(h) < 1) h = 448;
  const u32 zbp = static_cast<u32>(zbufAddress(runtime, psm, w, h));
  AdPair env[8];
  buildDrawEnv(env, w, h, 0, ((w + 63) / 64) & 0x3F, psm & 0xF, zbp, zpsm & 0xF, ztest & 3, (psm >> 1) & 1);
  writeRecord(rdram, arg32(ctx, GPR_A0), env, sizeof env);
  // The count of A+D pairs in the record.
  setReturn32(ctx, 8);
}

void sceGsPutDrawEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  AdPair env[8];
  if (!readRecord(rdram, arg32(ctx, GPR_A0), env, sizeof env)) return setReturn32(ctx, -1);
  if (coreAvailable(runtime)) writePairs(gsPort(runtime), env, 8);
  setReturn32(ctx, 0);
}

void sceGsSetDefDBuff(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  static u32 callCounter = 0;
  const u32 call = ++callCounter;
  const auto [ztest, zpsm, clear] = gatherExtra<3>(rdram, ctx);
  const u32 db = arg32(ctx, GPR_A0), psm = arg32(ctx, GPR_A1);
  u32 w = arg32(ctx, GPR_A2), h = arg32(ctx, GPR_A3);
  const bool verbose = verboseLogsEnabled();
  if (verbose) {
    std::fprintf(stderr, "[sceGsSetDefDBuff] env=%08x psm=%u w=%u h=%u ztest=%u zpsm=%u clear=%u t0=%08x t1=%08x t2=%08x\n",
                 db, psm, w, h, ztest, zpsm, clear, arg32(ctx, GPR_T0), arg32(ctx, GPR_T1), arg32(ctx, GPR_T2));
    std::fprintf(stderr, "[velquor:boot102-dbuff] call=%u stage=after-entry-log\n", call);
  }
  if (w == 0) w = 640;
  if (h == 0) h = 448;
  const u32 fbw = std::max(1u, (w + 63) / 64);
  const u32 ph = (psm & 2) ? (h + 63) / 64 : (h + 31) / 32;
  // Page number of the second buffer, right after the first: 10 * 14 = 140 for 640x448 in a 32-bit
  // format.
  const u32 fbp1 = fbw * ph;
  if (verbose) std::fprintf(stderr, "[velquor:boot102-dbuff] call=%u stage=before-zbuf\n", call);
  const u32 zbp = static_cast<u32>(zbufAddress(runtime, psm, w, h));
  if (verbose) std::fprintf(stderr, "[velquor:boot102-dbuff] call=%u stage=after-zbuf zbuf=0x%08x\n", call, zbp);
  const u64 smode2 = (gState[2] & 1u) << 1 | (gState[0] & 1u);
  const u64 dispfb0 = u64{psm & 0x1F} << 15 | u64{fbw & 0x3F} << 9;
  const u64 dispfb1 = dispfb0 | (fbp1 & 0x1FF);
  const u64 display = 0x2027C | u64{(w - 1) & 0xFFF} << 32 | u64{(h - 1) & 0x7FF} << 44;
  u8 record[kDBuffSize] = {};
  // Display and drawing are crossed: half 0 shows buffer 1 while drawing into buffer 0, and half 1
  // does the opposite. The guest thus never shows the buffer being drawn.
  const DispEnv disp0{0x8007, smode2, dispfb1, display, 0}, disp1{0x8007, smode2, dispfb0, display, 0};
  std::memcpy(record + kDBuffDisp0, &disp0, 40);
  std::memcpy(record + kDBuffDisp1, &disp1, 40);
  // 14 pairs when the 6 clear pairs follow the 8 drawing pairs, otherwise 8. Without a clear those
  // slots stay zero, which sceGsSwapDBuff takes as no clear.
  const u64 tag[2] = {clear ? 0x100000000000800Eull : 0x1000000000008008ull, 0xE};
  std::memcpy(record + kDBuffGifTag0, tag, 16);
  std::memcpy(record + kDBuffGifTag1, tag, 16);
  AdPair env[8];
  buildDrawEnv(env, w, h, 0, fbw, psm, zbp, zpsm, ztest, 0);
  std::memcpy(record + kDBuffDraw0, env, sizeof env);
  buildDrawEnv(env, w, h, fbp1, fbw, psm, zbp, zpsm, ztest, 0);
  std::memcpy(record + kDBuffDraw1, env, sizeof env);
  if (clear) {
    AdPair packet[6];
    buildClearPacket(packet, w, h, 0, ztest, 0);
    std::memcpy(record + kDBuffClear0, packet, sizeof packet);
    std::memcpy(record + kDBuffClear1, packet, sizeof packet);
  }
  if (verbose) std::fprintf(stderr, "[velquor:boot102-dbuff] call=%u stage=before-write env=0x%08x\n", call, db);
  if (!writeRecord(rdram, db, record, sizeof record)) {
    if (verbose) std::fprintf(stderr, "[velquor:boot102-dbuff] call=%u stage=write-failed\n", call);
    return setReturn32(ctx, -1);
  }
  if (verbose) {
    std::fprintf(stderr, "[velquor:boot102-dbuff] call=%u stage=after-write\n", call);
    std::fprintf(stderr, "[velquor:boot102-dbuff] call=%u stage=return result=0\n", call);
  }
  setReturn32(ctx, 0);
}

// Applies the half chosen by the low bit of a1 and returns the other index, ready for the next
// swap. The record is read whole first, so a bad address changes no register.
void sceGsSwapDBuff(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 f = arg32(ctx, GPR_A1) & 1;
  u8 record[kDBuffSize];
  if (!runtime || !readRecord(rdram, arg32(ctx, GPR_A0), record, sizeof record)) return setReturn32(ctx, -1);
  const bool core = coreAvailable(runtime);
  LibgraphGsPort* gs = gsPort(runtime);
  DispEnv disp;
  std::memcpy(&disp, record + (f ? kDBuffDisp1 : kDBuffDisp0), sizeof disp);
  AdPair env[8], clear[6];
  std::memcpy(env, record + (f ? kDBuffDraw1 : kDBuffDraw0), sizeof env);
  std::memcpy(clear, record + (f ? kDBuffClear1 : kDBuffClear0), sizeof clear);
  if (core) {
    putDisplay(runtime, disp);
    writePairs(gs, env, 8);
  }
  // The slots must hold a colour and two vertices. The clear comes after the drawing environment
  // because it has to hit the newly selected buffer.
  const bool wellFormed = (clear[2].reg & 0xFF) == 1 && (clear[3].reg & 0xFF) == 5 && (clear[4].reg & 0xFF) == 5;
  if (wellFormed && gs) gs->fillContextRect(0, static_cast<u32>(clear[2].data));
  if (wellFormed && core) writePairs(gs, clear, 6);
  setReturn32(ctx, static_cast<s32>(f ^ 1));
}

void sceGsSyncV(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = schedulerOf(runtime);
  if (!s) throw std::runtime_error("kernel call without an EE scheduler");
  ps2_syscalls::waitVSyncEvent(*s, rdram, ctx, gState[0] != 0 ? -1 : 1);
}

void sceGsSyncVCallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* s = schedulerOf(runtime);
  if (!s) return setReturn32(ctx, 0);
  // The kernel is entered before the callback changes. The caller's gp goes along with the
  // handler, since MIPS code reaches its small globals through it.
  s->enterKernel(ctx, rdram);
  setReturnU32(ctx, s->setVSyncCallback(arg32(ctx, GPR_A0), arg32(ctx, GPR_GP)));
}

// A nonzero a0 asks for a snapshot as a bit mask: VIF1 DMA and GIF both busy give 1 | 16 = 17.
// Zero waits until the four units are idle. A null runtime reports idle to the first and failure
// to the second.
void sceGsSyncPath(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  constexpr u32 D1_CHCR = 0x10009000, D2_CHCR = 0x1000A000, VIF1_STAT = 0x10003C00, GIF_STAT = 0x10003020;
  if (!runtime) return setReturn32(ctx, arg32(ctx, GPR_A0) ? 0 : -1);
  if (arg32(ctx, GPR_A0) != 0) {
    u32 bits = 0;
    if (runtime->readHwRegister(D1_CHCR) & 0x100) bits |= 1;
    if (runtime->readHwRegister(D2_CHCR) & 0x100) bits |= 2;
    if (runtime->readHwRegister(VIF1_STAT) & 0x1F000003) bits |= 4;
    if (runtime->readHwRegister(GIF_STAT) & 0xC00) bits |= 16;
    return setReturnU32(ctx, bits);
  }
  // Queued DMA work is started first, so the waits cover it too.
  runtime->flushDmaQueues();
  // One budget of 0x1000000 polls is shared by the four waits; running out returns -1 instead of
  // hanging.
  u32 polls = 0;
  const std::pair<u32, u32> waits[4] = {{D1_CHCR, 0x100}, {D2_CHCR, 0x100}, {VIF1_STAT, 0x1F000003}, {GIF_STAT, 0xC00}};
  for (const auto& [reg, mask] : waits) {
    while (runtime->readHwRegister(reg) & mask)
      if (++polls > 0x1000000) return setReturn32(ctx, -1);
  }
  setReturn32(ctx, 0);
}

void sceGsSetDefLoadImage(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  u32 x, y, w = 0, h = 0;
  // A nonzero width or height shows where the caller put the rectangle: registers first, then the
  // stack. If neither has one, the size stays 0 and x and y are each taken from the stack, or from
  // the register if that word is 0.
  if (arg32(ctx, GPR_T2) || arg32(ctx, GPR_T3)) {
    x = arg32(ctx, GPR_T0), y = arg32(ctx, GPR_T1), w = arg32(ctx, GPR_T2), h = arg32(ctx, GPR_T3);
  } else if (stackWord(rdram, ctx, 24) || stackWord(rdram, ctx, 28)) {
    x = stackWord(rdram, ctx, 16), y = stackWord(rdram, ctx, 20), w = stackWord(rdram, ctx, 24),
    h = stackWord(rdram, ctx, 28);
  } else {
    x = stackWord(rdram, ctx, 16);
    if (!x) x = arg32(ctx, GPR_T0);
    y = stackWord(rdram, ctx, 20);
    if (!y) y = arg32(ctx, GPR_T1);
  }
  u8 record[12];
  const u16 xywh[4] = {static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(w), static_cast<u16>(h)};
  // Packs base, buffer width and format: 0x300, 1 and 0 give 0x00010300. sceGsExecLoadImage
  // unpacks the same layout.
  const u32 dest = (arg32(ctx, GPR_A1) & 0xFFFF) | (arg32(ctx, GPR_A2) & 0xFF) << 16 | arg32(ctx, GPR_A3) << 24;
  std::memcpy(record, xywh, 8);
  std::memcpy(record + 8, &dest, 4);
  writeRecord(rdram, arg32(ctx, GPR_A0), record, sizeof record);
  setReturn32(ctx, 0);
}

void sceGsExecLoadImage(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  u8 record[12];
  if (!runtime || !coreAvailable(runtime) || !readRecord(rdram, arg32(ctx, GPR_A0), record, sizeof record))
    return setReturn32(ctx, -1);
  u16 xywh[4];
  u32 dest;
  std::memcpy(xywh, record, 8);
  std::memcpy(&dest, record + 8, 4);
  const u32 x = xywh[0], y = xywh[1], w = xywh[2], h = xywh[3];
  const u32 dbp = dest & 0xFFFF, dpsm = dest >> 24;
  u32 dbw = (dest >> 16) & 0xFF;
  const u32 rowBytes = gsTransferBytes(dpsm, w);
  if (rowBytes == 0) return setReturn32(ctx, -1);
  if (dbw == 0) dbw = std::max(1u, (w + 63) / 64);
  // 64 bits are needed, as two 16-bit sizes at 4 bytes a pixel can pass 32 bits.
  const u64 total = u64{h} * rowBytes;
  const u32 src = arg32(ctx, GPR_A1);
  // The whole image must lie inside its region; a straddling source is refused.
  if (!guestPointer(rdram, src) || total > guestBytesLeft(src)) return setReturn32(ctx, -1);
  const u8* source = guestPointer(rdram, src);
  LibgraphGsPort* gs = gsPort(runtime);
  gs->kickPendingDma();
  // Four A+D pairs set buffer, position, size and direction. Direction comes last because writing
  // it starts the host-to-local transfer.
  const u64 setup[10] = {0x1000000000008004ull,
                         0xE,
                         u64{dbp & 0x3FFF} << 32 | u64{dbw & 0x3F} << 48 | u64{dpsm & 0x3F} << 56 |
                             u64{dpsm & 0x3F} << 24 | u64{1} << 16,
                         0x50,
                         u64{x & 0x7FF} << 32 | u64{y & 0x7FF} << 48,
                         0x51,
                         u64{w} | u64{h} << 32,
                         0x52,
                         0,
                         0x53};
  gs->processGifPacket(reinterpret_cast<const u8*>(setup), sizeof setup);
  const u64 quadwords = (total + 15) / 16;
  std::vector<u8> chunk;
  for (u64 sent = 0; sent < quadwords;) {
    // A GIF tag counts at most 0x7FFF quadwords. A 640x448 32-bit image is 71680, so it goes as
    // 32767, 32767 and 6146, with the end-of-packet bit on the last.
    const u64 n = std::min<u64>(quadwords - sent, 0x7FFF);
    const bool last = sent + n == quadwords;
    chunk.assign(16 + n * 16, 0);
    const u64 tag = n | (last ? 0x8000ull : 0) | 0x0800000000000000ull;
    std::memcpy(chunk.data(), &tag, 8);
    const u64 from = sent * 16;
    // Stops at the image's last byte, and the rest of the final quadword stays zero: 20 bytes fill
    // two quadwords with 12 bytes of padding.
    std::memcpy(chunk.data() + 16, source + from, std::min<u64>(n * 16, total - from));
    gs->processGifPacket(chunk.data(), static_cast<u32>(chunk.size()));
    sent += n;
  }
  setReturn32(ctx, 0);
}

void saveLibgraphState(std::vector<u8>& out) {
  appendU32(out, 1);
  appendBytes(out, gState.data(), 4);
}

// Takes version 1 followed by the four gState bytes. On failure neither gState nor the cursor
// moves.
bool loadLibgraphState(const u8* data, u64 size, u64& cursor) {
  if (!blockStartValid(data, size, cursor) || size - cursor < 8) return false;
  u32 version;
  std::memcpy(&version, data + cursor, 4);
  if (version != 1) return false;
  std::memcpy(gState.data(), data + cursor + 4, 4);
  cursor += 8;
  return true;
}

void resetLibgraphState() { gState = {1, 2, 1, 3}; }

}  // namespace ps2_stubs
