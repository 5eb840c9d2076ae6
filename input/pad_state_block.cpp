// The "PAD1" save-state block: a 16-byte head and two 72-byte port records,
// little-endian. One field list serves writing and reading.
#include <cstring>

#include "input/pad_ports.h"
#include "savestate/state_bytes.h"

namespace pad {
namespace {

constexpr char kTag[4] = {'P', 'A', 'D', '1'};
constexpr u32 kVersion = 1;
constexpr u32 kPortCount = 2;
constexpr u32 kHeadSize = 16;
constexpr u32 kRecordSize = 72;
// Ties the sizes here to the public constant: 16 + 2 * 72 = 160. load() advances the cursor by
// that constant.
static_assert(kHeadSize + 2 * kRecordSize == kPadBlockSize);

// Io is a ByteWriter or a ByteReader, so the order of these calls is the stored layout. Moving a
// field breaks blocks already saved, and adding one also changes kRecordSize.
template <typename Io>
void portFields(Io& io, PadPortState& p) {
  io.field(p.open), io.field(p.analog), io.field(p.pressure), io.field(p.frameValid);
  io.field(p.buttonMask), io.field(p.dmaAddress), io.field(p.requestState), io.field(p.pendingState);
  io.field(p.readCount), io.field(p.lastReadAddress), io.field(p.sourceButtons);
  io.field(p.sourceRX), io.field(p.sourceRY), io.field(p.sourceLX), io.field(p.sourceLY);
  io.bytes(p.lastFrame.data(), p.lastFrame.size());
  io.bytes(p.actuatorAlign.data(), p.actuatorAlign.size());
  io.field(p.smallMotor), io.field(p.largeMotor);
}

template <typename Io>
void headFields(Io& io, char (&tag)[4], u32& version, u32& counter, u32& ports) {
  io.bytes(tag, 4), io.field(version), io.field(counter), io.field(ports);
}

}  // namespace

void PadPorts::save(std::vector<u8>& out) {
  auto held = lock();
  savestate::ByteWriter w(out);
  char tag[4];
  std::memcpy(tag, kTag, 4);
  u32 version = kVersion, counter = frameCounter.load(), count = kPortCount;
  headFields(w, tag, version, counter, count);
  for (PadPortState& p : m_ports) {
    // The field list takes a non-const reference so that a reader can fill it; writing goes
    // through a copy and leaves the live record alone.
    PadPortState copy = p;
    portFields(w, copy);
  }
}

bool PadPorts::load(const u8* data, u64 size, u64& cursor) {
  // The cursor is compared first because the subtraction is unsigned: size 160 with cursor 161
  // would wrap to a huge remainder and pass.
  if (!data || cursor > size || size - cursor < kHeadSize) return false;
  savestate::ByteReader r(data, size, cursor);
  char tag[4];
  u32 version = 0, counter = 0, count = 0;
  headFields(r, tag, version, counter, count);
  if (!r.ok() || std::memcmp(tag, kTag, 4) != 0 || version != kVersion || count != kPortCount) return false;
  // Both records are decoded here first, so a block cut off in the second one is refused with
  // ports, counter and cursor unchanged.
  std::array<PadPortState, 2> fresh{};
  for (PadPortState& p : fresh) {
    portFields(r, p);
    // Flags are 0 or 1; motors stay silent until the title sends new data.
    p.open = p.open != 0, p.analog = p.analog != 0, p.pressure = p.pressure != 0, p.frameValid = p.frameValid != 0;
    p.smallMotor = p.largeMotor = 0;
  }
  if (!r.ok()) return false;
  auto held = lock();
  // The stop comes before the copy because motorSent and the sent levels are not in the block, so
  // the copy wipes what the live records know of them.
  stopAllMotorsLocked();
  m_ports = fresh;
  frameCounter.store(counter);
  cursor += kPadBlockSize;
  return true;
}

}  // namespace pad
