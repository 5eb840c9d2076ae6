/*
 * Walks the command streams of VIF0 and VIF1, updating the register record and reaching VU memory,
 * microprograms and GIF path 2 through the host. A run call first completes a command carried from
 * the previous buffer, then measures each following command, runs it if whole and otherwise
 * carries the tail. DIRECT data is streamed instead: while its count is open, incoming bytes are
 * data, not codes. Buffers must therefore arrive in stream order, with one interpreter per stream.
 */
#include "vu/vif/vif.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/env_flags.h"
#include "vu/gif_tag.h"

namespace halx::vu {

namespace {

u32 cmdOf(u32 code) { return (code >> 24) & 0x7F; }

constexpr u32 kStatVps = 3, kVpsWaitingForData = 1;

// NUM, CODE, VPS and the IRQ bit, updated for every code read. NUM counts
// what an MPG or UNPACK still expects: all of it while the command waits
// for its data, nothing once it has run (it runs whole).
void noteCode(u32* regs, u32 code, bool waiting = false) {
  const u32 cmd = cmdOf(code);
  const bool counts = cmd == 0x4A || cmd >= 0x60;
  regs[kVifNum] = counts && !waiting ? 0 : (code >> 16) & 0xFF;
  regs[kVifCode] = code;
  regs[kVifStat] = (regs[kVifStat] & ~kStatVps) | (waiting ? kVpsWaitingForData : 0);
  // The IRQ bit is set here but not cleared, so later codes without bit 31 leave it standing.
  if (code >> 31) regs[kVifStat] |= 0x800;
}

}  // namespace

VifProfileCounters& vifProfileCounters() {
  static VifProfileCounters counters;
  return counters;
}

void VifInterpreterBase::interpret(const u8* data, u32 size, u32 pos) {
  for (;;) {
    // Checked before each code, because a DIRECT may be open from an earlier buffer or from the
    // command just run.
    if (streaming()) {
      pos += feedStream(data + pos, size - pos);
      if (streaming()) return;
    }
    if (pos + 4 > size) break;
    u32 code = readLe32(data + pos);
    u32 need = commandBytes(code);
    if (need == 0) {
      runCommand(code, nullptr, 0, pos);
      return;
    }
    // The sum is taken in 64 bits so that it cannot wrap. The carry starts at the code word, so
    // the command can be measured again on resume.
    if (static_cast<u64>(pos) + need > size) {
      carry_.assign(data + pos, data + size);
      noteCode(host.regs, code, true);
      return;
    }
    if (!runCommand(code, data + pos + 4, need - 4, pos)) return;
    pos += need;
  }
  if (pos < size) carry_.assign(data + pos, data + size);
}

// Fills the carry in two stages: up to 4 bytes to learn the code, then up to the size that code
// gives. With 2 bytes of a 20-byte STROW held, it takes 2, measures, then takes 16 more. Returning
// size + 1 makes the caller skip interpret(), also when the command itself ends the buffer.
u32 VifInterpreterBase::resumeCarry(const u8* data, u32 size) {
  u32 used = 0;
  for (;;) {
    u32 need = carry_.size() < 4 ? 4 : commandBytes(readLe32(carry_.data()));
    if (need == 0) need = 4;
    if (carry_.size() >= need) break;
    u32 take = std::min<u32>(need - static_cast<u32>(carry_.size()), size - used);
    carry_.insert(carry_.end(), data + used, data + used + take);
    used += take;
    if (carry_.size() < need) {
      if (carry_.size() >= 4) noteCode(host.regs, readLe32(carry_.data()), true);
      return size + 1;
    }
  }
  std::vector<u8> command;
  command.swap(carry_);
  u32 code = readLe32(command.data());
  if (commandBytes(code) == 0) {
    runCommand(code, nullptr, 0, 0);
    return size + 1;
  }
  if (!runCommand(code, command.data() + 4, static_cast<u32>(command.size()) - 4, 0)) return size + 1;
  return used;
}

// UNPACK is measured with the current CYCLE, so the commands before it must already have run. An
// MPG with NUM 0 means 256 doublewords: 4 + 256 * 8 = 2052 bytes.
u32 VifInterpreterBase::payloadCommandBytes(u32 code) const {
  const u32 cmd = cmdOf(code);
  if (cmd == 0x20) return 8;
  if (cmd == 0x30 || cmd == 0x31) return 20;
  if (cmd == 0x4A) {
    u32 num = (code >> 16) & 0xFF;
    return 4 + (num ? num : 256) * 8;
  }
  if (cmd >= 0x60) return 4 + vifUnpackPayloadBytes(code, host.regs[kVifCycle]);
  return 0;
}

bool VifInterpreterBase::runRegisterCommand(u32 code, const u8* payload) {
  u32* regs = host.regs;
  const u32 cmd = cmdOf(code), imm = code & 0xFFFF;
  switch (cmd) {
    case 0x01: regs[kVifCycle] = imm; return true;
    case 0x04: regs[kVifItops] = imm & 0x3FF; return true;
    case 0x05: regs[kVifMode] = imm & 3; return true;
    case 0x07:
      regs[kVifStat] |= 0x40;
      regs[kVifMark] = imm;
      return true;
    case 0x20: regs[kVifMask] = readLe32(payload); return true;
    case 0x30:
    case 0x31:
      for (int k = 0; k < 4; ++k) regs[(cmd == 0x30 ? kVifR0 : kVifC0) + k] = readLe32(payload + 4 * k);
      return true;
    default: return false;
  }
}

// ---------------------------------------------------------------- VIF1

u32 Vif1Interpreter::commandBytes(u32 code) const {
  u32 bytes = payloadCommandBytes(code);
  return bytes ? bytes : 4;  // DIRECT streams its data after the code
}

void Vif1Interpreter::runVif1Commands(const u8* data, u32 size) {
  if (size == 0) return;
  const bool profile = platform::profileEnabled();
  auto t0 = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  u32 pos = 0;
  if (hasCarry()) pos = resumeCarry(data, size);
  if (pos <= size) interpret(data, size, pos);
  if (profile) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    vifProfileCounters().vif1Micros += static_cast<u64>(ns) / 1000;
    vifProfileCounters().vif1Calls += 1;
  }
}

