// Register decode of the 2 KiB SPU2 block (it repeats through the whole
// IOP window; the low 11 bits select the register).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/spu2/spu2.h"
#include "platform/env_flags.h"

namespace audio {

namespace {

// Turns 16-bit bus accesses into changes to the voice and core state in m_, and turns that state
// back into register values. The two public entry points reduce the address to 11 bits, optionally
// trace it, take mutex_, clear bit 0 and hand over to the Locked functions, which rely on the lock
// being held. Offsets from 0x760 up hold the per-core master block, 0x28 bytes apart. Below that,
// each core owns 0x400 bytes of voice, address, mask and control registers.
bool traceEnabled() {
  // The environment is looked up once, on the first access, so changing the variable later has no
  // effect.
  static const bool enabled = platform::envPresent("VELQUOR_SPU2_TRACE");
  return enabled;
}

// A fixed volume register (bit 15 clear) sets the level at once.
void writeVolume(uint16_t value, uint16_t& reg, float& level) {
  reg = value;
  // Shifting left by one drops bit 15 and makes bit 14 the sign: 0x3FFF becomes 0x7FFE, about
  // 0.99994, and 0x4000 becomes 0x8000, exactly -1.0. With bit 15 set, only the register changes
  // and the level stays where it was.
  if (!(value & 0x8000)) level = static_cast<float>(static_cast<int16_t>(value << 1)) / 32768.0f;
}

// Clamping comes before scaling, so the value to be rounded stays within -32767..32767; a level of
// -1.0 gives -32767, not -32768.
int16_t levelToS16(float level) {
  return static_cast<int16_t>(spu2RoundToS16(std::clamp(level, -1.0f, 1.0f) * 32767.0f));
}

void setLow(uint32_t& mask, uint16_t value) { mask = (mask & 0xFF0000) | value; }
void setHigh24(uint32_t& mask, uint16_t value) { mask = (mask & 0xFFFF) | ((value & 0xFFu) << 16); }
// Addresses are 20 bits wide: the high register supplies bits 16-19 and its upper 12 bits are
// dropped.
void setAddrHigh(uint32_t& addr, uint16_t value) { addr = (addr & 0xFFFF) | ((value & 0xFu) << 16); }
void setAddrLow(uint32_t& addr, uint16_t value) { addr = (addr & 0xF0000) | value; }

// The six 24-bit voice masks at 0x180..0x196, in register order.
template <typename Core>
auto* voiceMask(Core& c, uint32_t index) {
  // Taking decltype of the member's address gives const pointers for a const core, so one table
  // serves both reads and writes. The index must be below 6.
  decltype(&c.pmon) masks[6] = {&c.pmon, &c.non, &c.vmixl, &c.vmixel, &c.vmixr, &c.vmixer};
  return masks[index];
}

}  // namespace

uint16_t Spu2::readRegister(uint32_t address) {
  uint32_t offset = address & 0x7FF;
  if (traceEnabled()) {
    static int count = 0;
    if (count < 200) {
      ++count;
      std::fprintf(stderr, "[spu2:R] reg=0x%03X\n", offset);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return readRegisterLocked(offset & ~1u);
}

void Spu2::writeRegister(uint32_t address, uint16_t value) {
  uint32_t offset = address & 0x7FF;
  if (traceEnabled()) {
    static int count = 0;
    if (count < 200) {
      ++count;
      std::fprintf(stderr, "[spu2:W] reg=0x%03X val=0x%04X\n", offset, value);
    }
  }
  // std::mutex is not recursive, so the functions called from here on must not lock mutex_ again.
  std::lock_guard<std::mutex> lock(mutex_);
  writeRegisterLocked(offset & ~1u, value);
}

void Spu2::writeRegisterLocked(uint32_t offset, uint16_t value) {
  // The raw value is stored before decoding, even for registers that ignore writes. Reads without
  // a decoded field return it, so 0x1A0 reads back the last key-on value.
  m_.regs[offset >> 1] = value;
  if (offset >= 0x760) {
    uint32_t core = offset >= 0x788 ? 1 : 0;
    uint32_t r = offset - (core ? 0x788 : 0x760);
    Spu2Core& c = m_.cores[core];
    switch (r) {
      case 0x0: writeVolume(value, c.mvolLeftReg, c.mvolLeftLevel); return;
      case 0x2: writeVolume(value, c.mvolRightReg, c.mvolRightLevel); return;
      case 0x4: c.evolL = static_cast<int16_t>(value); return;
      case 0x6: c.evolR = static_cast<int16_t>(value); return;
      case 0x8: c.avolL = static_cast<int16_t>(value); return;
      case 0xA: c.avolR = static_cast<int16_t>(value); return;
      case 0xC: c.bvolL = static_cast<int16_t>(value); return;
      case 0xE: c.bvolR = static_cast<int16_t>(value); return;
      default: break;
    }
    // Ten coefficients, index 0 at 0x14 through 9 at 0x26.
    if (r >= 0x14 && r < 0x28) c.reverbCoef[(r - 0x14) / 2] = static_cast<int16_t>(value);
    return;
  }

  const uint32_t core = offset >= 0x400 ? 1 : 0;
  const uint32_t r = offset & 0x3FF;
  Spu2Core& c = m_.cores[core];
  if (r < 0x180) {
    Spu2Voice& v = c.voices[r / 16];
    switch (r & 0xF) {
      case 0x0: writeVolume(value, v.volLeftReg, v.volLeftLevel); break;
      case 0x2: writeVolume(value, v.volRightReg, v.volRightLevel); break;
      case 0x4: v.pitch = value; break;
      case 0x6: v.adsr1 = value; break;
      case 0x8: v.adsr2 = value; break;
      default: break;  // ENVX, VOLXL, VOLXR are read-only
    }
    return;
  }
  // Each voice takes 12 bytes holding three addresses, high half first. Offset 0x1D0 is 16 bytes
  // in, so it is voice 1, field 4: the high half of its loop address.
  if (r >= 0x1C0 && r < 0x1C0 + 12 * kSpu2VoicesPerCore) {
    Spu2Voice& v = c.voices[(r - 0x1C0) / 12];
    switch ((r - 0x1C0) % 12) {
      case 0x0: setAddrHigh(v.startAddress, value); break;
      // Clearing the low three bits keeps the address on an 8-word boundary, the size of one ADPCM
      // block.
      case 0x2: setAddrLow(v.startAddress, value & 0xFFF8); break;
      // Writing either half is enough to mark the loop address as set by register.
      case 0x4: setAddrHigh(v.loopAddress, value); v.loopSetByRegister = true; break;
      case 0x6: setAddrLow(v.loopAddress, value & 0xFFF8); v.loopSetByRegister = true; break;
      case 0x8: setAddrHigh(v.nextAddress, value); break;
      case 0xA: setAddrLow(v.nextAddress, value & 0xFFF8); break;
      default: break;
    }
    return;
  }
  if (r >= 0x180 && r < 0x198) {
    uint32_t* mask = voiceMask(c, (r - 0x180) / 4);
    // Masks put the low half first, the opposite of the address pairs: 0x186 is the high half of
    // mask 1.
    if (r & 2) setHigh24(*mask, value); else setLow(*mask, value);
    return;
  }
  if (r >= 0x2E4 && r < 0x2E4 + 4 * 22) {
    uint32_t& addr = c.reverbAddr[(r - 0x2E4) / 4];
    if (r & 2) setAddrLow(addr, value); else setAddrHigh(addr, value);
    return;
  }
  switch (r) {
    case 0x198: c.mmix = value; break;
    case 0x19A:
      c.attr = value;
      // Bit 7 of stat follows attr: set while bit 4 or 5 is nonzero, cleared otherwise.
      c.stat = (value & 0x30) ? (c.stat | 0x80) : (c.stat & ~0x80);
      break;
    case 0x1A0: keyOn(core, value); break;
    // Each half keys only its own voices. Writing 0x0003 here passes 0x030000, voices 16 and 17.
    case 0x1A2: keyOn(core, (value & 0xFFu) << 16); break;
    case 0x1A4: keyOff(core, value); break;
    case 0x1A6: keyOff(core, (value & 0xFFu) << 16); break;
    case 0x1A8: setAddrHigh(c.tsa, value); break;
    case 0x1AA: setAddrLow(c.tsa, value); break;
    case 0x1AC:
      // The word is stored before tsa advances, and the mask wraps the address back to 0 at the
      // end.
      m_.ram[c.tsa & kSpu2AddressMask] = value;
      c.tsa = (c.tsa + 1) & kSpu2AddressMask;
      m_.dmaBytes += 2;
      break;
    case 0x1B0:
      c.admas = value;
      // Core 0 tests bit 0 and core 1 tests bit 1, so writing 1 to core 1 also resets its three
      // counters.
      if (!(value & (1u << core))) c.adRead = c.adWrite = c.adFill = 0;
      break;
    case 0x2E0:
      // Changing either half of esa, or eea, restarts workOffset at 0; only esa marks the reverb
      // as configured.
      setAddrHigh(c.esa, value);
      c.reverbConfigured = true;
      c.workOffset = 0;
      break;
    case 0x2E2:
      setAddrLow(c.esa, value);
      c.reverbConfigured = true;
      c.workOffset = 0;
      break;
    case 0x33C:
      c.eea = value;
      c.workOffset = 0;
      break;
    default: break;  // IRQA, ENDX, STATX and the rest live in the register file only
  }
}

uint16_t Spu2::readRegisterLocked(uint32_t offset) const {
  if (offset >= 0x760) {
    uint32_t core = offset >= 0x788 ? 1 : 0;
    uint32_t r = offset - (core ? 0x788 : 0x760);
    const Spu2Core& c = m_.cores[core];
    switch (r) {
      case 0x0: return c.mvolLeftReg;
      case 0x2: return c.mvolRightReg;
      case 0x4: return static_cast<uint16_t>(c.evolL);
      case 0x6: return static_cast<uint16_t>(c.evolR);
      case 0x8: return static_cast<uint16_t>(c.avolL);
      case 0xA: return static_cast<uint16_t>(c.avolR);
      case 0xC: return static_cast<uint16_t>(c.bvolL);
      case 0xE: return static_cast<uint16_t>(c.bvolR);
      // Returns the current level rather than the register, so the two differ after a write with
      // bit 15 set.
      case 0x10: return static_cast<uint16_t>(levelToS16(c.mvolLeftLevel));
      case 0x12: return static_cast<uint16_t>(levelToS16(c.mvolRightLevel));
      default: break;
    }
    if (r >= 0x14 && r < 0x28) return static_cast<uint16_t>(c.reverbCoef[(r - 0x14) / 2]);
    return m_.regs[offset >> 1];
  }

  const uint32_t r = offset & 0x3FF;
  const Spu2Core& c = m_.cores[offset >= 0x400 ? 1 : 0];
  if (r < 0x180) {
    const Spu2Voice& v = c.voices[r / 16];
    switch (r & 0xF) {
      case 0x0: return v.volLeftReg;
      case 0x2: return v.volRightReg;
      case 0x4: return v.pitch;
      case 0x6: return v.adsr1;
      case 0x8: return v.adsr2;
      // The cast truncates: an envelope of 0.5 scales to 16383.5 and reads as 16383.
      case 0xA: return static_cast<uint16_t>(std::clamp(v.envelope * 32767.0f, 0.0f, 32767.0f));
      case 0xC: return static_cast<uint16_t>(levelToS16(v.volLeftLevel));
      case 0xE: return static_cast<uint16_t>(levelToS16(v.volRightLevel));
      default: break;
    }
  }
  auto half = [r](uint32_t value, uint32_t highMask) -> uint16_t {
    return static_cast<uint16_t>((r & 2) ? (value >> 16) & highMask : value & 0xFFFF);
  };
  if (r >= 0x1C0 && r < 0x1C0 + 12 * kSpu2VoicesPerCore) {
    const Spu2Voice& v = c.voices[(r - 0x1C0) / 12];
    uint32_t field = (r - 0x1C0) % 12;
    // High halves sit at even multiples of 4 here, so pick the half explicitly.
    uint32_t addr = field < 4 ? v.startAddress : field < 8 ? v.loopAddress : v.nextAddress;
    return static_cast<uint16_t>((field & 2) ? addr & 0xFFFF : (addr >> 16) & 0xF);
  }
  if (r >= 0x180 && r < 0x198) return half(*voiceMask(c, (r - 0x180) / 4), 0xFF);
  if (r >= 0x2E4 && r < 0x2E4 + 4 * 22) {
    uint32_t addr = c.reverbAddr[(r - 0x2E4) / 4];
    return static_cast<uint16_t>((r & 2) ? addr & 0xFFFF : (addr >> 16) & 0xF);
  }
  switch (r) {
    case 0x198: return c.mmix;
    case 0x19A: return c.attr;
    // Reads back the advanced address after data has been written through 0x1AC.
    case 0x1A8: return static_cast<uint16_t>((c.tsa >> 16) & 0xF);
    case 0x1AA: return static_cast<uint16_t>(c.tsa & 0xFFFF);
    case 0x1B0: return c.admas;
    case 0x2E0: return static_cast<uint16_t>((c.esa >> 16) & 0xF);
    case 0x2E2: return static_cast<uint16_t>(c.esa & 0xFFFF);
    case 0x33C: return c.eea;
    // Comes from the live endx, so a value written to this offset is never read back.
    case 0x340: return static_cast<uint16_t>(c.endx & 0xFFFF);
    case 0x342: return static_cast<uint16_t>((c.endx >> 16) & 0xFF);
    // Bits 0-5 come from attr and bits 7-15 from stat, while bit 6 reads 0. With attr 0x0030 and
    // only bit 7 set in stat, the result is 0x00B0.
    case 0x344: return static_cast<uint16_t>((c.attr & 0x3F) | (c.stat & 0xFF80));
    default: return m_.regs[offset >> 1];
  }
}

}  // namespace audio
