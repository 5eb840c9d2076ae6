/*
 * Appends DMA and GIF tags and their data to a packet whose whole state is a record in guest
 * memory, addressed by A0. A new DMA tag first closes the previous one through closeDmaTag, and
 * the calls that append data advance through setCurrent, which refreshes the open DMA tag's
 * quadword count on each move. A GIF tag gets its loop count only when it is closed, from the
 * distance written since it was opened. Init must fill the record before the other calls use it.
 */
#include "stubs/gif_packet.h"

namespace ps2_stubs {
namespace {

// Byte offsets into the record. A zero in either tag field means that no such tag is open.
constexpr u32 kCurrent = 0, kBase = 4, kOpenDmaTag = 8, kOpenGifTag = 12;

// The packet record as the calls see it; every access goes through the
// word reader and byte writer, which stay inside guest memory.
struct Packet {
  u8* rdram;
  PS2Runtime* runtime;
  u32 address;

  bool field(u32 offset, u32& out) const { return readGuestWord(rdram, runtime, address + offset, out); }
  bool setField(u32 offset, u32 value) const { return writeGuestBytes(rdram, runtime, address + offset, &value, 4); }
  bool readWord(u32 at, u32& out) const { return readGuestWord(rdram, runtime, at, out); }
  bool write(u32 at, const void* bytes, size_t n) const { return writeGuestBytes(rdram, runtime, at, bytes, n); }

  // Stores current and keeps the open DMA tag counting the whole
  // quadwords written after it.
  bool setCurrent(u32 current) const {
    if (!setField(kCurrent, current)) return false;
    u32 tag = 0, word = 0;
    if (!field(kOpenDmaTag, tag)) return false;
    // Requiring tag < current keeps the subtraction from wrapping.
    if (tag && tag < current && readWord(tag, word)) {
      const u32 distance = current - tag;
      // The tag's own quadword is not counted: a distance of 0x30 gives 2. Below 16 bytes the
      // count is 0, since subtracting 1 would wrap.
      const u32 qwc = distance < 16 ? 0 : (distance >> 4) - 1;
      // Only the low 16 bits hold the count; the tag's ID and flag bits stay.
      word = (word & 0xFFFF0000u) | (qwc & 0xFFFF);
      write(tag, &word, 4);
    }
    return true;
  }