bool Vif1Interpreter::runCommand(u32 code, const u8* payload, u32 payloadBytes, u32 pos) {
  u32* regs = host.regs;
  const bool verbose = platform::verboseLogsEnabled();
  // The limit of 80 lines is shared by the whole process. A command resumed from the carry is
  // logged with pos 0.
  static u32 traced = 0;
  const u32 cmd = cmdOf(code), imm = code & 0xFFFF;
  if (verbose && traced < 80) {
    ++traced;
    std::fprintf(stderr, "[vif1:cmd] pos=0x%04x raw=0x%08x opcode=0x%02x num=%u imm=0x%04x\n", pos, code, cmd,
                 (code >> 16) & 0xFF, imm);
  }
  noteCode(regs, code);
  // Hands the current TOPS to the program and picks the other buffer for the next data. DBF is
  // read before it flips: with BASE 0x40, OFST 0x100 and DBF clear, TOP becomes 0x40 and TOPS
  // 0x140; the next step swings TOPS back to 0x40.
  auto doubleBufferStep = [&] {
    regs[kVifTop] = regs[kVifTops] & 0x3FF;
    regs[kVifItop] = regs[kVifItops] & 0x3FF;
    bool dbf = regs[kVifStat] & 0x80;
    regs[kVifTops] = (dbf ? regs[kVifBase] : regs[kVifBase] + regs[kVifOfst]) & 0x3FF;
    regs[kVifStat] ^= 0x80;
  };
  if (runRegisterCommand(code, payload)) return true;
  switch (cmd) {
    case 0x00: return true;
    // TOPS is copied from BASE here and a BASE write alone does not move it, so BASE has to be set
    // first.
    case 0x02:
      regs[kVifOfst] = imm & 0x3FF;
      regs[kVifStat] &= ~0x80u;
      regs[kVifTops] = regs[kVifBase] & 0x3FF;
      return true;
    case 0x03: regs[kVifBase] = imm & 0x3FF; return true;
    case 0x06: {
      if (!host.mskPath3) return true;
      bool was = *host.mskPath3;
      *host.mskPath3 = (imm >> 15) & 1;
      // Held packets are released only when the mask goes from set to clear; clearing it again
      // does nothing.
      if (was && !*host.mskPath3 && host.flushPath3) host.flushPath3();
      return true;
    }
    case 0x10:
    case 0x11:
    case 0x13:
      if (host.vu1Finish) host.vu1Finish();
      return true;
    case 0x14:
    case 0x15:
      if (host.vu1Finish) host.vu1Finish();
      doubleBufferStep();
      if (host.vu1Start) host.vu1Start(imm * 8, regs[kVifTop], regs[kVifItop]);
      return true;
    case 0x17:
      doubleBufferStep();
      if (host.vu1Continue) host.vu1Continue(regs[kVifTop], regs[kVifItop]);
      return true;
    case 0x4A: {
      u32 address = imm * 8;
      // An address past the 16 KB is ignored, though its payload is still skipped. Identical
      // microcode leaves the generation alone; only a real change advances it.
      if (host.microMemory && address < 0x4000) {
        u32 length = std::min(payloadBytes, 0x4000 - address);
        if (std::memcmp(host.microMemory + address, payload, length) != 0) {
          std::memcpy(host.microMemory + address, payload, length);
          if (host.microGeneration) *host.microGeneration += 1;
        }
      }
      return true;
    }
    case 0x50:
    case 0x51:
      // An immediate of 0 stands for 65536 quadwords. From here streaming() is true and
      // interpret() passes the following bytes to feedStream().
      directRemaining = imm ? imm : 65536;
      directHl = cmd == 0x51;
      return true;
    default:
      if (cmd >= 0x60 && host.dataMemory) vifUnpack(code, payload, regs, host.dataMemory);
      return true;
  }
}

