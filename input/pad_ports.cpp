/*
 * Builds pad frames from the override or the host input and sends motor speeds to the host pads,
 * with both port records guarded by one mutex. A read copies the port's mode under the lock,
 * gathers its source without it, then locks again to record what was used. Motor commands are
 * compared with the speeds last sent, so repeats do not reach the device. The functions at the end
 * forward to one shared PadPorts object.
 */
#include "input/pad_ports.h"

#include <cstring>

#include "input/pad_override.h"

namespace pad {
namespace {

// Buttons driven by binding slots 0..15.
constexpr u16 kSlotButtons[16] = {kUp, kDown, kLeft, kRight, kSquare, kCross, kCircle, kTriangle,
                                  kL1, kR1, kL2, kR2, kStart, kSelect, kL3, kR3};
// The order up, down, left, right within each stick is relied on by stickFromSlots, which reaches
// the other three slots by offset from the first.
enum StickSlot { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };
constexpr u32 kMouseLookActive = 1u << 16;

bool bit(u32 bits, int slot) { return (bits >> slot) & 1u; }

// Sticks move only when a direction is held, replacing the pad's values.
void stickFromSlots(u32 active, int up, u8& x, u8& y) {
  const float dx = float(bit(active, up + 3)) - float(bit(active, up + 2));
  // Down is positive, as in the stick bytes. Opposite keys cancel out, and if both axes end at 0
  // the pad's own values stay.
  const float dy = float(bit(active, up + 1)) - float(bit(active, up));
  if (dx != 0.0f || dy != 0.0f) stickFromDirections(dx, dy, x, y);
}

}  // namespace

PadPorts::PadPorts(GamepadStore& gamepads, BindingTable& bindings, MonotonicClock clock)
    : m_gamepads(gamepads), m_bindings(bindings), m_clock(std::move(clock)) {}

PadSource PadPorts::hostSource(int port, bool analog) {
  PadSource s;
  const GamepadSnapshot snap = m_gamepads.copy();
  // Without a valid snapshot the source stays idle: all buttons released and both sticks centred.
  if (!snap.valid) return s;
  const bool focused = snap.windowReady && snap.windowFocused;
  const bool capture = inputCapture.load() != 0;
  const GamepadEntry& e = snap.entries[port];
  if (focused && e.connected) {
    u16 buttons = e.buttons;
    // SELECT+R3 is the host menu chord: R3 reads released while it is held.
    if (!(buttons & (kSelect | kR3))) buttons |= kR3;
    // With active-low bits an AND merges the sources: a button is held if either the pad or a
    // binding holds it.
    s.buttons &= buttons;
    s.lx = e.lx, s.ly = e.ly, s.rx = e.rx, s.ry = e.ry;
    if (e.triggersValid) s.l2 = e.l2, s.r2 = e.r2, s.triggersValid = 1;
  }
  if (port == 0 && focused && !capture) {
    const WheelHold wheel{m_clock(), m_gamepads.wheelUpUntil.load(), m_gamepads.wheelDownUntil.load()};
    const u32 active = activeSlots(m_bindings.effective(), snap, wheel);
    for (int k = 0; k < 16; ++k)
      if (bit(active, k)) s.buttons &= static_cast<u16>(~kSlotButtons[k]);
    // In digital mode held stick bindings are ignored, though the pad's own stick values are still
    // passed on.
    if (analog) {
      stickFromSlots(active, kLsUp, s.lx, s.ly);
      stickFromSlots(active, kRsUp, s.rx, s.ry);
    }
  }
  if (port == 0 && analog && !capture) {
    const u32 look = m_gamepads.mouseLookWord.load();
    // Mouse-look comes last and needs both right-stick axes centred, so a moved stick or a held
    // right-stick binding takes precedence.
    if ((look & kMouseLookActive) && s.rx == kStickCentre && s.ry == kStickCentre)
      s.rx = static_cast<u8>(look), s.ry = static_cast<u8>(look >> 8);
  }
  return s;
}

bool PadPorts::buildFrame(int port, int slot, PadFrame& out, u32 guestAddress) {
  if ((port != 0 && port != 1) || slot != 0) return false;
  PadPortState mode;
  {
    // The copy lets the lock go before the override, the gamepads and the bindings are read, each
    // of which may have its own locking.
    auto held = lock();
    if (!m_ports[port].open) return false;
    mode = m_ports[port];
  }
  PadSource s;
  const PadOverrideState o = padOverrideState();
  // The override is tested before the capture flag, so it drives the frame even while a host menu
  // holds the input. With capture alone the source stays idle, but a frame is still built and
  // counted.
  if (o.active)
    s = PadSource{o.buttons, o.rightX, o.rightY, o.leftX, o.leftY, o.l2, o.r2, o.triggersValid};
  else if (!inputCapture.load())
    s = hostSource(port, mode.analog != 0);
  out = composePadFrame(mode, s);

  auto held = lock();
  PadPortState& p = m_ports[port];
  p.sourceButtons = s.buttons;
  p.sourceRX = s.rx, p.sourceRY = s.ry, p.sourceLX = s.lx, p.sourceLY = s.ly;
  p.sourceL2 = s.l2, p.sourceR2 = s.r2, p.triggersValid = s.triggersValid;
  p.lastFrame = out;
  p.fromOverride = o.active ? 1 : 0;
  p.fromAltSource = 0;
  p.frameValid = 1;
  p.lastReadAddress = guestAddress;
  ++p.readCount;
  return true;
}

// Without a device set or a connected pad the command is dropped. A pad with a HID index is driven
// that way even if it also has a controller index.
void PadPorts::routeRumble(int port, u8 small, u8 large) {
  RumbleDevices* devices = m_devices.load();
  if (!devices) return;
  const GamepadEntry e = m_gamepads.entry(port);
  if (!e.connected) return;
  if (e.hidIndex >= 0)
    devices->hidRumble(e.hidIndex, small, large);
  else if (e.xinputIndex >= 0)
    devices->controllerRumble(e.xinputIndex, static_cast<u16>(large * 257), static_cast<u16>(small * 257));
}

// The callers hold the pad lock, since the record's sent values are compared and updated here.
// With rumble off the speeds become 0, but smallMotor and largeMotor are kept for when it is
// switched on again.
void PadPorts::applyPortMotors(int port, PadPortState& r, bool force) {
  const bool on = rumbleEnabled();
  const u8 small = on ? r.smallMotor : 0, large = on ? r.largeMotor : 0;
  // Multiplying by 257 spreads a byte over the full 16-bit range: 0x80 becomes 32896 and 255
  // becomes 65535.
  const u16 sentLarge = static_cast<u16>(large * 257), sentSmall = static_cast<u16>(small * 257);
  if (!force) {
    // Before the first send there is nothing to compare with, so zeros count as a repeat and a
    // motor that never ran gets no stop.
    const bool repeat = r.motorSent ? (r.sentLarge == sentLarge && r.sentSmall == sentSmall) : (!small && !large);
    if (repeat) return;
  }
  r.sentLarge = sentLarge, r.sentSmall = sentSmall, r.motorSent = 1;
  routeRumble(port, small, large);
}

void PadPorts::stopAllMotorsLocked() {
  for (int k = 0; k < 2; ++k) {
    PadPortState& p = m_ports[k];
    p.smallMotor = p.largeMotor = 0;
    // Only a port whose last speeds were nonzero gets its own stop; stopAll below is called either
    // way when a device is set.
    if (p.motorSent && (p.sentLarge || p.sentSmall)) {
      p.sentLarge = p.sentSmall = 0;
      routeRumble(k, 0, 0);
    }
  }
  if (RumbleDevices* devices = m_devices.load()) devices->stopAll();
}

void PadPorts::stopAllRumble() {
  auto held = lock();
  stopAllMotorsLocked();
}

void PadPorts::resetAllLocked() {
  // The motors must stop before the records are wiped, because the sent speeds in them tell which
  // ports are running.
  stopAllMotorsLocked();
  m_ports = {};
}

void PadPorts::setRumbleEnabled(bool enabled) {
  // The flag is stored first because applyPortMotors reads it. Switching off forces zeros out even
  // if nothing was sent before; switching on resends stored values only where they differ from
  // those last sent.
  m_rumbleEnabled.store(enabled ? 1 : 0);
  auto held = lock();
  for (int k = 0; k < 2; ++k) applyPortMotors(k, m_ports[k], !enabled);
}

void PadPorts::forgetPort(int port) {
  auto held = lock();
  PadPortState& p = m_ports[port];
  p.sourceButtons = 0xFFFF;
  p.sourceRX = p.sourceRY = p.sourceLX = p.sourceLY = kStickCentre;
  p.sourceL2 = p.sourceR2 = 0;
  p.triggersValid = 0;
  p.smallMotor = p.largeMotor = 0;
  p.sentLarge = p.sentSmall = 0;
  // No command is sent here. With motorSent cleared, the next nonzero speeds go out even if they
  // equal the old ones. The open flag and the modes are left alone.
  p.motorSent = 0;
}

void PadPorts::debugSnapshot(PadDebugSnapshot& out) {
  out = PadDebugSnapshot{};
  // The override has its own mutex, so it is copied before the pad lock is taken and the two are
  // never held together.
  const PadOverrideState o = padOverrideState();
  out.overrideActive = o.active ? 1 : 0;
  out.overrideButtons = o.buttons;
  out.overrideRX = o.rightX, out.overrideRY = o.rightY, out.overrideLX = o.leftX, out.overrideLY = o.leftY;
  auto held = lock();
  for (int k = 0; k < 2; ++k) {
    const PadPortState& p = m_ports[k];
    PadDebugPort& d = out.ports[k];
    d.open = p.open, d.analog = p.analog, d.pressure = p.pressure;
    d.fromOverride = p.fromOverride, d.fromAltSource = p.fromAltSource, d.frameValid = p.frameValid;
    d.buttonMask = p.buttonMask, d.sourceButtons = p.sourceButtons;
    d.dmaAddress = p.dmaAddress, d.requestState = p.requestState;
    d.readCount = p.readCount, d.lastReadAddress = p.lastReadAddress;
    d.sourceRX = p.sourceRX, d.sourceRY = p.sourceRY, d.sourceLX = p.sourceLX, d.sourceLY = p.sourceLY;
    d.lastFrame = p.lastFrame;
  }
}

GamepadStore& gamepadStore() {
  static GamepadStore store;
  return store;
}

PadPorts& padPorts() {
  // The store is fetched while the ports are being constructed, so it exists before them and, as a
  // function static, is destroyed after them.
  static PadPorts ports(gamepadStore(), bindingTable(), monotonicMilliseconds);
  return ports;
}

bool buildPadFrame(int port, int slot, PadFrame& out, u32 guestAddress) {
  return padPorts().buildFrame(port, slot, out, guestAddress);
}
void savePadState(std::vector<u8>& out) { padPorts().save(out); }
bool loadPadState(const u8* data, u64 size, u64& cursor) { return padPorts().load(data, size, cursor); }
void setUiInputCapture(bool captured) { padPorts().inputCapture.store(captured ? 1 : 0); }
void initPadSnapshot(PadDebugSnapshot& out) { padPorts().debugSnapshot(out); }
void stopAllRumble() { padPorts().stopAllRumble(); }
void setRumbleEnabled(bool enabled) { padPorts().setRumbleEnabled(enabled); }
bool isRumbleEnabled() { return padPorts().rumbleEnabled(); }

}  // namespace pad
