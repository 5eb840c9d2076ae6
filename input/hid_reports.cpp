/*
 * Translates between raw pad report bytes and plain state structs in both directions, keeping
 * nothing between calls. Coming in, the pad kind, the link and the first byte select a table of
 * byte offsets, and the bytes found there become sticks, trigger levels and one button word. Going
 * out, a zeroed report is filled field by field, gets a checksum if it travels over Bluetooth, and
 * is only then padded to the requested length.
 */
#include "input/hid_reports.h"

#include "input/pad_port.h"
#include "savestate/checksums.h"

namespace pad {
namespace {

// Byte offsets of one input layout.
struct InputLayout {
  // minLength is one more than the largest offset in the row, so a report that passes the length
  // check can be indexed by every field.
  uint8_t id, minLength, lx, ly, rx, ry, buttons1, buttons2, buttons3, l2, r2;
};
constexpr InputLayout kDs4Usb{0x01, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr InputLayout kDs4Bluetooth{0x11, 12, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr InputLayout kDsUsb{0x01, 11, 1, 2, 3, 4, 8, 9, 10, 5, 6};
constexpr InputLayout kDsBluetoothSimple{0x01, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr InputLayout kDsBluetoothFull{0x31, 12, 2, 3, 4, 5, 9, 10, 11, 6, 7};

// Only a DualSense over Bluetooth needs the id to choose between two layouts. The result may still
// have a different id, so the caller has to compare it.
const InputLayout* layoutFor(HidKind kind, HidLink link, uint8_t id) {
  if (kind == kHidDualShock4) return link == kHidBluetooth ? &kDs4Bluetooth : &kDs4Usb;
  if (link == kHidUsb) return &kDsUsb;
  return id == kDsBluetoothFull.id ? &kDsBluetoothFull : &kDsBluetoothSimple;
}

// Hat values 0..7 clockwise from up; 8 and above: centred.
constexpr uint16_t kHat[8] = {kUp, kUp | kRight, kRight, kRight | kDown, kDown, kDown | kLeft, kLeft, kLeft | kUp};

// Bits are collected as 1 = pressed and inverted at the end, so nothing pressed gives 0xFFFF. A
// trigger level of 64 or more counts as pressed even when its bit in b2 is clear.
uint16_t buttonWord(uint8_t b1, uint8_t b2, uint8_t l2, uint8_t r2) {
  uint16_t pressed = (b1 & 0x0F) < 8 ? kHat[b1 & 0x0F] : 0;
  constexpr uint16_t kFace[4] = {kSquare, kCross, kCircle, kTriangle};
  constexpr uint16_t kSecond[8] = {kL1, kR1, kL2, kR2, kSelect, kStart, kL3, kR3};
  for (int k = 0; k < 4; ++k)
    if (b1 & (0x10 << k)) pressed |= kFace[k];
  for (int k = 0; k < 8; ++k)
    if (b2 & (1 << k)) pressed |= kSecond[k];
  if (l2 >= 64) pressed |= kL2;
  if (r2 >= 64) pressed |= kR2;
  return static_cast<uint16_t>(~pressed);
}

// The 0xA2 byte enters the checksum but not the report. Needs all 78 bytes present and the first
// 74 final; 0x3782ae8f is stored as 8F AE 82 37.
void putChecksum(std::vector<uint8_t>& report) {
  const uint8_t head = 0xA2;
  const uint32_t crc = savestate::crc32Update(report.data(), 74, savestate::crc32(&head, 1));
  for (int k = 0; k < 4; ++k) report[74 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

std::vector<uint8_t> dualShock4(HidLink link, const HidOutputState& o) {
  const bool bt = link == kHidBluetooth;
  std::vector<uint8_t> r(bt ? 78 : 32, 0);
  const size_t base = bt ? 3 : 1;  // the flags byte; motors and colour follow it
  if (bt) r[0] = 0x11, r[1] = 0xC0;
  else r[0] = 0x05;
  r[base] = o.lightValid ? 0x03 : 0x01;
  r[base + 3] = o.small, r[base + 4] = o.large;
  if (o.lightValid) r[base + 5] = o.r, r[base + 6] = o.g, r[base + 7] = o.b;
  if (bt) putChecksum(r);
  return r;
}

std::vector<uint8_t> dualSense(HidLink link, const HidOutputState& o) {
  const bool bt = link == kHidBluetooth;
  std::vector<uint8_t> r(bt ? 78 : 48, 0);
  // Bluetooth reports carry two more bytes before the common block.
  const size_t s = bt ? 2 : 0;
  if (bt) r[0] = 0x31, r[1] = static_cast<uint8_t>((o.sequence & 0x0F) << 4), r[2] = 0x10;
  else r[0] = 0x02;
  r[s + 1] = 0x03;
  r[s + 2] = static_cast<uint8_t>((o.lightValid ? 0x04 : 0) | (o.playerLightsValid ? 0x10 : 0));
  r[s + 3] = o.small, r[s + 4] = o.large;
  if (o.release) r[s + 39] = 0x02, r[s + 42] = 0x02;
  if (o.playerLightsValid) r[s + 43] = 0x01, r[s + 44] = o.playerLights & 0x3F;
  if (o.lightValid) r[s + 45] = o.r, r[s + 46] = o.g, r[s + 47] = o.b;
  if (bt) putChecksum(r);
  return r;
}

}  // namespace

HidKind hidKindFromProduct(uint16_t productId) {
  switch (productId) {
    case 0x05C4: case 0x09CC: case 0x0BA0: return kHidDualShock4;
    case 0x0CE6: return kHidDualSense;
    case 0x0DF2: return kHidDualSenseEdge;
    default: return kHidNone;
  }
}

bool decodeHidInputReport(HidKind kind, HidLink link, const uint8_t* report, size_t length, HidPadState& s) {
  if (!report || length == 0 || kind == kHidNone) return false;
  const InputLayout* l = layoutFor(kind, link, report[0]);
  // Both checks come before the first write to s, which keeps the state untouched on failure.
  if (report[0] != l->id || length < l->minLength) return false;
  s.lx = report[l->lx], s.ly = report[l->ly], s.rx = report[l->rx], s.ry = report[l->ry];
  s.l2 = report[l->l2], s.r2 = report[l->r2];
  s.buttons = buttonWord(report[l->buttons1], report[l->buttons2], s.l2, s.r2);
  s.ps = report[l->buttons3] & 0x01;
  s.touchpad = (report[l->buttons3] >> 1) & 0x01;
  return true;
}

std::vector<uint8_t> buildHidOutputReport(HidKind kind, HidLink link, const HidOutputState& out,
                                          size_t outputReportLength) {
  std::vector<uint8_t> r = kind == kHidDualShock4 ? dualShock4(link, out) : dualSense(link, out);
  // Padding never shortens a report, and it leaves the checksum valid because that covers only the
  // first 74 bytes.
  if (outputReportLength > r.size() && outputReportLength <= 512) r.resize(outputReportLength, 0);
  return r;
}

}  // namespace pad
