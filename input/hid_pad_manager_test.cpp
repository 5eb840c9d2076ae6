// The HID pad manager on fixture devices and a fake clock: opening,
// decoding, rumble throttling, light-bar flashes and re-enumeration.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "input/gamepad_poll.h"
#include "input/hid_pad_manager.h"
#include "input/input_test_support.h"
#include "input/pad_port.h"

namespace pad {
namespace {

// One scripted pad. Setting gone hides it from enumeration and makes open, read and write fail, as
// an unplugged pad would; input is consumed from the front, and written keeps each report for the
// checks.
struct FakeDevice {
  HidDeviceInfo info;
  bool writable = true;
  bool gone = false;
  std::deque<std::vector<uint8_t>> input;
  std::vector<std::vector<uint8_t>> written;
  int featureReads = 0;
};

// Handles are pointers to the map's elements. std::map does not move them on insertion, so handles
// and the references from add stay valid as more pads are added.
class FakeIo final : public HidDeviceIo {
 public:
  std::map<std::string, FakeDevice> devices;
  int enumerations = 0;

  std::vector<HidDeviceInfo> enumerate(uint16_t) override {
    ++enumerations;
    std::vector<HidDeviceInfo> out;
    for (auto& [path, d] : devices)
      if (!d.gone) out.push_back(d.info);
    return out;
  }
  Handle open(const std::string& path, bool& writable) override {
    auto it = devices.find(path);
    if (it == devices.end() || it->second.gone) return nullptr;
    writable = it->second.writable;
    return &it->second;
  }
  int read(Handle h, uint8_t* buffer, size_t length, int) override {
    FakeDevice& d = *static_cast<FakeDevice*>(h);
    if (d.gone) return -1;
    // An empty queue returns 0, which ends the manager's read loop for this pass.
    if (d.input.empty()) return 0;
    const std::vector<uint8_t> r = d.input.front();
    d.input.pop_front();
    std::copy_n(r.begin(), std::min(length, r.size()), buffer);
    return static_cast<int>(std::min(length, r.size()));
  }
  int write(Handle h, const uint8_t* report, size_t length) override {
    FakeDevice& d = *static_cast<FakeDevice*>(h);
    if (d.gone) return -1;
    EXPECT_TRUE(d.writable) << "a read-only device is never written";
    d.written.emplace_back(report, report + length);
    return static_cast<int>(length);
  }
  int getFeatureReport(Handle h, uint8_t*, size_t length) override {
    // Only counts the request and leaves the buffer as it was; the manager ignores the result.
    ++static_cast<FakeDevice*>(h)->featureReads;
    return static_cast<int>(length);
  }
  void close(Handle) override {}

  FakeDevice& add(const std::string& path, uint16_t product, int bus, const std::string& name = "") {
    FakeDevice& d = devices[path];
    // Usage page 1 with usage 5 passes openDevice's filter, so the product id decides whether the
    // pad is accepted.
    d.info = HidDeviceInfo{path, 0x054C, product, 1, 5, bus, name};
    return d;
  }
};

class HidManagerTest : public ::testing::Test {
 protected:
  // Without this the manager is not running, and setLightbar would ignore its calls.
  void SetUp() override { manager.startStepped(); }
  // Runs passes at the given time.
  void at(i64 t, int passes = 1) {
    now = t;
    for (int k = 0; k < passes; ++k) manager.runOnce();
  }
  static std::array<uint8_t, 3> colourOfDs4Usb(const std::vector<uint8_t>& r) { return {r[6], r[7], r[8]}; }

