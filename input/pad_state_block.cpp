// The "PAD1" save-state block: a 16-byte head and two 72-byte port records,
// little-endian. One field list serves writing and reading.
#include <cstring>

#include "input/pad_ports.h"

namespace pad {
namespace {

constexpr char kTag[4] = {'P', 'A', 'D', '1'};
constexpr u32 kVersion = 1;
constexpr u32 kPortCount = 2;
constexpr u32 kHeadSize = 16;
constexpr u32 kRecordSize = 72;
static_assert(kHeadSize + 2 * kRecordSize == kPadBlockSize);

struct Writer {
  std::vector<u8>& out;
  void bytes(void* p, size_t n) {
    const u8* b = static_cast<const u8*>(p);
    out.insert(out.end(), b, b + n);
  }
  template <typename T>
  void value(T& v) {
    for (size_t k = 0; k < sizeof v; ++k) out.push_back(static_cast<u8>(u64(v) >> (8 * k)));
  }
};

struct Reader {
  const u8* data;
  u64 size;
  u64 pos;
  bool ok = true;
  void bytes(void* p, size_t n) {
    if (!ok || size - pos < n) {
      ok = false;
      return;
    }
    std::memcpy(p, data + pos, n);
    pos += n;
  }
  template <typename T>
  void value(T& v) {
    u8 b[sizeof v];
    bytes(b, sizeof v);
    if (!ok) return;
    u64 x = 0;
    for (size_t k = 0; k < sizeof v; ++k) x |= u64(b[k]) << (8 * k);
    v = static_cast<T>(x);
  }
};

template <typename Io>
void portFields(Io& io, PadPortState& p) {
  io.value(p.open), io.value(p.analog), io.value(p.pressure), io.value(p.frameValid);
  io.value(p.buttonMask), io.value(p.dmaAddress), io.value(p.requestState), io.value(p.pendingState);
  io.value(p.readCount), io.value(p.lastReadAddress), io.value(p.sourceButtons);
  io.value(p.sourceRX), io.value(p.sourceRY), io.value(p.sourceLX), io.value(p.sourceLY);
  io.bytes(p.lastFrame.data(), p.lastFrame.size());
  io.bytes(p.actuatorAlign.data(), p.actuatorAlign.size());
  io.value(p.smallMotor), io.value(p.largeMotor);
}

template <typename Io>
void headFields(Io& io, char (&tag)[4], u32& version, u32& counter, u32& ports) {
  io.bytes(tag, 4), io.value(version), io.value(counter), io.value(ports);
}

}  // namespace

void PadPorts::save(std::vector<u8>& out) {
  auto held = lock();
  Writer w{out};
  char tag[4];
  std::memcpy(tag, kTag, 4);
  u32 version = kVersion, counter = frameCounter.load(), count = kPortCount;
  headFields(w, tag, version, counter, count);
  for (PadPortState& p : m_ports) {
    PadPortState copy = p;
    portFields(w, copy);
  }
}

bool PadPorts::load(const u8* data, u64 size, u64& cursor) {
  if (!data || cursor > size || size - cursor < kHeadSize) return false;
  Reader r{data, size, cursor};
  char tag[4];
  u32 version = 0, counter = 0, count = 0;
  headFields(r, tag, version, counter, count);
  if (!r.ok || std::memcmp(tag, kTag, 4) != 0 || version != kVersion || count != kPortCount) return false;
  std::array<PadPortState, 2> fresh{};
  for (PadPortState& p : fresh) {
    portFields(r, p);
    // Flags are 0 or 1; motors stay silent until the title sends new data.
    p.open = p.open != 0, p.analog = p.analog != 0, p.pressure = p.pressure != 0, p.frameValid = p.frameValid != 0;
    p.smallMotor = p.largeMotor = 0;
  }
  if (!r.ok) return false;
  auto held = lock();
  stopAllMotorsLocked();
  m_ports = fresh;
  frameCounter.store(counter);
  cursor += kPadBlockSize;
  return true;
}

}  // namespace pad
