/*
 * Drives two device slots from one reader, pass by pass: look for pads while a slot is free, send
 * rumble and light reports, read and decode input, then work out how long to sleep. Other threads
 * do not touch m_devices. They post levels and flashes under m_requestMutex, then wake the reader,
 * and they copy decoded states under m_stateMutex. m_managerMutex guards the running, woken and
 * stop flags. No two of these mutexes are held together, so they need no lock order. A failed read
 * or write empties the slot, and a later enumeration can fill it again.
 */
#include "input/hid_pad_manager.h"

#include <algorithm>
#include <cmath>

namespace pad {
namespace {

constexpr uint16_t kSonyVendor = 0x054C;
// This product is handled with USB framing even when it reports the Bluetooth bus type.
constexpr uint16_t kWirelessAdapter = 0x0BA0;
// Caps the reads per slot so that a pad with a long backlog cannot hold up outputs or the other
// slot.
constexpr int kReadsPerPass = 16;
// Spaces out the colour steps of a fade. The first light write, a new flash and the end of a flash
// do not wait for it.
constexpr i64 kLightGapMs = 33;
constexpr i64 kPolledReadMs = 4;  // hidapi has no read event: reads are polled this often
constexpr std::array<uint8_t, 3> kIdleDs4{0x00, 0x24, 0x80};
constexpr std::array<uint8_t, 3> kIdleDualSense{0x00, 0x20, 0x70};

const char* defaultName(HidKind kind) {
  return kind == kHidDualShock4 ? "DualShock 4" : kind == kHidDualSense ? "DualSense" : "DualSense Edge";
}

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The colour a flash shows at `now`: held for 55 % of it, then a smoothstep
// back to the idle colour. False when no flash runs.
bool flashColour(bool active, const std::array<uint8_t, 3>& colour, i64 start,
                 i64 duration, i64 now, const std::array<uint8_t, 3>& idle, std::array<uint8_t, 3>& out) {
  const i64 elapsed = now - start;
  // Elapsed is negative when setLightbar stamps a flash after this pass took its time; the next
  // pass picks it up. On false, out is left alone, so the caller must fill in the idle colour
  // first.
  if (!active || elapsed >= duration || elapsed < 0) return false;
  const i64 hold = 55 * duration / 100;
  if (elapsed < hold) {
    out = colour;
    return true;
  }
  // For 200,100,0 over 1000 ms on a DualShock 4, the hold ends at 550. At 775 t is 225 / 450 = 0.5
  // and s is 0.5, which gives 100,68,64.
  const double t = double(elapsed - hold) / double(std::max<i64>(duration - hold, 1));
  const double s = t * t * (3.0 - 2.0 * t);
  for (int k = 0; k < 3; ++k)
    out[k] = static_cast<uint8_t>(std::clamp(std::lround(colour[k] + (idle[k] - colour[k]) * s), 0l, 255l));
  return true;
}

// A negative time means no deadline, so soonest(-1, 4) is 4 and two negatives stay negative.
i64 soonest(i64 a, i64 b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); }

}  // namespace

HidPadManager::HidPadManager(HidDeviceIo* io, MonotonicClock clock) : m_io(io), m_clock(std::move(clock)) {}

HidPadManager::HidPadManager(std::function<std::unique_ptr<HidDeviceIo>()> openIo, MonotonicClock clock)
    : m_openIo(std::move(openIo)), m_clock(std::move(clock)) {}

// The flags change under the mutex so the reader cannot miss them between its check and its wait.
// The join comes after the unlock because the reader needs that mutex to leave its loop.
HidPadManager::~HidPadManager() {
  {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    m_running = false;
    m_stopRequested = true;
    m_woken = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void HidPadManager::startReaderThread() {
  std::lock_guard<std::mutex> lock(m_managerMutex);
  if (m_running || (!m_io && !m_openIo)) return;
  m_running = true;
  m_thread = std::thread([this] { readerLoop(); });
}

void HidPadManager::startStepped() {
  std::lock_guard<std::mutex> lock(m_managerMutex);
  // Without a device I/O the manager stays stopped, and setLightbar and wake then return early.
  m_running = m_io != nullptr;
}

void HidPadManager::wake() {
  {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    if (!m_running) return;
    // The flag outlives the notification: a wake during a pass makes the following wait return at
    // once.
    m_woken = true;
  }
  m_wake.notify_all();
}

bool HidPadManager::getPadState(int slot, HidPadState& out) const {
  out = HidPadState{};
  if (slot != 0 && slot != 1) return false;
  std::lock_guard<std::mutex> lock(m_stateMutex);
  out = m_states[slot];
  return out.present != 0;
}

int HidPadManager::connectedCount() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return (m_states[0].present ? 1 : 0) + (m_states[1].present ? 1 : 0);
}

bool HidPadManager::anyOpen() const { return connectedCount() > 0; }

void HidPadManager::setRumble(int slot, uint8_t small, uint8_t large) {
  if (slot != 0 && slot != 1) return;
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    Request& r = m_requests[slot];
    // Compares with the last requested level, not the last one sent, so repeating a level costs no
    // wake.
    if (r.small == small && r.large == large) return;
    r.small = small, r.large = large, r.pending = true;
    // Stays set until the reader takes the request, so a level posted right after a stop also
    // skips the gap.
    if (!small && !large) r.stop = true;
  }
  wake();
}

