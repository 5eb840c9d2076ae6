// Fixture of the SDK body tests: a runtime with its guest memory and a
// context whose registers the cases fill.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/boot/io_paths.h"
#include "runtime/ps2_runtime.h"
#include "stubs/guest_printf.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {

class StubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.initialize(u64{PS2_RAM_SIZE}));
    rdram = runtime.rdram();
    ctx.reset();
    ctx.gpr[GPR_SP].d[0] = 0x1F00000;
  }
  void reg(u32 index, u64 value) {
    ctx.gpr[index].d[0] = value;
    ctx.gpr[index].d[1] = 0;
  }
  s64 v0() const { return ctx.gpr[GPR_V0].sd[0]; }
  u32 v0u() const { return ctx.gpr[GPR_V0].w[0]; }
  void put(u32 address, const void* data, size_t n) { ASSERT_TRUE(writeGuestSpan(rdram, address, data, n)); }
  void putString(u32 address, const std::string& s) { put(address, s.c_str(), s.size() + 1); }
  void putWord(u32 address, u32 v) { put(address, &v, 4); }
  void putFloats(u32 address, std::initializer_list<float> v) { put(address, v.begin(), v.size() * 4); }
  u32 word(u32 address) {
    u32 v = 0;
    readGuestSpan(rdram, address, &v, 4);
    return v;
  }
  u64 dword(u32 address) {
    u64 v = 0;
    readGuestSpan(rdram, address, &v, 8);
    return v;
  }
  float flt(u32 address) {
    float v = 0;
    readGuestSpan(rdram, address, &v, 4);
    return v;
  }
  std::string str(u32 address) { return readGuestCString(rdram, address, 4096); }
  u8* host(u32 address) { return guestPointer(rdram, address); }
  template <typename Body>
  void call(Body body) {
    body(rdram, &ctx, &runtime);
  }

  PS2Runtime runtime;
  u8* rdram = nullptr;
  R5900Context ctx{};
};

// Arguments of sceGsSetDefDBuff(db, psm 0, 640, 448, ztest 1, zpsm 0, clear 1).
inline void setDefDBuffArguments(R5900Context& ctx, u32 db) {
  const u64 args[7] = {db, 0, 640, 448, 1, 0, 1};
  for (u32 k = 0; k < 7; ++k) {
    ctx.gpr[GPR_A0 + k].d[0] = args[k];
    ctx.gpr[GPR_A0 + k].d[1] = 0;
  }
}

// A fresh folder `base` with base/root as the host, CD and card roots of
// the process-wide path settings (card root base/root/mc0).
struct TempRoots {
  explicit TempRoots(const char* tag) {
    base = std::filesystem::temp_directory_path() / (std::string(tag) + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "root");
    IoPathSettings s;
    s.elfDirectory = s.hostRoot = s.cdRoot = (base / "root").string();
    s.mc0Root = (base / "root" / "mc0").string();
    setIoPathSettings(s);
  }
  ~TempRoots() { std::filesystem::remove_all(base); }
  std::filesystem::path base;
};

}  // namespace ps2_stubs