// Cuts the stream into whole quadwords: a split one is completed first, the run that follows is
// passed on without copying, and a short tail is kept. With 3 quadwords due and 40 bytes given,
// two go out and 8 bytes wait in partialQuad_.
u32 Vif1Interpreter::feedStream(const u8* data, u32 size) {
  u32 pos = 0;
  if (!partialQuad_.empty()) {
    u32 take = std::min<u32>(16 - static_cast<u32>(partialQuad_.size()), size);
    partialQuad_.insert(partialQuad_.end(), data, data + take);
    pos = take;
    if (partialQuad_.size() < 16) return pos;
    std::vector<u8> quad;
    quad.swap(partialQuad_);
    directRemaining -= 1;
    feedDirect(quad.data(), 1, directHl);
    if (directRemaining == 0) return pos;
  }
  u32 n = std::min(directRemaining, (size - pos) / 16);
  directRemaining -= n;
  feedDirect(data + pos, n, directHl);
  pos += n * 16;
  // Once nothing is due, the leftover bytes are the next commands and stay with interpret().
  if (directRemaining > 0 && pos < size) {
    partialQuad_.assign(data + pos, data + size);
    pos = size;
  }
  return pos;
}

void Vif1Interpreter::feedDirect(const u8* src, u32 quadwords, bool hl) {
  if (quadwords == 0) return;
  u32 k = 0;
  // Quadwords owed to an open image come first; only what follows them can start with a GIF tag.
  if (directImagePending) {
    k = std::min(quadwords, directImagePending);
    continueDirectImage(src, k);
    if (k == quadwords) return;
  }
  sendPackets(src + 16 * k, 16 * (quadwords - k), hl);
}