void HidPadManager::stopAllRumble() {
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    for (Request& r : m_requests) {
      // rumbleActive covers the moment when takeRumble has cleared pending but the write that
      // stops the motors is not done yet.
      if (!(r.small || r.large || r.pending || r.rumbleActive)) continue;
      r.small = r.large = 0;
      r.pending = r.stop = true;
      any = true;
    }
  }
  if (any) wake();
}

void HidPadManager::setLightbar(uint8_t r, uint8_t g, uint8_t b, uint32_t durationMs) {
  {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    if (durationMs == 0 || !m_running) return;
  }
  if (connectedCount() == 0) return;
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // The new id lets planLight tell this flash from one still running and send it at once, even
    // if the colour is the same.
    m_flash = Flash{true, {r, g, b}, m_clock(), std::min<uint32_t>(durationMs, kHidFlashMaxMs), m_flash.id + 1};
  }
  wake();
}

void HidPadManager::enumerate() {
  for (const HidDeviceInfo& info : m_io->enumerate(kSonyVendor)) {
    if (m_devices[0].open && m_devices[1].open) return;
    std::string path = info.path;
    std::transform(path.begin(), path.end(), path.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Enumeration repeats while a slot is free and lists open pads again; without this check one
    // pad would take both slots.
    if ((m_devices[0].open && m_devices[0].path == path) || (m_devices[1].open && m_devices[1].path == path)) continue;
    // An open pad keeps its slot: if slot 0 empties, the pad in slot 1 stays there and the next
    // one found goes into slot 0.
    const int slot = m_devices[0].open ? 1 : 0;
    HidDeviceInfo lowered = info;
    lowered.path = path;
    openDevice(lowered, slot);
  }
}

bool HidPadManager::openDevice(const HidDeviceInfo& info, int slot) {
  const HidKind kind = hidKindFromProduct(info.productId);
  if (info.vendorId != kSonyVendor || kind == kHidNone) return false;
  // Accepts only the Generic Desktop joystick (4) and game pad (5) usages, before anything is
  // opened.
  if (info.usagePage != 1 || (info.usage != 4 && info.usage != 5)) return false;
  const HidLink link = info.busType == 2 && info.productId != kWirelessAdapter ? kHidBluetooth : kHidUsb;
  bool writable = false;
  HidDeviceIo::Handle h = m_io->open(info.path, writable);
  if (!h) return false;
  if (link == kHidBluetooth) {
    // Asking for the calibration report makes the pad send full reports.
    std::vector<uint8_t> feature(kind == kHidDualShock4 ? 37 : 41, 0);
    feature[0] = kind == kHidDualShock4 ? 0x02 : 0x05;
    m_io->getFeatureReport(h, feature.data(), feature.size());
  }
  Device& d = m_devices[slot];
  d = Device{};
  d.open = true, d.writable = writable, d.path = info.path, d.handle = h, d.kind = kind, d.link = link;
  d.inputLength = link == kHidBluetooth ? 78 : 64;
  d.buffer.assign(std::max<size_t>(64, d.inputLength), 0);
  // These kinds first get a report that only releases the light bar; outputFor sends the colour on
  // a later pass.
  d.releasePending = writable && kind != kHidDualShock4;
  d.forceLight = writable;
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // Drops levels requested before the pad was open. The slot starts from zero, so asking for the
    // same level again counts as a change.
    m_requests[slot] = Request{};
  }
  const std::string product = trimmed(info.productString);
  HidPadState s;
  s.present = 1, s.kind = kind, s.connection = link, s.productId = info.productId;
  s.name = product.empty() || product == "Wireless Controller" ? defaultName(kind) : product;
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_states[slot] = s;
  return true;
}

