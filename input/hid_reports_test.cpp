// Sony pad reports built from the layout tables: decoding and byte-exact
// output, with Bluetooth checksums as zlib.crc32(b'\xa2' + report[:74]) gives.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "input/hid_reports.h"
#include "input/pad_port.h"

namespace pad {
namespace {

// The offsets are written out again here, independent of the decoder's own tables, so a slip in
// either place makes the test fail.
struct InputCase {
  const char* what;
  HidKind kind;
  HidLink link;
  uint8_t id;
  size_t length;
  int lx, ly, rx, ry, b1, b2, b3, l2, r2;  // offsets
};

// One row per layout. The lengths of 64 and 78 exceed what the decoder requires, while the simple
// Bluetooth row has exactly its minimum of 10. The Edge row also shows that this kind shares the
// DualSense layouts.
constexpr InputCase kInputs[] = {
    {"DS4 USB", kHidDualShock4, kHidUsb, 0x01, 64, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {"DS4 Bluetooth", kHidDualShock4, kHidBluetooth, 0x11, 78, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {"DualSense USB", kHidDualSense, kHidUsb, 0x01, 64, 1, 2, 3, 4, 8, 9, 10, 5, 6},
    {"DualSense BT simple", kHidDualSense, kHidBluetooth, 0x01, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {"Edge BT full", kHidDualSenseEdge, kHidBluetooth, 0x31, 78, 2, 3, 4, 5, 9, 10, 11, 6, 7},
};

TEST(HidReports, AllFiveInputLayoutsDecode) {
  for (const InputCase& c : kInputs) {
    std::vector<uint8_t> r(c.length, 0);
    r[0] = c.id;
    // Four different values, so two swapped axes cannot pass.
    r[c.lx] = 0x10, r[c.ly] = 0x20, r[c.rx] = 0x30, r[c.ry] = 0x40;
    r[c.b1] = 0x20 | 3;  // CROSS, hat right+down
    r[c.b2] = 0x21;      // L1, START
    r[c.b3] = 0x03;      // PS, touchpad
    // The two levels sit on either side of the threshold of 64: 0x40 is 64 and presses L2, 0x3F is
    // 63 and leaves R2 up.
    r[c.l2] = 0x40, r[c.r2] = 0x3F;
    HidPadState s;
    ASSERT_TRUE(decodeHidInputReport(c.kind, c.link, r.data(), r.size(), s)) << c.what;
    EXPECT_EQ(s.lx, 0x10) << c.what;
    EXPECT_EQ(s.ly, 0x20) << c.what;
    EXPECT_EQ(s.rx, 0x30) << c.what;
    EXPECT_EQ(s.ry, 0x40) << c.what;
    EXPECT_EQ(s.l2, 0x40) << c.what;
    EXPECT_EQ(s.r2, 0x3F) << c.what;
    // L2 is expected although its bit in b2 is clear, because it comes from the level alone.
    EXPECT_EQ(s.buttons, static_cast<uint16_t>(~(kCross | kRight | kDown | kL1 | kStart | kL2))) << c.what;
    EXPECT_EQ(s.ps, 1) << c.what;
    EXPECT_EQ(s.touchpad, 1) << c.what;

    HidPadState untouched;
    // 11 and 9 bytes are one short of the minimums 12 and 10. DualSense USB needs 11, so 9 is too
    // short there as well.
    std::vector<uint8_t> shortReport(r.begin(), r.begin() + (c.id == 0x31 || c.id == 0x11 ? 11 : 9));
    EXPECT_FALSE(decodeHidInputReport(c.kind, c.link, shortReport.data(), shortReport.size(), untouched)) << c.what;
    // r still has its full length, so this call can fail only on the id.
    r[0] = 0x7F;
    EXPECT_FALSE(decodeHidInputReport(c.kind, c.link, r.data(), r.size(), untouched)) << c.what;
    EXPECT_EQ(untouched.buttons, 0xFFFF) << c.what;
  }
}

TEST(HidReports, HatValuesAndCentre) {
  // 8 and 15 are the two ends of the centred range and must press nothing.
  const std::pair<int, uint16_t> hats[] = {{0, kUp}, {1, kUp | kRight}, {2, kRight}, {3, kRight | kDown},
                                           {4, kDown}, {5, kDown | kLeft}, {6, kLeft}, {7, kLeft | kUp},
                                           {8, 0}, {15, 0}};
  for (const auto& [hat, pressed] : hats) {
    // Ten bytes is the shortest DS4 USB report the decoder accepts. The triggers stay 0 so that
    // they add no button.
    const uint8_t r[10] = {0x01, 0x80, 0x80, 0x80, 0x80, static_cast<uint8_t>(hat), 0, 0, 0, 0};
    HidPadState s;
    ASSERT_TRUE(decodeHidInputReport(kHidDualShock4, kHidUsb, r, sizeof r, s));
    EXPECT_EQ(s.buttons, static_cast<uint16_t>(~pressed)) << hat;
  }
}

// Bytes not listed are zero, so comparing with the result also catches a stray write. Each offset
// must be below length.
std::vector<uint8_t> withBytes(size_t length, std::map<size_t, uint8_t> bytes) {
  std::vector<uint8_t> r(length, 0);
  for (const auto& [at, v] : bytes) r[at] = v;
  return r;
}

TEST(HidReports, OutputReportsAreByteExact) {
  HidOutputState o;
  o.small = 0x11, o.large = 0x22, o.lightValid = true, o.r = 1, o.g = 2, o.b = 3;
  // The 0xC0 bits lie outside the 0x3F mask and must vanish, leaving 0x04 in the report.
  o.playerLightsValid = true, o.playerLights = 0x04 | 0xC0, o.release = true, o.sequence = 3;
  EXPECT_EQ(buildHidOutputReport(kHidDualShock4, kHidUsb, o, 0),
            withBytes(32, {{0, 0x05}, {1, 0x03}, {4, 0x11}, {5, 0x22}, {6, 1}, {7, 2}, {8, 3}}));
  EXPECT_EQ(buildHidOutputReport(kHidDualSense, kHidUsb, o, 0),
            withBytes(48, {{0, 0x02}, {1, 0x03}, {2, 0x14}, {3, 0x11}, {4, 0x22}, {39, 2}, {42, 2}, {43, 1},
                           {44, 0x04}, {45, 1}, {46, 2}, {47, 3}}));
  // The USB offsets all move up by two, for example 39 to 41, and sequence 3 lands in the high
  // half of byte 1 as 0x30. The checksum is stored low byte first.
  EXPECT_EQ(buildHidOutputReport(kHidDualSenseEdge, kHidBluetooth, o, 0),
            withBytes(78, {{0, 0x31}, {1, 0x30}, {2, 0x10}, {3, 0x03}, {4, 0x14}, {5, 0x11}, {6, 0x22}, {41, 2},
                           {44, 2}, {45, 1}, {46, 4}, {47, 1}, {48, 2}, {49, 3},
                           {74, 0x8F}, {75, 0xAE}, {76, 0x82}, {77, 0x37}}));  // 0x3782ae8f
  // Red stays 0, so byte 8 is missing from the expected list.
  HidOutputState idle;
  idle.small = 0x40, idle.large = 0x80, idle.lightValid = true, idle.g = 0x24, idle.b = 0x80;
  EXPECT_EQ(buildHidOutputReport(kHidDualShock4, kHidBluetooth, idle, 0),
            withBytes(78, {{0, 0x11}, {1, 0xC0}, {3, 0x03}, {6, 0x40}, {7, 0x80}, {9, 0x24}, {10, 0x80},
                           {74, 0xCA}, {75, 0x90}, {76, 0x60}, {77, 0xE4}}));  // 0xe46090ca
  HidOutputState motorsOnly;
  const std::vector<uint8_t> padded = buildHidOutputReport(kHidDualShock4, kHidUsb, motorsOnly, 64);
  EXPECT_EQ(padded, withBytes(64, {{0, 0x05}, {1, 0x01}})) << "no light bar: flags 0x01, zero padding";
  // 600 is over the limit, so the request is ignored rather than cut to 512.
  EXPECT_EQ(buildHidOutputReport(kHidDualShock4, kHidUsb, motorsOnly, 600).size(), 32u) << "past 512 not padded";
}

TEST(HidReports, ProductIds) {
  // 0x0268 stands for the ids outside the switch.
  const std::pair<uint16_t, HidKind> ids[] = {{0x05C4, kHidDualShock4}, {0x09CC, kHidDualShock4},
                                              {0x0BA0, kHidDualShock4}, {0x0CE6, kHidDualSense},
                                              {0x0DF2, kHidDualSenseEdge}, {0x0268, kHidNone}};
  for (const auto& [id, kind] : ids) EXPECT_EQ(hidKindFromProduct(id), kind) << std::hex << id;
}

}  // namespace
}  // namespace pad