  // Pads to a quadword, finalises the open DMA tag; false when the record
  // cannot be read.
  bool closeDmaTag(u32& current) const {
    if (!field(kCurrent, current)) return false;
    const u32 zero = 0;
    // Writes zero words until bits 2 and 3 are clear, so 0x20000C gets one word and becomes
    // 0x200010.
    while (current & 0xC) {
      write(current, &zero, 4);
      current += 4;
    }
    // Must come before the open tag is cleared, because setCurrent finds the tag to finalise
    // through that field.
    setCurrent(current);
    setField(kOpenDmaTag, 0);
    return true;
  }
};

Packet packetOf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { return {rdram, runtime, arg32(ctx, GPR_A0)}; }

void writeTag(const Packet& p, u32 at, const u32 (&tag)[4]) { p.write(at, tag, 16); }

}  // namespace

void sceGifPkInit(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 base = arg32(ctx, GPR_A1);
  const u32 record[4] = {base, base, 0, 0};
  packetOf(rdram, ctx, runtime).write(arg32(ctx, GPR_A0), record, 16);
}

// Rewinds to the base and forgets open tags without finalising them. Bytes already in the packet
// stay until overwritten.
void sceGifPkReset(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 base = 0;
  if (!p.field(kBase, base)) return setReturn32(ctx, 0);
  const u32 record[4] = {base, base, 0, 0};
  p.write(p.address, record, 16);
  setReturnU32(ctx, base);
}

void sceGifPkTerminate(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  u32 current = 0;
  setReturnU32(ctx, packetOf(rdram, ctx, runtime).closeDmaTag(current) ? current : 0);
}

void sceGifPkCnt(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 t = 0;
  if (!p.closeDmaTag(t)) return;
  // Recorded as open before setCurrent, which then sets the count to 0 and so replaces the low 16
  // bits passed in A3.
  p.setField(kOpenDmaTag, t);
  writeTag(p, t, {arg32(ctx, GPR_A3) | 0x10000000u, 0, arg32(ctx, GPR_A1), arg32(ctx, GPR_A2)});
  p.setCurrent(t + 16);
}

void sceGifPkEnd(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 t = 0;
  if (!p.closeDmaTag(t)) return;
  // END stays open like CNT, so data written after it is counted.
  p.setField(kOpenDmaTag, t);
  // The END tag's option words sit one word lower than in CNT and REF.
  writeTag(p, t, {arg32(ctx, GPR_A3) | 0x70000000u, arg32(ctx, GPR_A1), arg32(ctx, GPR_A2), 0});
  p.setCurrent(t + 16);
}

void sceGifPkRef(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 t = 0;
  if (!p.closeDmaTag(t)) return;
  // REF points at data elsewhere and takes its count from A2. It is not recorded as open, so later
  // writes leave that count alone. The mask clears bits 29 and 30 of the address.
  writeTag(p, t,
           {arg32(ctx, GPR_A2) | arg32(ctx, GPR_T1) | 0x30000000u, arg32(ctx, GPR_A1) & 0x9FFFFFFFu,
            arg32(ctx, GPR_A3), arg32(ctx, GPR_T0)});
  p.setCurrent(t + 16);
}

void sceGifPkReserve(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 old = 0;
  if (!p.field(kCurrent, old)) return setReturn32(ctx, 0);
  // A1 counts 32-bit words. The space is neither filled nor padded, so current may end off a
  // quadword boundary.
  p.setCurrent(old + 4 * arg32(ctx, GPR_A1));
  setReturnU32(ctx, old);
}

void sceGifPkOpenGifTag(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 old = 0;
  if (!p.field(kCurrent, old)) return;
  // The tag is the full 128-bit value of A1, not just its low word.
  p.write(old, ctx->gpr[GPR_A1].b, 16);
  p.setCurrent(old + 16);
  p.setField(kOpenGifTag, old);
}

void sceGifPkAddGsAD(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 old = 0;
  if (!p.field(kCurrent, old)) return;
  // The data goes in the low 64 bits and the GS register number in the high 64.
  const u64 pair[2] = {arg64(ctx, GPR_A2), arg32(ctx, GPR_A1)};
  p.write(old, pair, 16);
  p.setCurrent(old + 16);
}

void sceGifPkCloseGifTag(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const Packet p = packetOf(rdram, ctx, runtime);
  u32 g = 0, lo = 0, hi = 0, cur = 0;
  if (!p.field(kOpenGifTag, g) || g == 0) return;
  if (!p.readWord(g, lo) || !p.readWord(g + 4, hi) || !p.field(kCurrent, cur)) return;
  const u64 tag = u64{hi} << 32 | lo;
  // Doublewords after the 16-byte tag: 64 bytes of data give (80 >> 3) - 2 = 8.
  const u32 words = ((cur - g) >> 3) - 2;
  const u32 flg = static_cast<u32>(tag >> 58) & 3;
  // REGLIST (FLG 1) counts doublewords; the other formats count quadwords.
  u32 count = flg == 1 ? words : words >> 1;
  if (flg <= 1) {
    // NREG 0 stands for 16 registers. Division rounds up, so five doublewords over three registers
    // make 2 loops.
    const u32 nreg = static_cast<u32>(tag >> 60) ? static_cast<u32>(tag >> 60) : 16;
    count = (count + nreg - 1) / nreg;
  }
  p.setField(kOpenGifTag, 0);
  // The count is added, not masked in, so the tag must have been opened with a zero NLOOP.
  const u64 closed = tag + count;
  p.write(g, &closed, 8);
  const u32 zero = 0;
  // Padding comes after the count is taken, so it never adds a loop.
  while (cur & 0xC) {
    p.write(cur, &zero, 4);
    cur += 4;
  }
  p.setCurrent(cur);
}

}  // namespace ps2_stubs