bool HidPadManager::writeReport(Device& d, const HidOutputState& out) {
  const std::vector<uint8_t> report = buildHidOutputReport(d.kind, d.link, out, d.outputLength);
  // The sequence is four bits wide and wraps from 15 to 0. Callers copy it into the output state
  // before each write.
  if (d.link == kHidBluetooth && d.kind != kHidDualShock4) d.sequence = (d.sequence + 1) & 0x0F;
  return m_io->write(d.handle, report.data(), report.size()) >= 0;
}

bool HidPadManager::takeRumble(int slot, i64 now, HidOutputState& out, bool& stop, i64& want) {
  const Device& d = m_devices[slot];
  std::lock_guard<std::mutex> lock(m_requestMutex);
  Request& r = m_requests[slot];
  if (!r.pending) return false;
  // Stops go at once; other changes wait out the gap since the last write.
  if (!r.stop && (r.small || r.large) && d.rumbleSent && now - d.lastRumbleTime < kHidRumbleGapMs) {
    // The request stays pending. With a write at 100 and a new level at 104, this asks to come
    // back in 6 ms, and at 110 the level goes out.
    want = soonest(want, kHidRumbleGapMs - (now - d.lastRumbleTime));
    return false;
  }
  stop = r.stop;
  out.small = r.small, out.large = r.large;
  r.pending = r.stop = false;
  return true;
}

HidPadManager::LightPlan HidPadManager::planLight(const Device& d, i64 now, const Flash& flash, i64& want) const {
  LightPlan plan;
  const std::array<uint8_t, 3>& idle = d.kind == kHidDualShock4 ? kIdleDs4 : kIdleDualSense;
  plan.colour = idle;
  plan.flashing = flashColour(flash.active, flash.colour, flash.start, flash.duration, now, idle, plan.colour);
  // These three cases skip the gap: a newly opened pad, a flash this pad has not shown, and a
  // flash that has ended but is still lit.
  plan.due = d.forceLight || (plan.flashing && flash.id != d.lastFlashId) || (d.flashShown && !plan.flashing);
  if (!plan.due && (!d.lightSent || plan.colour != d.lastColour)) {
    if (now - d.lastLightTime >= kLightGapMs) plan.due = true;
    else want = soonest(want, kLightGapMs - (now - d.lastLightTime));
  }
  if (plan.flashing) {
    const i64 elapsed = now - flash.start, hold = 55 * flash.duration / 100;
    // The colour is constant during the hold, so the reader can sleep to its end. In the fade it
    // wakes every 33 ms or at the end if that is nearer: 10 ms at 990 of 1000.
    const i64 next = elapsed < hold ? hold - elapsed : std::max<i64>(1, std::min(kLightGapMs, flash.duration - elapsed));
    want = soonest(want, next);
  }
  return plan;
}

i64 HidPadManager::outputFor(int slot, i64 now, const Flash& flash) {
  Device& d = m_devices[slot];
  if (!d.writable) {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // Requests for a read-only pad are discarded here, or they would stay pending for as long as
    // it is open.
    m_requests[slot].pending = m_requests[slot].stop = false;
    return -1;
  }
  HidOutputState out;
  // Each report carries both motor levels, so a light-only write must repeat the last ones sent or
  // it would change the rumble.
  out.small = d.sentSmall, out.large = d.sentLarge, out.sequence = d.sequence;
  if (d.releasePending) {
    out.release = true;
    // closeDevice resets the object d refers to, so nothing may use d after a failed write.
    if (!writeReport(d, out)) return closeDevice(slot, false), -1;
    d.lastLightTime = now;
    d.releasePending = false;
    // Asks to be back in 15 ms for the first colour; a pending rumble waits in its request until
    // then.
    return 15;
  }
  i64 want = -1;
  bool stop = false;
  const bool taken = takeRumble(slot, now, out, stop, want);
  const LightPlan light = planLight(d, now, flash, want);
  const bool rumbleWrite = taken && (stop || !d.rumbleSent || out.small != d.sentSmall || out.large != d.sentLarge);
  if (!rumbleWrite && !light.due) return want;
  out.lightValid = light.due;
  out.r = light.colour[0], out.g = light.colour[1], out.b = light.colour[2];
  out.playerLightsValid = d.forceLight && d.kind != kHidDualShock4;
  out.playerLights = slot == 0 ? 0x04 : 0x0A;
  if (!writeReport(d, out)) return closeDevice(slot, false), -1;
  if (taken) {
    d.sentSmall = out.small, d.sentLarge = out.large, d.rumbleSent = true, d.lastRumbleTime = now;
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests[slot].rumbleActive = out.small || out.large;
  }
  if (light.due) {
    d.lastColour = light.colour, d.flashShown = light.flashing, d.lightSent = true, d.forceLight = false;
    d.lastLightTime = now, d.lastFlashId = light.flashing ? flash.id : d.lastFlashId;
  }
  return want;
}

