/*
 * Builds one snapshot of the host devices per poll and carries rumble back to them. Window state
 * and keys come first, then pads fill the two entries in a fixed order: HID pads, Xbox-type
 * controllers, then the rest. The finished snapshot is published before the ports and the menu
 * navigator hear of changes. Rumble arrives from the ports by user index, and m_usersMutex guards
 * the table that turns it into a controller id. A long rumble is sent again by later polls, so it
 * lasts only while polling goes on.
 */
#include "input/gamepad_poll.h"

#include <algorithm>
#include <cmath>

namespace pad {
namespace {

using platform::HostControllerState;

// Game controller buttons to the PS2 button word; both paths share it.
struct ButtonMap {
  // A bit position in the controller's button word, whereas ps2 is a mask.
  int host;
  u16 ps2;
};
// L2 and R2 are absent because they come from the analog trigger axes; fillControllers clears
// their bits itself.
constexpr ButtonMap kButtons[] = {
    {platform::kPadDpadUp, kUp},         {platform::kPadDpadDown, kDown},       {platform::kPadDpadLeft, kLeft},
    {platform::kPadDpadRight, kRight},   {platform::kPadStart, kStart},         {platform::kPadBack, kSelect},
    {platform::kPadLeftStick, kL3},      {platform::kPadRightStick, kR3},       {platform::kPadLeftShoulder, kL1},
    {platform::kPadRightShoulder, kR1},  {platform::kPadA, kCross},             {platform::kPadB, kCircle},
    {platform::kPadX, kSquare},          {platform::kPadY, kTriangle},
};
constexpr i64 kRumbleResendMs = 60000;  // before SDL's 65535 ms cap

// Numbers stay with a controller while it is attached: the ones that left
// are freed, newcomers take the lowest free number (none past four).
void assignSlots(std::array<int, 4>& slots, const std::vector<int>& ids) {
  for (int& slot : slots)
    if (slot >= 0 && std::find(ids.begin(), ids.end(), slot) == ids.end()) slot = -1;
  // Runs after the freeing pass, so a newcomer can take a number given up in the same poll: slots
  // 7, 9 with ids 9, 13 become 13, 9.
  for (int id : ids) {
    if (std::find(slots.begin(), slots.end(), id) != slots.end()) continue;
    auto free = std::find(slots.begin(), slots.end(), -1);
    if (free != slots.end()) *free = id;
  }
}

int slotOf(const std::array<int, 4>& slots, int id) {
  auto it = std::find(slots.begin(), slots.end(), id);
  return it == slots.end() ? -1 : static_cast<int>(it - slots.begin());
}

u16 buttonWord(const HostControllerState& c) {
  // Pressed buttons are 0 bits, so the word starts with everything released and the loop clears
  // bits.
  u16 word = 0xFFFF;
  for (const ButtonMap& m : kButtons)
    if (c.buttons & (1u << m.host)) word &= static_cast<u16>(~m.ps2);
  return word;
}

// fmax returns the other operand for NaN, so a NaN trigger reads as 0. A quarter pull gives 63.75,
// rounded to 64.
u8 level(float t) { return static_cast<u8>(std::lround(255.0f * std::fmin(std::fmax(t, 0.0f), 1.0f))); }

// Axes 0 and 1 are the left stick, 2 and 3 the right. The button word is overwritten whole, so
// callers clear the L2 and R2 bits afterwards.
void fillSticks(GamepadEntry& e, const HostControllerState& c, float deadzone) {
  radialDeadzone(c.axes[0], c.axes[1], deadzone, e.lx, e.ly);
  radialDeadzone(c.axes[2], c.axes[3], deadzone, e.rx, e.ry);
  e.guide = (c.buttons & (1u << platform::kPadGuide)) ? 1 : 0;
  e.buttons = buttonWord(c);
}

}  // namespace

GamepadSnapshot windowSnapshot(const platform::HostWindow* window) {
  GamepadSnapshot s;
  s.valid = 1;
  // Without a window the snapshot is still valid but has no pads, so publishing it reports pads
  // that were present as gone.
  if (!window || !window->isReady()) return s;
  const platform::HostInputState& in = window->inputState();
  s.windowReady = 1;
  s.windowFocused = in.focused ? 1 : 0;
  // Scancodes are translated to key values; 0 means no key, and the upper bound keeps the write
  // inside keyDown.
  for (size_t code = 0; code < in.scancodeDown.size(); ++code)
    if (in.scancodeDown[code])
      if (const int key = padKeyFromScancode(static_cast<int>(code)); key > 0 && key < kKeyCodes) s.keyDown[key] = 1;
  for (int b = 0; b < kMouseButtons; ++b) s.mouseDown[b] = in.mouseDown[b];
  return s;
}

RemapFrame windowRemapFrame(const platform::HostWindow* window) {
  RemapFrame f;
  if (!window || !window->isReady()) return f;
  const platform::HostInputState& in = window->inputState();
  f.windowReady = true;
  f.windowFocused = in.focused;
  // Reads the presses of this frame, not held keys, so a key already down when the remapper opens
  // is not taken.
  for (size_t code = 0; code < in.scancodePressed.size(); ++code)
    if (in.scancodePressed[code])
      if (const int key = padKeyFromScancode(static_cast<int>(code)); key > 0 && key < kKeyCodes) f.keyPressed[key] = 1;
  for (int b = 0; b < kMouseButtons; ++b) f.mousePressed[b] = in.mousePressed[b];
  f.wheel = in.wheel;
  return f;
}

// The store, ports and navigator are kept by reference and must outlive the poller.
GamepadPoller::GamepadPoller(GamepadStore& gamepads, PadPorts& ports, MenuNavigator& navigator, MonotonicClock clock,
                             std::function<HidPadManager*()> startHid)
    : m_gamepads(gamepads), m_ports(ports), m_navigator(navigator), m_clock(std::move(clock)),
      m_startHid(std::move(startHid)) {}

// Entries are packed from the front: if only HID slot 1 has a pad, it becomes entry 0 with
// hidIndex 1. The index is what ties the entry back to its device.
int GamepadPoller::fillHidPads(GamepadSnapshot& s) {
  HidPadManager* hid = m_hid.load();
  int filled = 0;
  for (int slot = 0; hid && slot < 2; ++slot) {
    HidPadState p;
    if (!hid->getPadState(slot, p)) continue;
    GamepadEntry& e = s.entries[filled++];
    e.connected = 1;
    e.family = p.kind == kHidDualShock4 ? kFamilyDualShock4
               : p.kind == kHidDualSense ? kFamilyDualSense
               : p.kind == kHidDualSenseEdge ? kFamilyDualSenseEdge : kFamilyUnknown;
    e.connection = p.connection == kHidBluetooth ? kConnectionWireless : kConnectionWired;
    e.name = p.name, e.hidIndex = slot, e.buttons = p.buttons;
    // Maps a byte to -1..1 around 0x80. 255 gives 127/127 = 1, while 0 gives -128/127 and needs
    // the clamp.
    const auto unit = [](u8 v) { return v == 0x80 ? 0.0f : std::clamp((float(v) - 128.0f) / 127.0f, -1.0f, 1.0f); };
    const float deadzone = m_gamepads.deadzone.load();
    radialDeadzone(unit(p.lx), unit(p.ly), deadzone, e.lx, e.ly);
    radialDeadzone(unit(p.rx), unit(p.ry), deadzone, e.rx, e.ry);
    e.l2 = p.l2, e.r2 = p.r2, e.triggersValid = 1, e.guide = p.ps;
  }
  return filled;
}

// Works on a copy of the ids so that the old and new owner of each user index can be compared.
// Returning the copy lets fillControllers look up indexes without holding the mutex.
std::array<int, 4> GamepadPoller::updateUsers(const std::vector<int>& xboxIds) {
  std::lock_guard<std::mutex> lock(m_usersMutex);
  std::array<int, 4> users{};
  for (int u = 0; u < 4; ++u) users[u] = m_users[u].id;
  assignSlots(users, xboxIds);
  for (int u = 0; u < 4; ++u) {
    if (m_users[u].id == users[u]) continue;
    // A user that leaves loses its rumble; one that arrives starts silent.
    m_rumbleActive[u].store(0);
    // Resets the stored motor levels and send time together with the id, so nothing of the former
    // owner is sent to the new one.
    m_users[u] = User{users[u]};
    if (users[u] >= 0 && m_controllers) m_controllers->rumble(users[u], 0, 0);
  }
  return users;
}

void GamepadPoller::fillControllers(GamepadSnapshot& s, const std::vector<HostControllerState>& pads) {
  std::vector<int> xboxIds, otherIds;
  for (const HostControllerState& c : pads) (c.xboxType ? xboxIds : otherIds).push_back(c.id);
  const std::array<int, 4> users = updateUsers(xboxIds);
  const std::array<int, 4> before = m_otherSlots;
  assignSlots(m_otherSlots, otherIds);
  // Trigger history belongs to the controller, not the number, so it is dropped when the number
  // changes hands.
  for (int n = 0; n < 4; ++n)
    if (m_otherSlots[n] != before[n]) m_triggersSeen[n] = 0;

  const float deadzone = m_gamepads.deadzone.load();
  const bool anyHid = s.entries[0].connected != 0;
  // connected is 0 or 1, so the sum is the number of entries the HID pads already took.
  int filled = s.entries[0].connected + s.entries[1].connected;
  for (const HostControllerState& c : pads) {
    const int u = slotOf(users, c.id);
    // A fifth Xbox-type controller has no user index and is passed over, as is one that finds both
    // entries taken.
    if (!c.xboxType || u < 0 || filled >= 2) continue;
    GamepadEntry& e = s.entries[filled++];
    e.connected = 1, e.family = kFamilyXbox, e.xinputIndex = u;
    e.connection = c.wired ? kConnectionWired : kConnectionWireless;
    e.name = c.wired ? "Xbox Controller" : "Wireless Xbox Controller";
    fillSticks(e, c, deadzone);
    e.l2 = level(c.axes[4]), e.r2 = level(c.axes[5]), e.triggersValid = 1;
    // The PS2 word also needs a digital L2 and R2; 64 of 255 is about a quarter pull, close to the
    // 0.25 used for the other controllers below.
    if (e.l2 >= 64) e.buttons &= static_cast<u16>(~kL2);
    if (e.r2 >= 64) e.buttons &= static_cast<u16>(~kR2);
  }
  // Counts attached controllers, not filled entries, so an Xbox name on the other path is skipped
  // even when both entries were already taken.
  const bool anyXbox = !xboxIds.empty();
  for (const HostControllerState& c : pads) {
    const int number = slotOf(m_otherSlots, c.id);
    if (c.xboxType || number < 0) continue;
    const std::string name = c.name.empty() ? "Generic Gamepad" : c.name;
    // Already present through the better path.
    if ((anyXbox && isXboxControllerName(name)) || (anyHid && isSonyControllerName(name))) continue;
    // Stays set once a trigger has moved, and comes before the entry check so a pad waiting for a
    // free entry is tracked too. Until then triggersValid stays 0 and no trigger values are
    // reported.
    if (c.axes[4] > 0.1f || c.axes[5] > 0.1f) m_triggersSeen[number] = 1;
    if (filled >= 2) continue;
    GamepadEntry& e = s.entries[filled++];
    e.connected = 1, e.family = controllerFamilyFromName(name), e.name = name, e.raylibIndex = number;
    fillSticks(e, c, deadzone);
    if (!m_triggersSeen[number]) continue;
    e.l2 = level(c.axes[4]), e.r2 = level(c.axes[5]), e.triggersValid = 1;
    if (c.axes[4] > 0.25f) e.buttons &= static_cast<u16>(~kL2);
    if (c.axes[5] > 0.25f) e.buttons &= static_cast<u16>(~kR2);
  }
}

void GamepadPoller::poll(platform::HostWindow* window) {
  GamepadSnapshot s = windowSnapshot(window);
  if (s.windowReady) {
    // Tried again on the next windowed poll if the starter returned null.
    if (!m_hid.load() && m_startHid) m_hid.store(m_startHid());
    fillHidPads(s);
    platform::HostControllers* controllers = window->controllers();
    {
      // The rumble methods read this pointer under the same mutex. The lock ends here because
      // updateUsers takes it again and it is not recursive.
      std::lock_guard<std::mutex> lock(m_usersMutex);
      m_controllers = controllers;
    }
    if (controllers) fillControllers(s, controllers->poll());
  }
  // Read before publish replaces the stored snapshot, as the check below needs the old state of
  // port 0.
  const bool hadPort0 = m_gamepads.entry(0).connected != 0;
  const std::array<bool, 2> changed = m_gamepads.publish(s);
  for (int k = 0; k < 2; ++k)
    if (changed[k]) m_ports.forgetPort(k);
  if (hadPort0 && !s.entries[0].connected) m_navigator.clear();
  const bool focused = s.windowFocused != 0;
  // Acts only on the change from focused to unfocused. m_usersMutex must not be held here, since
  // the stop comes back into this poller and locks it. It also precedes the resend, so a stopped
  // rumble is not started again.
  if (m_focusedLast && !focused) m_ports.stopAllRumble();
  m_focusedLast = focused;
  resendLongRumble();
}

// The caller holds m_usersMutex and has checked the index. The user counts as active only after a
// successful send with a motor on, so a failed send is not repeated by resendLongRumble.
bool GamepadPoller::sendLocked(int user, u16 low, u16 high) {
  User& u = m_users[user];
  if (u.id < 0 || !m_controllers) return false;
  const bool ok = m_controllers->rumble(u.id, low, high);
  u.low = low, u.high = high, u.sentAt = m_clock();
  m_rumbleActive[user].store(ok && (low || high));
  return ok;
}

void GamepadPoller::controllerRumble(int user, u16 low, u16 high) {
  if (user < 0 || user > 3) return;
  std::lock_guard<std::mutex> lock(m_usersMutex);
  sendLocked(user, low, high);
}

void GamepadPoller::hidRumble(int hidIndex, u8 small, u8 large) {
  if (HidPadManager* hid = m_hid.load()) hid->setRumble(hidIndex, small, large);
}

void GamepadPoller::stopAll() {
  if (HidPadManager* hid = m_hid.load()) hid->stopAllRumble();
  std::lock_guard<std::mutex> lock(m_usersMutex);
  // The exchange picks out users whose motors were on and clears the flag, so a second call sends
  // them nothing.
  for (int u = 0; u < 4; ++u)
    if (m_rumbleActive[u].exchange(0)) sendLocked(u, 0, 0);
}

void GamepadPoller::resendLongRumble() {
  std::lock_guard<std::mutex> lock(m_usersMutex);
  const i64 now = m_clock();
  // sendLocked renews sentAt, so the interval restarts with each send: a rumble sent at 0 goes out
  // again at 60000, not at 59999.
  for (int u = 0; u < 4; ++u)
    if (m_rumbleActive[u].load() && now - m_users[u].sentAt >= kRumbleResendMs)
      sendLocked(u, m_users[u].low, m_users[u].high);
}

GamepadPoller& gamepadPoller() {
  // Built on the first call. The lambda delays the HID reader thread until the first poll with a
  // ready window.
  static GamepadPoller poller(gamepadStore(), padPorts(), menuNavigator(), monotonicMilliseconds, [] {
    hidPadManager().startReaderThread();
    return &hidPadManager();
  });
  return poller;
}

void pollGamepads(platform::HostWindow* window) {
  // A static initialiser runs once, so the poller is made the rumble sink before the first poll
  // and not set again.
  static const bool sinkSet = [] {
    padPorts().setRumbleDevices(&gamepadPoller());
    return true;
  }();
  (void)sinkSet;
  gamepadPoller().poll(window);
}

void updateMouseLook(platform::HostWindow& window) {
  // Adapts the window to the cursor interface for this call only; it holds a reference, so it must
  // not be kept.
  struct WindowCursor final : PointerCursor {
    platform::HostWindow& window;
    explicit WindowCursor(platform::HostWindow& w) : window(w) {}
    void setCaptured(bool captured) override { window.setRelativeMouseMode(captured); }
  } cursor(window);
  const platform::HostInputState& in = window.inputState();
  PointerFrame f;
  f.windowReady = window.isReady();
  f.windowFocused = f.windowReady && in.focused;
  f.wheel = in.wheel;
  f.dx = in.motionX, f.dy = in.motionY;
  f.rightDown = in.mouseDown[1] != 0;
  // Picks the overload that takes a frame and a cursor, so this is not recursion.
  updateMouseLook(f, cursor);
}

ControllerName controllerNameForPort(int port) {
  const GamepadEntry e = gamepadStore().entry(port);
  // A port other than 0 or 1 ends here too, because entry() returns a default, disconnected entry
  // for it.
  if (!e.connected) return {};
  return {e.family, e.connection, e.name};
}

void flashPadLightbar(u8 r, u8 g, u8 b, u32 durationMs) {
  if (HidPadManager* hid = gamepadPoller().hid()) hid->setLightbar(r, g, b, durationMs);
}

bool isSonyPadConnected() {
  // hid() is null until the first windowed poll. If the manager reports no open pad, the last
  // published snapshot can still show one.
  if (HidPadManager* hid = gamepadPoller().hid(); hid && hid->anyOpen()) return true;
  const GamepadSnapshot s = gamepadStore().copy();
  for (const GamepadEntry& e : s.entries)
    if (e.connected && e.hidIndex >= 0) return true;
  return false;
}

}  // namespace pad
