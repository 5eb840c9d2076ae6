/*
 * Carries out guest pad calls by taking arguments from the registers, working on the two shared
 * port records and leaving a result in v0. Entries that go through withPort hold the pad mutex
 * while they touch a record, whereas scePadRead leaves the locking to buildPadFrame. A port has to
 * be opened before reads, commands and mode queries succeed on it. A command leaves a one-time
 * EXECCMD state behind; scePadGetState hands it out and clears it, then reports STABLE until the
 * next command.
 */
#include "input/libpad.h"

#include <cstring>

#include "input/pad_ports.h"
#include "runtime/memory/guest_call_args.h"

namespace ps2_stubs {
namespace {

using pad::PadPortState;
using pad::padPorts;

s32 arg(const R5900Context* ctx, u32 k) { return static_cast<s32>(arg32(ctx, GPR_A0 + k)); }
bool validPort(s32 port, s32 slot) { return (port == 0 || port == 1) && slot == 0; }

// Runs `body` on the record of a valid (or, with needOpen, open) port under
// the pad state mutex; v0 = its result, else `refused`.
template <typename Body>
void withPort(R5900Context* ctx, bool needOpen, s32 refused, Body body) {
  const s32 port = arg(ctx, 0), slot = arg(ctx, 1);
  s32 result = refused;
  // The port is checked before record() is called, so an index other than 0 or 1 never reaches the
  // records.
  if (validPort(port, slot)) {
    auto held = padPorts().lock();
    PadPortState& p = padPorts().record(port);
    if (!needOpen || p.open) result = body(p, port);
  }
  setReturn32(ctx, result);
}

// A command that completes at once: EXECCMD is reported once.
void commandDone(PadPortState& p) {
  // Clearing requestState here means that a value stored by scePadSetReqState lasts only until the
  // next command on the port.
  p.requestState = 0;
  p.pendingState = pad::kStateExecCmd;
}

template <typename Change>
void command(R5900Context* ctx, Change change) {
  // On a closed or invalid port neither the change nor commandDone runs, so v0 is 0 and no EXECCMD
  // becomes pending.
  withPort(ctx, true, 0, [&](PadPortState& p, s32) {
    change(p);
    commandDone(p);
    return 1;
  });
}

}  // namespace

void scePadInit(u8*, R5900Context* ctx, PS2Runtime*) {
  // resetAllLocked relies on the caller holding the mutex. It wipes both records, so ports must be
  // opened again afterwards.
  auto held = padPorts().lock();
  padPorts().resetAllLocked();
  setReturn32(ctx, 1);
}

void scePadPortOpen(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 buffer = arg32(ctx, GPR_A2);
  u8* host = buffer ? guestPointerChecked(rdram, buffer, pad::kPadFrameSize) : nullptr;
  // A null host is fine for address 0, which opens without a buffer. Only a nonzero address that
  // fails the check refuses the open, and it does so before any field has changed.
  if (buffer && !host) return setReturn32(ctx, 0);
  withPort(ctx, false, 0, [&](PadPortState& p, s32) {
    // Each open starts in digital mode with pressure off, whatever was set before. Mask 0xFFFF
    // lets every button report pressure once that mode is entered.
    p.open = 1, p.analog = 0, p.pressure = 0, p.buttonMask = 0xFFFF;
    p.dmaAddress = buffer, p.requestState = 0, p.pendingState = 0;
    if (host) std::memset(host, 0, pad::kPadFrameSize);
    return 1;
  });
}

void scePadPortClose(u8*, R5900Context* ctx, PS2Runtime*) {
  withPort(ctx, false, 0, [](PadPortState& p, s32 port) {
    p.open = 0, p.pressure = 0, p.requestState = 0, p.pendingState = 0;
    p.smallMotor = p.largeMotor = 0;
    // The motor fields must be zeroed first, because applyPortMotors sends what they hold. Without
    // force it sends the stop only if the last speeds sent were nonzero.
    padPorts().applyPortMotors(port, p, false);
    return 1;
  });
}

void scePadGetDmaStr(u8*, R5900Context* ctx, PS2Runtime*) {
  if (!validPort(arg(ctx, 0), arg(ctx, 1))) {
    // The whole register is copied, so the upper bits of a2 survive, which a 32-bit return would
    // not keep.
    ctx->gpr[GPR_V0] = ctx->gpr[GPR_A2];
    return;
  }
  withPort(ctx, false, 0, [](PadPortState& p, s32) { return static_cast<s32>(p.dmaAddress); });
}

void scePadGetFrameCount(u8*, R5900Context* ctx, PS2Runtime*) {
  // fetch_add yields the value before the increment, so the first call on a zero counter returns
  // 0. The count advances per call, not per frame read.
  setReturnU32(ctx, padPorts().frameCounter.fetch_add(1));
}

void scePadRead(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 buffer = arg32(ctx, GPR_A2);
  u8* host = guestPointerChecked(rdram, buffer, pad::kPadFrameSize);
  pad::PadFrame frame;
  // The frame is built in a local, so a closed or invalid port leaves the guest buffer as it was.
  // buildPadFrame takes the pad lock itself and is therefore called outside withPort.
  const bool built = host && pad::buildPadFrame(arg(ctx, 0), arg(ctx, 1), frame, buffer);
  if (built) std::memcpy(host, frame.data(), frame.size());
  setReturn32(ctx, built ? 1 : 0);
}

void scePadGetState(u8*, R5900Context* ctx, PS2Runtime*) {
  withPort(ctx, true, pad::kStateDisconnected, [](PadPortState& p, s32) {
    // Zero means nothing is pending. Reading consumes the state, so a second call right after a
    // command already gives STABLE.
    const u32 state = p.pendingState ? p.pendingState : pad::kStateStable;
    p.pendingState = 0;
    return static_cast<s32>(state);
  });
}

void scePadStateIntToStr(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const char* name = "UNKNOWN";
  switch (arg(ctx, 0)) {
    case pad::kStateDisconnected: name = "DISCONNECTED"; break;
    case pad::kStateFindPad: name = "FINDPAD"; break;
    case pad::kStateExecCmd: name = "EXECCMD"; break;
    case pad::kStateStable: name = "STABLE"; break;
    default: break;
  }
  // The terminator counts towards the range check: STABLE needs 7 bytes and DISCONNECTED 13, and a
  // name that does not fit is not written even in part.
  const u32 length = static_cast<u32>(std::strlen(name)) + 1;
  u8* host = guestPointerChecked(rdram, arg32(ctx, GPR_A1), length);
  if (host) std::memcpy(host, name, length);
  setReturn32(ctx, host ? 0 : -1);
}

void scePadSetReqState(u8*, R5900Context* ctx, PS2Runtime*) {
  const u32 state = arg32(ctx, GPR_A2);
  withPort(ctx, true, 1, [&](PadPortState& p, s32) {
    p.requestState = state != 0;
    p.pendingState = pad::kStateExecCmd;
    return 1;
  });
  // This overwrites the result of withPort, so v0 is 1 even for a closed port whose record was
  // left alone.
  setReturn32(ctx, 1);
}

void scePadGetReqState(u8*, R5900Context* ctx, PS2Runtime*) {
  withPort(ctx, false, 0, [](PadPortState& p, s32) { return static_cast<s32>(p.requestState); });
}

void scePadInfoAct(u8*, R5900Context* ctx, PS2Runtime*) {
  const s32 actuator = arg(ctx, 2);
  // A negative index asks for the number of actuators, 2; indexes 0 and 1 exist and give 1, higher
  // ones give 0.
  withPort(ctx, true, 0, [&](PadPortState&, s32) { return actuator < 0 ? 2 : (actuator <= 1 ? 1 : 0); });
}

void scePadInfoMode(u8*, R5900Context* ctx, PS2Runtime*) {
  const s32 term = arg(ctx, 2), offset = arg(ctx, 3);
  withPort(ctx, true, 0, [&](PadPortState& p, s32) {
    switch (term) {
      case 1: return p.analog ? 7 : 4;  // current id
      case 2: return 7;                 // extended id
      case 3: return p.analog ? 1 : 0;  // current mode index
      // Offset -1 asks for the number of modes, 2; offsets 0 and 1 give the ids 4 (digital) and 7
      // (analog).
      case 4: return offset == -1 ? 2 : offset == 0 ? 4 : offset == 1 ? 7 : 0;
      default: return 0;
    }
  });
}

void scePadSetMainMode(u8*, R5900Context* ctx, PS2Runtime*) {
  const u32 mode = arg32(ctx, GPR_A2);
  command(ctx, [&](PadPortState& p) { p.analog = mode != 0; });
}

void scePadSetActDirect(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u8* data = guestPointerChecked(rdram, arg32(ctx, GPR_A2), 6);
  if (!data) return setReturn32(ctx, 0);
  withPort(ctx, true, 0, [&](PadPortState& p, s32 port) {
    // Both start at 0, so a motor that no alignment byte selects is switched off by this call.
    u8 small = 0, large = 0;
    for (int i = 0; i < 6; ++i) {
      // The small motor takes 1 as full on, so 1 becomes 0xFF. With the default alignment, data 1,
      // 0x80 gives small 0xFF and large 0x80.
      if (p.actuatorAlign[i] == 0) small = data[i] == 1 ? 0xFF : data[i];
      else if (p.actuatorAlign[i] == 1) large = data[i];
    }
    p.smallMotor = small, p.largeMotor = large;
    padPorts().applyPortMotors(port, p, false);
    return 1;
  });
}

void scePadSetActAlign(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u8* data = guestPointerChecked(rdram, arg32(ctx, GPR_A2), 6);
  if (!data) return setReturn32(ctx, 0);
  command(ctx, [&](PadPortState& p) { std::memcpy(p.actuatorAlign.data(), data, 6); });
}

void scePadGetButtonMask(u8*, R5900Context* ctx, PS2Runtime*) {
  u16 mask = 0xFFFF;
  if (validPort(arg(ctx, 0), arg(ctx, 1))) {
    auto held = padPorts().lock();
    mask = padPorts().record(arg(ctx, 0)).buttonMask;
  }
  setReturn64(ctx, mask);
}

void scePadSetButtonInfo(u8*, R5900Context* ctx, PS2Runtime*) {
  const u16 mask = static_cast<u16>(arg32(ctx, GPR_A2));
  command(ctx, [&](PadPortState& p) { p.buttonMask = mask; });
  // As in scePadSetReqState, v0 becomes 1 even when command refused the port and kept the old
  // mask.
  setReturn32(ctx, 1);
}

void scePadInfoPressMode(u8*, R5900Context* ctx, PS2Runtime*) {
  withPort(ctx, true, 0, [](PadPortState&, s32) { return 1; });
}

void scePadEnterPressMode(u8*, R5900Context* ctx, PS2Runtime*) {
  command(ctx, [](PadPortState& p) { p.pressure = 1; });
}

void scePadExitPressMode(u8*, R5900Context* ctx, PS2Runtime*) {
  command(ctx, [](PadPortState& p) { p.pressure = 0; });
}

void scePadGetModVersion(u8*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, 0x200); }

}  // namespace ps2_stubs