i64 HidPadManager::updateOutputs(i64 now) {
  Flash flash;
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // Works on a copy so that the mutex is not held during device writes.
    flash = m_flash;
  }
  i64 want = -1;
  for (int slot = 0; slot < 2; ++slot)
    if (m_devices[slot].open) want = soonest(want, outputFor(slot, now, flash));
  const bool over = flash.active && now - flash.start >= flash.duration;
  // The flash stays active until each pad that showed it has been sent its idle colour. The id
  // check below keeps a newer flash, set meanwhile, from being cleared.
  if (over && !m_devices[0].flashShown && !m_devices[1].flashShown) {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    if (m_flash.id == flash.id) m_flash.active = false;
  }
  return want;
}

bool HidPadManager::readReports(int slot) {
  Device& d = m_devices[slot];
  for (int k = 0; k < kReadsPerPass; ++k) {
    const int n = m_io->read(d.handle, d.buffer.data(), d.buffer.size(), 0);
    if (n < 0) return closeDevice(slot, false), false;
    if (n == 0) return false;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Decodes under the lock so that getPadState cannot copy a half-updated state.
    if (m_states[slot].present) decodeHidInputReport(d.kind, d.link, d.buffer.data(), size_t(n), m_states[slot]);
  }
  return true;  // more may be waiting
}

void HidPadManager::closeDevice(int slot, bool sendOff) {
  Device& d = m_devices[slot];
  if (!d.open) return;
  // Only shutdown asks for this last report. After a failed read or write the device is taken as
  // gone and is just closed.
  if (sendOff && d.writable && d.rumbleSent) {
    HidOutputState off;
    off.sequence = d.sequence;
    writeReport(d, off);
  }
  m_io->close(d.handle);
  d = Device{};
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests[slot] = Request{};
  }
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_states[slot] = HidPadState{};
}

i64 HidPadManager::runOnce() {
  if (!m_io) return -1;
  const i64 now = m_clock();
  const bool full = m_devices[0].open && m_devices[1].open;
  // m_enumerated forces a search on the first pass, when the elapsed time alone could still be
  // below the interval.
  if (!full && (!m_enumerated || now - m_lastEnumeration >= kHidEnumerateEveryMs)) {
    enumerate();
    m_enumerated = true;
    m_lastEnumeration = now;
  }
  i64 want = updateOutputs(now);
  bool more = false;
  // readReports stands left of the || so that slot 1 is read even when slot 0 already has more
  // waiting.
  for (int slot = 0; slot < 2; ++slot)
    if (m_devices[slot].open) more = readReports(slot) || more;
  if (more) return 1;
  if (m_devices[0].open || m_devices[1].open) want = soonest(want, kPolledReadMs);
  if (!(m_devices[0].open && m_devices[1].open))
    want = soonest(want, std::max<i64>(10, kHidEnumerateEveryMs - (now - m_lastEnumeration)));
  return std::clamp<i64>(want < 0 ? 60000 : want, 1, 60000);
}

void HidPadManager::readerLoop() {
  if (!m_io && m_openIo) {
    // Runs on the reader thread, so a slow open does not block whoever called startReaderThread.
    m_ownedIo = m_openIo();
    m_io = m_ownedIo.get();
  }
  if (!m_io) return;  // no HID library: the manager stays without devices
  for (;;) {
    const i64 waitMs = runOnce();
    std::unique_lock<std::mutex> lock(m_managerMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_woken || m_stopRequested; });
    // Clearing before the next pass loses nothing, because setters store their request before they
    // call wake.
    m_woken = false;
    if (m_stopRequested) break;
  }
  closeDevice(0, true);
  closeDevice(1, true);
}

HidPadManager& hidPadManager() {
  // The static is built once even with concurrent first calls, but no device is touched until
  // startReaderThread runs.
  static HidPadManager manager(openHidapiDeviceIo, monotonicMilliseconds);
  return manager;
}

}  // namespace pad