  i64 now = 0;
  FakeIo io;
  // Declared after now and io because it uses both; it is also destroyed before them.
  HidPadManager manager{&io, [this] { return now; }};
};

TEST_F(HidManagerTest, DualSenseUsbReleasesItsLightBarThenShowsTheIdleColour) {
  FakeDevice& d = io.add("/dev/hidraw0", 0x0CE6, 1, "  Wireless Controller\t");
  // One pass finds the pad, opens it and writes the release report.
  at(0);
  ASSERT_EQ(d.written.size(), 1u);
  EXPECT_EQ(d.written[0][39], 0x02) << "release";
  EXPECT_EQ(d.written[0][2], 0x00) << "no light bar, no player lights";
  // Later than the 15 ms the release asked for. The forced first light write brings the idle
  // colour and the player lights together.
  at(20);
  ASSERT_EQ(d.written.size(), 2u);
  const std::vector<uint8_t>& r = d.written[1];
  EXPECT_EQ(r[2], 0x14);
  EXPECT_EQ(r[44], 0x04) << "player lights of slot 0";
  EXPECT_EQ((std::array<uint8_t, 3>{r[45], r[46], r[47]}), (std::array<uint8_t, 3>{0x00, 0x20, 0x70}));
  // The idle colour equals the last one sent and no rumble is pending, so these passes write
  // nothing.
  at(100, 3);
  EXPECT_EQ(d.written.size(), 2u) << "nothing more to say";
  HidPadState s;
  ASSERT_TRUE(manager.getPadState(0, s));
  EXPECT_EQ(s.name, "DualSense") << "the generic product string is not a name";
  EXPECT_EQ(s.connection, kHidUsb);

  // Bytes 1 and 2 are the left stick. In byte 8 the 0x08 is a released d-pad and 0x20 is Cross;
  // bit 0 of byte 10 is PS. Decoded buttons are active low, hence ~kCross.
  d.input.push_back({0x01, 0x00, 0xFF, 0x80, 0x80, 0, 0, 0, 0x08 | 0x20, 0x00, 0x01});
  at(110);
  ASSERT_TRUE(manager.getPadState(0, s));
  EXPECT_EQ(s.lx, 0x00);
  EXPECT_EQ(s.ly, 0xFF);
  EXPECT_EQ(s.buttons, static_cast<uint16_t>(~kCross));
  EXPECT_EQ(s.ps, 1);
}

TEST_F(HidManagerTest, RumbleIsThrottledToTenMillisecondsAndZerosGoAtOnce) {
  FakeDevice& d = io.add("ds4", 0x05C4, 1);
  // A DualShock 4 needs no release report, so the first pass writes the colour and the second adds
  // nothing.
  at(0, 2);  // opened, idle colour written
  const size_t base = d.written.size();
  manager.setRumble(0, 10, 20);
  at(100);
  ASSERT_EQ(d.written.size(), base + 1);
  EXPECT_EQ(d.written.back()[4], 10);
  EXPECT_EQ(d.written.back()[5], 20);
  manager.setRumble(0, 30, 40);
  at(104);
  EXPECT_EQ(d.written.size(), base + 1) << "4 ms after the last";
  // Exactly 10 ms after the write at 100 the gap is over, and the request kept since 104 goes out.
  at(110);
  ASSERT_EQ(d.written.size(), base + 2);
  EXPECT_EQ(d.written.back()[4], 30);
  manager.setRumble(0, 0, 0);
  at(111);
  ASSERT_EQ(d.written.size(), base + 3) << "a stop goes at once";
  EXPECT_EQ(d.written.back()[4], 0);
  // The stop has already been sent and both levels are zero, so the slot is skipped and no report
  // follows.
  manager.stopAllRumble();
  at(112);
  EXPECT_EQ(d.written.size(), base + 3) << "nothing was running";
}

TEST_F(HidManagerTest, FlashHoldsThenFadesToTheIdleColour) {
  FakeDevice& d = io.add("ds4", 0x05C4, 1);
  at(0, 2);
  manager.setLightbar(200, 100, 0, 1000);
  const auto colourAt = [&](i64 t) {
    at(t);
    return colourOfDs4Usb(d.written.back());
  };
  EXPECT_EQ(colourAt(0), (std::array<uint8_t, 3>{200, 100, 0}));
  // The hold lasts 55 % of 1000 ms, so 549 is its last millisecond. Nothing new is written here;
  // the last report still shows the flash.
  EXPECT_EQ(colourAt(549), (std::array<uint8_t, 3>{200, 100, 0})) << "held";
  const std::array<uint8_t, 3> mid = colourAt(775);
  EXPECT_EQ(mid, (std::array<uint8_t, 3>{100, 68, 64})) << "halfway through the fade";
  // The flash is over at exactly its duration, and the pad that showed it gets the idle colour
  // without waiting for the light gap.
  EXPECT_EQ(colourAt(1000), (std::array<uint8_t, 3>{0x00, 0x24, 0x80}));
  const size_t done = d.written.size();
  at(1100, 3);
  EXPECT_EQ(d.written.size(), done);

  now = 2000;
  // The request is cut to 30000 ms. Uncut, its hold would last 33000 ms, and the check at 29999
  // would still see 1,2,3.
  manager.setLightbar(1, 2, 3, 60000);
  at(2000);
  at(2000 + 29999);
  EXPECT_EQ(colourOfDs4Usb(d.written.back()), (std::array<uint8_t, 3>{0x00, 0x24, 0x80}))
      << "just before 30000 ms the fade is complete";
  at(2000 + 30000);
  EXPECT_EQ(colourOfDs4Usb(d.written.back()), (std::array<uint8_t, 3>{0x00, 0x24, 0x80}));
}

TEST_F(HidManagerTest, ReadOnlyBluetoothAndReenumeration) {
  FakeDevice& ro = io.add("a", 0x09CC, 2, "My Pad");
  ro.writable = false;
  // A queued full-length Bluetooth report, so the pass that opens the pad also has input to
  // decode.
  ro.input.push_back(std::vector<uint8_t>(78, 0));
  ro.input.back()[0] = 0x11;
  at(0);
  EXPECT_EQ(ro.featureReads, 1) << "calibration asked for full reports";
  HidPadState s;
  ASSERT_TRUE(manager.getPadState(0, s));
  EXPECT_EQ(s.name, "My Pad");
  EXPECT_EQ(s.connection, kHidBluetooth);
  // The manager accepts both calls, but outputFor drops the rumble and never reaches the light
  // step for a read-only pad.
  manager.setRumble(0, 50, 50);
  manager.setLightbar(1, 2, 3, 500);
  at(50, 3);
  EXPECT_TRUE(ro.written.empty());

  ro.gone = true;
  at(60);
  EXPECT_FALSE(manager.getPadState(0, s)) << "a failing read closes the slot";
  ro.gone = false;
  const int enumerations = io.enumerations;
  // The last search was at 0. Losing the pad at 60 does not bring the next one forward, so it
  // comes at 1200.
  at(1000);
  EXPECT_EQ(io.enumerations, enumerations) << "not before 1200 ms";
  EXPECT_FALSE(manager.getPadState(0, s));
  at(1200);
  EXPECT_TRUE(manager.getPadState(0, s)) << "found again";
  // The vendor id is still Sony's, so this pad is listed and it is the unknown product id that
  // gets it refused.
  io.add("b", 0x1234, 1);
  io.devices["b"].info.productId = 0x1234;
  at(2400);
  EXPECT_EQ(manager.connectedCount(), 1) << "not a Sony pad";
}

}  // namespace
}  // namespace pad

