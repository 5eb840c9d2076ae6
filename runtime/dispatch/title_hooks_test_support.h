// Fixture of the title-profile tests: a runtime with RDRAM, the shipped
// title's profile values with recording stand-ins for its routines, and a
// clean hook state.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "runtime/dispatch/title_profile.h"
#include "runtime/ps2_runtime.h"

// What the stand-in routines saw; reset per test.
struct StandInLog {
  int calls = 0;
  int argScaleCalls = 0;
  u32 lastPc = 0;
  bool throwNext = false;
  // Where the stand-in leaves pc: 0 returns to ra (a finished call).
  u32 suspendAt = 0;
  std::function<void(u8* rdram, R5900Context* ctx)> onCall;
};
StandInLog& standInLog();

// Records the call, runs onCall, then throws or returns (pc = ra or suspendAt).
void standInRoutine(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void standInArgScale(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The shipped title's values with every routine set to a stand-in.
TitleProfile standInProfile();

class TitleHookTest : public ::testing::Test {
 protected:
  static constexpr u32 kElement = 0x100000;
  static constexpr u32 kController = 0x101000;
  static constexpr u32 kObject = 0x102000;
  static constexpr u32 kStack = 0x180000;
  static constexpr u32 kCallerRa = 0x123450;

  void SetUp() override;
  void TearDown() override;

  // 16:9 with the HUD kept at 4:3 (k = 0.75), or 4:3 (k = 1).
  void setWide(bool wide);

  void putFloat(u32 address, float v) { std::memcpy(rdram() + address, &v, 4); }
  void putWord(u32 address, u32 v) { std::memcpy(rdram() + address, &v, 4); }
  float getFloat(u32 address) const {
    float v;
    std::memcpy(&v, rt->rdram() + address, 4);
    return v;
  }
  s16 getS16(u32 address) const {
    s16 v;
    std::memcpy(&v, rt->rdram() + address, 2);
    return v;
  }
  u8* rdram() { return rt->rdram(); }
  void call(GuestFunction hook) { hook(rdram(), &ctx, rt.get()); }
  size_t memoryHash() const;

  std::unique_ptr<PS2Runtime> rt;
  R5900Context ctx{};
  TitleProfile profile;
};
