// Up to two Sony pads read and driven directly: enumeration, a reader
// thread that decodes input reports into pad states, and output reports for
// rumble (throttled to one per 10 ms), light bar and player lights. Device
// I/O is a seam: hidapi in the program, fixture devices in tests.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/gamepad.h"
#include "input/hid_reports.h"

namespace pad {

struct HidDeviceInfo {
  std::string path;
  uint16_t vendorId = 0, productId = 0;
  uint16_t usagePage = 0, usage = 0;
  int busType = 0;  // 1 USB, 2 Bluetooth
  std::string productString;
};

class HidDeviceIo {
 public:
  using Handle = void*;
  virtual ~HidDeviceIo() = default;
  virtual std::vector<HidDeviceInfo> enumerate(uint16_t vendorId) = 0;
  // Null when the device cannot be opened; writable tells whether outputs may go to it.
  virtual Handle open(const std::string& path, bool& writable) = 0;
  // Bytes read, 0 when none came in time, -1 when the device is gone.
  virtual int read(Handle device, uint8_t* buffer, size_t length, int timeoutMs) = 0;
  // Bytes written, -1 when the device is gone.
  virtual int write(Handle device, const uint8_t* report, size_t length) = 0;
  // Bytes read, -1 on failure.
  virtual int getFeatureReport(Handle device, uint8_t* buffer, size_t length) = 0;
  virtual void close(Handle device) = 0;
};

// hidapi (hidraw) loaded with dlopen on first use; null when it is missing.
std::unique_ptr<HidDeviceIo> openHidapiDeviceIo();

constexpr i64 kHidEnumerateEveryMs = 1200;
constexpr i64 kHidRumbleGapMs = 10;
constexpr uint32_t kHidFlashMaxMs = 30000;

class HidPadManager {
 public:
  HidPadManager(HidDeviceIo* io, MonotonicClock clock);
  // The device I/O is opened by the reader thread itself, off the caller's thread.
  HidPadManager(std::function<std::unique_ptr<HidDeviceIo>()> openIo, MonotonicClock clock);
  ~HidPadManager();

  // The first call starts the reader thread; later calls do nothing.
  void startReaderThread();
  // Marks the manager running without a thread; the caller drives runOnce (tests).
  void startStepped();
  bool getPadState(int slot, HidPadState& out) const;
  int connectedCount() const;
  bool anyOpen() const;
  void setRumble(int slot, uint8_t small, uint8_t large);
  void stopAllRumble();
  void setLightbar(uint8_t r, uint8_t g, uint8_t b, uint32_t durationMs);

  // One pass of the reader: enumeration when due, outputs, reads. Returns the
  // milliseconds it wants to wait before the next pass.
  i64 runOnce();

 private:
  struct Device {
    bool open = false, writable = false;
    std::string path;
    HidDeviceIo::Handle handle = nullptr;
    HidKind kind = kHidNone;
    HidLink link = kHidUsb;
    size_t inputLength = 64, outputLength = 0;
    std::vector<uint8_t> buffer;
    uint8_t sequence = 0;
    uint8_t sentSmall = 0, sentLarge = 0;
    bool rumbleSent = false;
    i64 lastRumbleTime = 0;
    bool releasePending = false, forceLight = false, lightSent = false, flashShown = false;
    std::array<uint8_t, 3> lastColour{};
    i64 lastLightTime = 0;
    uint64_t lastFlashId = 0;
  };
  struct Request {
    uint8_t small = 0, large = 0;
    bool pending = false, stop = false, rumbleActive = false;
  };
  struct Flash {
    bool active = false;
    std::array<uint8_t, 3> colour{};
    i64 start = 0;
    i64 duration = 0;
    uint64_t id = 0;
  };

  void enumerate();
  bool openDevice(const HidDeviceInfo& info, int slot);
  i64 updateOutputs(i64 now);
  struct LightPlan {
    bool due = false, flashing = false;
    std::array<uint8_t, 3> colour{};
  };
  // Output steps of one slot; each may shorten `want`, the time to come back.
  bool takeRumble(int slot, i64 now, HidOutputState& out, bool& stop, i64& want);
  LightPlan planLight(const Device& d, i64 now, const Flash& flash, i64& want) const;
  i64 outputFor(int slot, i64 now, const Flash& flash);
  bool writeReport(Device& d, const HidOutputState& out);
  bool readReports(int slot);
  void closeDevice(int slot, bool sendOff);
  void readerLoop();
  void wake();

  HidDeviceIo* m_io = nullptr;
  std::function<std::unique_ptr<HidDeviceIo>()> m_openIo;
  std::unique_ptr<HidDeviceIo> m_ownedIo;
  MonotonicClock m_clock;
  std::array<Device, 2> m_devices{};  // reader side only
  bool m_enumerated = false;
  i64 m_lastEnumeration = 0;

  mutable std::mutex m_stateMutex;
  std::array<HidPadState, 2> m_states{};
  mutable std::mutex m_requestMutex;
  std::array<Request, 2> m_requests{};
  Flash m_flash;
  std::mutex m_managerMutex;
  std::condition_variable m_wake;
  bool m_woken = false;
  bool m_running = false;
  bool m_stopRequested = false;
  std::thread m_thread;
};

// The process-wide manager over hidapi, created on first use.
HidPadManager& hidPadManager();

}  // namespace pad
