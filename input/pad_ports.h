// The two libpad port records with the pad frame counter, the input capture
// flag of the host menus, frame building, the motor bookkeeping and the
// "PAD1" save-state block. Lock order: the pad state mutex may be held while
// the snapshot mutex is taken, never the reverse.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "input/bindings.h"
#include "input/gamepad.h"
#include "input/pad_port.h"

namespace pad {

// Host pads that vibrate. Calls arrive with the pad state mutex held.
class RumbleDevices {
 public:
  virtual ~RumbleDevices() = default;
  virtual void hidRumble(int hidIndex, u8 small, u8 large) = 0;
  // Large motor on the low-frequency side; speeds 0..65535.
  virtual void controllerRumble(int userIndex, u16 lowFrequency, u16 highFrequency) = 0;
  virtual void stopAll() = 0;
};

constexpr u32 kPadBlockSize = 160;

struct PadDebugPort {
  u8 open = 0, analog = 0, pressure = 0, fromOverride = 0, fromAltSource = 0, frameValid = 0;
  u16 buttonMask = 0xFFFF, sourceButtons = 0xFFFF;
  u32 dmaAddress = 0, requestState = 0, readCount = 0, lastReadAddress = 0;
  u8 sourceRX = 0x80, sourceRY = 0x80, sourceLX = 0x80, sourceLY = 0x80;
  PadFrame lastFrame{};
};
struct PadDebugSnapshot {
  u8 overrideActive = 0;
  u16 overrideButtons = 0xFFFF;
  u8 overrideRX = 0x80, overrideRY = 0x80, overrideLX = 0x80, overrideLY = 0x80;
  int readLogCount = 0;
  std::array<PadDebugPort, 2> ports{};
};

class PadPorts {
 public:
  PadPorts(GamepadStore& gamepads, BindingTable& bindings, MonotonicClock clock);

  // The record of port 0 or 1; the caller holds lock().
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }
  PadPortState& record(int port) { return m_ports[port]; }

  bool buildFrame(int port, int slot, PadFrame& out, u32 guestAddress);

  // Motors. Callers of the *Locked forms hold lock().
  void applyPortMotors(int port, PadPortState& record, bool force);
  void stopAllMotorsLocked();
  void stopAllRumble();
  void resetAllLocked();  // stops the motors, then both ports to their reset values
  void setRumbleEnabled(bool enabled);
  bool rumbleEnabled() const { return m_rumbleEnabled.load() != 0; }
  void setRumbleDevices(RumbleDevices* devices) { m_devices.store(devices); }
  // A port whose host pad changed forgets its source and motor state.
  void forgetPort(int port);

  void save(std::vector<u8>& out);
  bool load(const u8* data, u64 size, u64& cursor);
  void debugSnapshot(PadDebugSnapshot& out);

  std::atomic<u32> frameCounter{0};
  std::atomic<u8> inputCapture{0};

 private:
  PadSource hostSource(int port, bool analog);
  void routeRumble(int port, u8 small, u8 large);

  GamepadStore& m_gamepads;
  BindingTable& m_bindings;
  MonotonicClock m_clock;
  std::mutex m_mutex;
  std::array<PadPortState, 2> m_ports{};
  std::atomic<u8> m_rumbleEnabled{1};
  std::atomic<RumbleDevices*> m_devices{nullptr};
};

// The process-wide pad input: snapshot, ports (over bindingTable()).
GamepadStore& gamepadStore();
PadPorts& padPorts();

bool buildPadFrame(int port, int slot, PadFrame& out, u32 guestAddress);
void savePadState(std::vector<u8>& out);
bool loadPadState(const u8* data, u64 size, u64& cursor);
void setUiInputCapture(bool captured);
void initPadSnapshot(PadDebugSnapshot& out);
void stopAllRumble();
void setRumbleEnabled(bool enabled);
bool isRumbleEnabled();

}  // namespace pad