namespace pad {
namespace {

using namespace ps2_stubs;

// A Sony pad read by the manager fills the first entry and takes port 0's
// rumble; the first poll with a window starts the manager.
class HidPollTest : public PadFixture {
 protected:
  void SetUp() override {
    PadFixture::SetUp();
    padPorts().setRumbleDevices(&poller);
  }
  void TearDown() override {
    // The poller is a member of this fixture, so the ports must let go of it before it is
    // destroyed.
    padPorts().setRumbleDevices(nullptr);
    PadFixture::TearDown();
  }
  i64 now = 0;
  FakeIo io;
  HidPadManager manager{&io, [this] { return now; }};
  MenuNavigator navigator;
  int started = 0;
  // The last argument is called to start the manager. It counts its calls, so the test can see
  // that later polls do not start it again.
  GamepadPoller poller{gamepadStore(), padPorts(), navigator, [this] { return now; }, [this] {
                         ++started;
                         manager.startStepped();
                         return &manager;
                       }};
};

TEST_F(HidPollTest, HidPadsComeFirstAndTakeTheirPortsRumble) {
  FakeDevice& d = io.add("ds", 0x0CE6, 2, "DualSense Wireless Controller");
  InputWindow window;
  window.input.focused = true;
  poller.poll(&window);
  EXPECT_EQ(started, 1);
  // Polling does not run the stepped manager, so the test makes each reader pass itself.
  manager.runOnce();  // opens the pad
  d.input.push_back(std::vector<uint8_t>(78, 0x80));
  d.input.back()[0] = 0x31;
  manager.runOnce();
  poller.poll(&window);
  poller.poll(&window);
  EXPECT_EQ(started, 1);
  const GamepadEntry e = gamepadStore().entry(0);
  EXPECT_EQ(e.hidIndex, 0);
  EXPECT_EQ(e.family, kFamilyDualSense);
  EXPECT_EQ(e.connection, kConnectionWireless);
  EXPECT_EQ(e.name, "DualSense Wireless Controller");
  EXPECT_EQ(e.triggersValid, 1);

  ASSERT_EQ(call(scePadPortOpen, {0, 0, 0}), 1);
  // The first byte switches the small motor on or off and the second is the large motor's level,
  // so 1 arrives as 0xFF and 0x90 arrives unchanged.
  const u8 data[6] = {1, 0x90, 0, 0, 0, 0};
  std::memcpy(guestPointer(rdram, 0x500000), data, 6);
  ASSERT_EQ(call(scePadSetActDirect, {0, 0, 0x500000}), 1);
  now = 100;
  const size_t before = d.written.size();
  manager.runOnce();
  ASSERT_GT(d.written.size(), before);
  // In this Bluetooth report the motor levels are at bytes 5 and 6, one further than in the
  // DualShock 4 USB report above.
  EXPECT_EQ(d.written.back()[5], 0xFF) << "small motor";
  EXPECT_EQ(d.written.back()[6], 0x90) << "large motor";
}

}  // namespace
}  // namespace pad
