// Fuzzes the save-state loader and the register file. Invariants: a refused
// block leaves the SPU2 byte-identical and the position untouched; an
// accepted block round-trips and then mixes, reads and DMAs without any
// access outside the SPU2's own buffers (ASan/UBSan watch that).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/spu2/spu2_test_support.h"

namespace {

using namespace audio;
using namespace audio::test;

constexpr size_t kTail = 12 + kSpu2RamBytes + 2048;  // cores and globals start here

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> save(Spu2& spu) {
  std::vector<uint8_t> out;
  spu.saveState(out);
  return out;
}

const std::vector<uint8_t>& templateBlock() {
  static const std::vector<uint8_t> block = [] {
    Spu2 spu;
    EncodedAdpcm e = encodeAdpcm(sine(28 * 4, 9000, 40.0));
    setBlockFlags(e.blocks, 3, 3);
    loadSoundRam(spu, 0x1000, e.blocks);
    for (uint32_t core = 0; core < 2; ++core) {
      for (uint32_t v = 0; v < 24; v += 5) {
        setStart(spu, core, v, 0x1000);
        spu.writeRegister(voiceReg(core, v, kPitch), static_cast<uint16_t>(0x800 + 0x100 * v));
        spu.writeRegister(voiceReg(core, v, kVolL), 0x3000);
      }
      spu.writeRegister(coreReg(core, kEsaHi), 0xC);
      spu.writeRegister(coreReg(core, kAttr), 0x0080);
      spu.writeRegister(masterReg(core, kEvolL), 0x2000);
      spu.writeRegister(coreReg(core, kKon), 0xFFFF);
    }
    spu.writeRegister(coreReg(1, kAdmas), 2);
    std::vector<uint8_t> iop(2048, 0x11);
    spu.dmaWrite(1, iop.data(), 2048, 0, 2048, true);
    pull(spu, 100);
    return save(spu);
  }();
  return block;
}

void exercise(Spu2& spu, const uint8_t* data, size_t size) {
  pull(spu, 64);
  spu.advanceCycles(768 * 64 + 5);
  std::vector<int16_t> out(2 * 256);
  spu.pullFrames(out.data(), 256);
  spu.dropFrames(100, 48);
  for (uint32_t r = 0; r < 0x800; r += 2) (void)spu.readRegister(r);
  std::vector<uint8_t> iop(4096, 0x5A);
  spu.dmaWrite(0, iop.data(), 4096, 0, 4096, size & 1);
  spu.dmaWrite(1, iop.data(), 4096, 100, 0xFFFFFFFF, size & 2);
  (void)spu.stats();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Spu2 spu;
  static std::vector<uint8_t> current = save(spu);  // the state between runs
  if (size < 1) return 0;
  const uint8_t mode = data[0] & 3;
  ++data;
  --size;
  const auto& tmpl = templateBlock();

  if (mode == 3) {
    // Register writes from the guest, with mixing in between.
    size_t p = 0;
    check(spu.loadState(tmpl.data(), tmpl.size(), p));
    for (size_t i = 0; i + 4 <= size; i += 4) {
      uint16_t offset, value;
      std::memcpy(&offset, data + i, 2);
      std::memcpy(&value, data + i + 2, 2);
      spu.writeRegister(0x1F900000u + offset, value);
      if ((i & 63) == 0) pull(spu, 8);
    }
    exercise(spu, data, size);
    current = save(spu);
    return 0;
  }

  std::vector<uint8_t> block;
  if (mode == 0) {
    block.assign(data, data + size);  // the header checks on raw input
  } else if (mode == 1) {
    // The template with (offset, value) patches over the cores and globals.
    block = tmpl;
    const size_t tail = block.size() - kTail;
    for (size_t i = 0; i + 3 <= size; i += 3) {
      const size_t at = kTail + ((size_t{data[i]} << 8 | data[i + 1]) * 7) % tail;
      block[at] = data[i + 2];
    }
  } else {
    // The template's header, sound RAM and registers, then fuzz bytes as the rest.
    block.assign(tmpl.begin(), tmpl.begin() + kTail);
    if (size > 0) block[4] = static_cast<uint8_t>(data[0] % 4);  // versions 0..3
    block.insert(block.end(), data + (size > 0 ? 1 : 0), data + size);
  }

  size_t pos = 0;
  if (!spu.loadState(block.data(), block.size(), pos)) {
    check(pos == 0);
    check(save(spu) == current);
    return 0;
  }
  check(pos <= block.size());
  const auto loaded = save(spu);
  size_t again = 0;
  check(spu.loadState(loaded.data(), loaded.size(), again));
  check(again == loaded.size());
  check(save(spu) == loaded);
  exercise(spu, data, size);
  current = save(spu);
  return 0;
}
