// libFuzzer target over the Sony pad report decoder and the "PAD1" block
// loader: any bytes must be decoded or refused without reading past them,
// and a refused block must leave the ports as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/hid_reports.h"
#include "input/pad_ports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  // Exact-size copies, so reading one byte too far trips the sanitizer.
  std::vector<uint8_t> body(data + 1, data + size);
  const auto kind = static_cast<pad::HidKind>(1 + selector % 3);
  const auto link = (selector & 0x10) ? pad::kHidBluetooth : pad::kHidUsb;
  pad::HidPadState state;
  pad::decodeHidInputReport(kind, link, body.data(), body.size(), state);

  std::vector<uint8_t> before;
  pad::savePadState(before);
  uint64_t cursor = selector >> 5;
  if (pad::loadPadState(body.data(), body.size(), cursor)) {
    if (cursor != (selector >> 5) + pad::kPadBlockSize) std::abort();
  } else {
    std::vector<uint8_t> after;
    pad::savePadState(after);
    if (after != before || cursor != uint64_t(selector >> 5)) std::abort();
  }
  return 0;
}
