// Fixture of the pad tests: guest memory, a context for the entries, and
// the process-wide pad state returned to its start before every case.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <initializer_list>

#include "input/libpad.h"
#include "input/pad_override.h"
#include "input/pad_ports.h"
#include "platform/host_media.h"
#include "runtime/memory/ps2_memory.h"

namespace pad {

// A window that is only its input state and, when given, controllers.
class InputWindow final : public platform::HostWindow {
 public:
  bool isReady() const override { return true; }
  void setTitle(const std::string&) override {}
  bool pollCloseRequested() override { return false; }
  const platform::HostInputState& inputState() const override { return input; }
  platform::HostControllers* controllers() override { return openControllers ? openControllers() : nullptr; }
  bool isFocused() const override { return input.focused; }
  int width() const override { return 0; }
  int height() const override { return 0; }
  void beginFrame() override {}
  bool readBackBuffer(std::vector<uint8_t>&, int&, int&) override { return false; }
  void present() override {}
  void setSwapInterval(bool) override {}
  int monitorRefreshRate() const override { return 0; }
  void close() override {}

  platform::HostInputState input;
  std::function<platform::HostControllers*()> openControllers;
};

// A frame whose first bytes are given, the rest zero.
inline PadFrame frame(std::initializer_list<u8> head) {
  PadFrame f{};
  std::copy(head.begin(), head.end(), f.begin());
  return f;
}

class PadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem.initialize());
    rdram = mem.rdram();
    clearPadOverride();
    setUiInputCapture(false);
    gamepadStore().publish(GamepadSnapshot{});
    gamepadStore().mouseLookWord.store(0x8080);
    resetAllBindings();
    setControlPreset(kPresetClassic);
    padPorts().setRumbleDevices(nullptr);
    padPorts().frameCounter.store(0);
    call(ps2_stubs::scePadInit);
  }
  void TearDown() override { padPorts().setRumbleDevices(nullptr); }

  using Entry = void (*)(u8*, R5900Context*, PS2Runtime*);
  // Sets a0.. from args, calls the entry, returns v0 (64 bits).
  int64_t call(Entry entry, std::initializer_list<u64> args = {}) {
    u32 k = 0;
    for (u64 a : args) {
      ctx.gpr[GPR_A0 + k].d[0] = a;
      ctx.gpr[GPR_A0 + k].d[1] = 0;
      ++k;
    }
    entry(rdram, &ctx, nullptr);
    return ctx.gpr[GPR_V0].sd[0];
  }
  // Port 0 open on a buffer, in analog mode, EXECCMD already consumed.
  void openAnalog(u32 buffer) {
    ASSERT_EQ(call(ps2_stubs::scePadPortOpen, {0, 0, buffer}), 1);
    ASSERT_EQ(call(ps2_stubs::scePadSetMainMode, {0, 0, 1}), 1);
    call(ps2_stubs::scePadGetState, {0, 0});
  }
  PadFrame frameAt(u32 address) {
    PadFrame f;
    std::memcpy(f.data(), guestPointer(rdram, address), f.size());
    return f;
  }
  // A focused window whose keys are down.
  static GamepadSnapshot focusedWithKeys(std::initializer_list<int> keys) {
    GamepadSnapshot s;
    s.valid = s.windowReady = s.windowFocused = 1;
    for (int k : keys) s.keyDown[k] = 1;
    return s;
  }

  PS2Memory mem;
  u8* rdram = nullptr;
  R5900Context ctx{};
};

}  // namespace pad
