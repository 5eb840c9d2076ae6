// Test fixture: one unit with its own memories and a recording XGKICK sink.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vu/vector_unit.h"
#include "vu/vu_asm.h"

namespace halx::vu {

// Gives one unit private micro and data memories and turns assembler text into a run: load writes
// the code and bumps the generation, start begins at a byte address, and resume carries on after a
// cut. Packets the unit submits are copied into `packets` for inspection. The host points into
// this object and its callback captures `this`; the atomic member rules out copying, which keeps
// those links valid.
struct VuRig {
  explicit VuRig(u8 unitNumber)
      : vu(unitNumber), micro(unitNumber ? 16384 : 4096), data(unitNumber ? 16384 : 4096) {
    host.microMemory = micro.data();
    host.microGeneration = &generation;
    host.submitPath1 = [this](const u8* d, u32 n) { packets.emplace_back(d, d + n); };
  }
  void load(const std::string& source, u32 at = 0) {
    VuAsmResult r = assembleVu(source);
    // A failure returns from load only, with micro memory and the generation unchanged; the
    // calling test carries on, marked as failed.
    ASSERT_TRUE(r.error.empty()) << r.error;
    std::copy(r.bytes.begin(), r.bytes.end(), micro.begin() + at);
    generation += 1;
  }
  void start(u32 pc = 0, u64 budget = 65536) {
    vu.startMicroprogram(micro.data(), static_cast<u32>(micro.size()), data.data(),
                         static_cast<u32>(data.size()), &host, pc, top, itop, budget);
  }
  void resume(u64 budget = 65536) {
    vu.continueMicroprogram(micro.data(), static_cast<u32>(micro.size()), data.data(),
                            static_cast<u32>(data.size()), &host, top, itop, budget);
  }
  void setVf(int reg, float x, float y, float z, float w) {
    vu.vf[reg] = Vec4{{floatToBits(x), floatToBits(y), floatToBits(z), floatToBits(w)}};
  }
  void setVfBits(int reg, u32 x, u32 y, u32 z, u32 w) { vu.vf[reg] = Vec4{{x, y, z, w}}; }
  void writeQuad(u32 qw, u32 x, u32 y, u32 z, u32 w) {
    u32 v[4] = {x, y, z, w};
    std::memcpy(data.data() + qw * 16, v, 16);
  }
  u32 dataWord(u32 byteOffset) const { return readLe32(data.data() + byteOffset); }

  VectorUnit vu;
  std::vector<u8> micro, data;
  std::atomic<u64> generation{1};
  VuHost host;
  u32 top = 0, itop = 0;
  std::vector<std::vector<u8>> packets;
};

}  // namespace halx::vu
