// Fixture of the kernel tests: a runtime with guest memory, a scheduler
// bound to it, and a small guest module of hand-written translated
// functions whose behaviour each test sets through function objects.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/guest_heap.h"
#include "runtime/ps2_runtime.h"

constexpr u32 kModuleStart = 0x100000;
constexpr u32 kModuleEnd = 0x102000;
// Guest entry points; each is a host function that calls the scenario hook
// of its slot with the current pc, so one function can have resume points.
constexpr u32 kFnMain = 0x100000;
constexpr u32 kFnA = 0x100400;
constexpr u32 kFnB = 0x100800;
constexpr u32 kFnC = 0x100C00;
constexpr u32 kFnHandler = 0x101000;
constexpr u32 kFnHandler2 = 0x101400;
constexpr u32 kFnHandler3 = 0x101800;
constexpr u32 kResumeOffset = 0x10;  // entry + n * 0x10 are resume points

using GuestHook = std::function<void(R5900Context& ctx, u32 step)>;

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The guest function at `entry` runs `hook(ctx, step)` where step is
  // (pc - entry) / 0x10; the hook sets ctx.pc for where it continues.
  void setHook(u32 entry, GuestHook hook);
  // start + run on this thread until a stop; boot pc = kFnMain.
  void runScheduler();
  void startOnly();
  void trace(const std::string& line) { log.push_back(line); }
  std::string joined() const;

  std::unique_ptr<PS2Runtime> rt;
  std::unique_ptr<EeScheduler> sched;
  GuestHeap heap;
  std::vector<std::string> log;
};

// Sets v0 like a kernel call result.
inline s32 v0(const R5900Context& c) { return static_cast<s32>(c.gpr[GPR_V0].w[0]); }
inline u32 a0(const R5900Context& c) { return c.gpr[GPR_A0].w[0]; }
