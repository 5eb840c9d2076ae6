// Test fixture for the emulated IOP: an emulator over a fake host, and a
// small assembler for IRX images with relocations, imports and exports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "iop/emu/iop_emulator.h"
#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop::test {

using namespace enc;

constexpr uint32_t kV0 = 2, kA0 = 4, kSp = 29, kRa = 31, kT0 = 8, kT1 = 9;

// Module code with relocations, import descriptors and export tables.
struct Asm {
  IrxImageSpec spec;
  uint32_t here() const { return static_cast<uint32_t>(spec.code.size() * 4); }
  void emit(uint32_t word) { spec.code.push_back(word); }
  void emit(uint32_t word, uint32_t relocationType) {
    spec.relocations.push_back({here(), relocationType});
    emit(word);
  }
  void name(const char* text) {
    char bytes[8] = {};
    std::memcpy(bytes, text, std::min<size_t>(8, std::strlen(text)));
    uint32_t words[2];
    std::memcpy(words, bytes, 8);
    emit(words[0]);
    emit(words[1]);
  }
  // Returns the offset of the first stub.
  uint32_t imports(const char* library, uint16_t version, std::initializer_list<uint16_t> exports) {
    emit(kImportDescriptorMagic);
    emit(0);
    emit(version);
    name(library);
    const uint32_t first = here();
    for (uint16_t e : exports) {
      emit(0x03E00008);
      emit(stubWord(e));
    }
    emit(0);
    emit(0);
    return first;
  }
  // Saves ra, calls `target` with a0 = the address `argument` (0: none), restores ra, returns v0.
  void callFrame(uint32_t target, uint32_t argument) {
    emit(addiu(kSp, kSp, 0xFFF0));
    emit(sw(kRa, kSp, 0));
    emit(lui(kA0, 0), 5);
    emit(j(3, target), 4);
    emit(addiu(kA0, kA0, argument), 6);
    emit(lw(kRa, kSp, 0));
    emit(nop());
    emit(jr(kRa));
    emit(addiu(kSp, kSp, 16));
  }
  std::vector<uint8_t> image() const { return buildIrx(spec); }
};

inline std::vector<uint8_t> returning(uint32_t value, uint32_t extent = 0) {
  Asm a;
  a.emit(jr(kRa));
  a.emit(addiu(kV0, 0, value));
  a.spec.extent = extent;
  return a.image();
}

// Prints the text through stdio printf from the start function.
inline std::vector<uint8_t> printing(const char* text) {
  Asm a;
  const uint32_t frame = 9 * 4, stubs = frame + 20;
  const uint32_t message = stubs + 16;
  a.callFrame(stubs, message);
  EXPECT_EQ(a.imports("stdio", 0x0101, {4}), stubs);
  std::vector<uint32_t> words((std::strlen(text) + 4) / 4);
  std::memcpy(words.data(), text, std::strlen(text));
  for (uint32_t w : words) a.emit(w);
  return a.image();
}

struct Fixture : ::testing::Test {
  FakeIopHost host;
  IopEmulator iop{host};
  IopEmulator::Impl& impl = iop.impl();

  IopLoadResult load(const std::string& name, const std::vector<uint8_t>& image) {
    host.writeFile(name, image);
    return iop.loadModuleFromPath("host0:" + name, nullptr, 0);
  }
};

}  // namespace halx::iop::test