void Vif1Interpreter::sendPackets(const u8* src, u32 bytes, bool hl) {
  if (!gifCarry_.empty()) {
    u64 total = 16 + static_cast<u64>(gifTagDataBytes(gifCarry_.data()));
    u32 take = static_cast<u32>(std::min<u64>(total - gifCarry_.size(), bytes));
    gifCarry_.insert(gifCarry_.end(), src, src + take);
    src += take;
    bytes -= take;
    if (gifCarry_.size() < total) return;
    if (host.submitPath2) host.submitPath2(gifCarry_.data(), static_cast<u32>(gifCarry_.size()), gifCarryHl_);
    gifCarry_.clear();
  }
  u32 off = 0, send = 0;
  while (bytes - off >= 16) {
    const u8* tag = src + off;
    u64 length = gifTagDataBytes(tag);
    if (off + 16 + length <= bytes) {
      off += 16 + static_cast<u32>(length);
      // Marks the end of the complete packets, which go out together below, straight from the
      // source.
      send = off;
      continue;
    }
    // Image data can be sent in parts, so what has arrived goes out now. For 8 quadwords of which
    // 4 came, (128 - 64) / 16 = 4 stay pending.
    if (gifTagFlg(tag) >= 2) {
      directImagePending = static_cast<u32>((length - (bytes - off - 16)) / 16);
      directImageHl = hl;
      send = bytes;
    } else {
      // PACKED/REGLIST cut by the end of this DIRECT: held until the rest comes.
      gifCarry_.assign(tag, src + bytes);
      gifCarryHl_ = hl;
    }
    break;
  }
  if (send >= 16 && host.submitPath2) host.submitPath2(src, send, hl);
}

// Wraps the next part of a cut image in a tag of its own: NLOOP is count, bit 59 makes FLG 2, and
// EOP in bit 15 is set on the part that ends the image. count must not exceed directImagePending,
// or the unsigned subtraction wraps; feedDirect() caps it.
void Vif1Interpreter::continueDirectImage(const u8* src, u32 count) {
  imageScratch_.resize(std::max<size_t>(imageScratch_.size(), 16 + size_t(count) * 16));
  u64 lo = (count & 0x7FFF) | (u64(count == directImagePending) << 15) | (1ull << 59);
  u64 hi = 0;
  std::memcpy(imageScratch_.data(), &lo, 8);
  std::memcpy(imageScratch_.data() + 8, &hi, 8);
  std::memcpy(imageScratch_.data() + 16, src, size_t(count) * 16);
  if (host.submitPath2) host.submitPath2(imageScratch_.data(), 16 + count * 16, directImageHl);
  directImagePending -= count;
  if (directImagePending == 0) directImageHl = false;
}

// ---------------------------------------------------------------- VIF0

u32 Vif0Interpreter::commandBytes(u32 code) const {
  switch (cmdOf(code)) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x07: case 0x10: case 0x11: case 0x13:
    case 0x14: case 0x15: case 0x17:
      return 4;
    default:
      return payloadCommandBytes(code);  // 0 for unsupported codes: they end the buffer
  }
}

void Vif0Interpreter::runVif0Commands(const u8* data, u32 size) {
  if (size == 0) return;
  u32 pos = 0;
  if (hasCarry()) pos = resumeCarry(data, size);
  if (pos <= size) interpret(data, size, pos);
}

bool Vif0Interpreter::runCommand(u32 code, const u8* payload, u32 payloadBytes, u32) {
  u32* regs = host.regs;
  const u32 cmd = cmdOf(code), imm = code & 0xFFFF;
  noteCode(regs, code);
  if (runRegisterCommand(code, payload)) return true;
  switch (cmd) {
    case 0x00: case 0x10: case 0x11: case 0x13: return true;
    case 0x14:
    case 0x15:
    case 0x17:
      regs[kVifItop] = regs[kVifItops];  // no double buffer: ITOP is ITOPS at the start
      if (cmd != 0x17 && host.vu0Start) host.vu0Start(imm * 8, regs[kVifItop]);
      if (cmd == 0x17 && host.vu0Continue) host.vu0Continue(regs[kVifItop]);
      return true;
    case 0x4A: {
      // The start address wraps within 4 KB: 0x200 gives 0. The highest, 0x1FF, gives 0xFF8, so at
      // least 8 bytes fit; data beyond the end is cut, not wrapped.
      u32 address = (imm & 0x1FF) * 8;
      if (host.microMemory) {
        u32 length = std::min(payloadBytes, 0x1000 - address);
        std::memcpy(host.microMemory + address, payload, length);
        // Counted on every upload, without the comparison VIF1 makes.
        if (host.microGeneration) *host.microGeneration += 1;
      }
      return true;
    }
    default:
      if (cmd >= 0x60) {
        if (host.dataMemory) vifUnpack(code, payload, regs, host.dataMemory, kVu0DataQuads);
        return true;
      }
      return false;
  }
}

}  // namespace halx::vu
