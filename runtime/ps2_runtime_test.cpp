// The runtime object: boot context, setters, aspect, environment readers,
// the park protocol and the active-runtime record.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "runtime/dispatch/guest_function_table.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/runtime_host.h"
#include "runtime/testing/runtime_test_support.h"
#include "runtime/vu1_binding.h"

#include <cstring>

namespace {

using runtime_test::EnvScope;
using Clock = std::chrono::steady_clock;

// Exercises the runtime object through its public surface, mostly with a fresh PS2Runtime per test
// and no window or guest program. The setter tests compare stored options with what reaches the
// kernel or a recorded renderer. The park tests play the main loop with a real thread or with
// flags set by hand, and use this helper to tell a prompt return from a wait that ran to its
// deadline. Tests that fill the process-wide active record hold its mutex for each access and
// leave it empty at the end. The VU1 tests need guest memory first, then the core binding.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(RuntimeObject, ConstructionGivesTheBootContextAndOwnsTheKernel) {
  PS2Runtime rt;
  const R5900Context& c = rt.bootContext();
  EXPECT_EQ(c.pc, 0u);
  EXPECT_EQ(c.cop0Random, 47u);
  EXPECT_EQ(c.cop0Status, 0x10001u);
  EXPECT_EQ(c.cop0PrId, 0x2E20u);
  ASSERT_NE(rt.kernel(), nullptr);
  EXPECT_EQ(rt.kernel(), &rt.ownKernel());
  // The port is the binding, not the kernel itself; the cast compares the address of its
  // EeKernelPort base.
  EXPECT_EQ(rt.getScheduler(), static_cast<EeKernelPort*>(&rt.kernelBinding()));
  EXPECT_EQ(rt.options().windowTitle, "Halvren");
  EXPECT_EQ(rt.host().loop.fastForwardFactor, 2u);
  EXPECT_EQ(rt.host().notice.flag, 1);
  EXPECT_FLOAT_EQ(rt.options().stickDeadzone, 0.12f);
}

TEST(RuntimeObject, ConstructionInvalidatesLookupCaches) {
  // Read before the runtime exists, since it is the constructor that raises the generation.
  const u64 before = tableGeneration();
  PS2Runtime rt;
  EXPECT_GT(tableGeneration(), before);
}

TEST(RuntimeObject, DeadzoneIsClampedAndNonFiniteFallsBack) {
  PS2Runtime rt;
  // Infinity separates the two rules: clamping would give 0.5, but the fallback gives 0.12.
  const struct { float in, out; } cases[] = {{0.3f, 0.3f}, {0.7f, 0.5f}, {-1.0f, 0.0f},
                                             {std::numeric_limits<float>::quiet_NaN(), 0.12f},
                                             {std::numeric_limits<float>::infinity(), 0.12f}};
  for (const auto& c : cases) {
    rt.setDeadzone(c.in);
    EXPECT_FLOAT_EQ(rt.options().stickDeadzone, c.out) << c.in;
  }
}

TEST(RuntimeObject, DeadzoneVariableReadsALeadingNumber) {
  // Text is read as far as it forms a number, so "0.3xyz" gives 0.3, and the result is then
  // limited like a setter value: "0.7" gives 0.5. Text with no number, or no variable at all,
  // gives the default.
  const struct { const char* text; float out; } cases[] = {
      {"0.7", 0.5f}, {"-1", 0.0f}, {"nan", 0.12f}, {"abc", 0.12f}, {"0.3xyz", 0.3f}, {"", 0.12f}, {nullptr, 0.12f}};
  for (const auto& c : cases) {
    EnvScope env("VELQUOR_DEADZONE", c.text);
    // The null test is needed because streaming a null character pointer is undefined.
    EXPECT_FLOAT_EQ(readDeadzoneSetting(), c.out) << (c.text ? c.text : "(unset)");
  }
}

TEST(RuntimeObject, FastForwardPicksTheFactorAndDrivesTheKernelSpeed) {
  PS2Runtime rt;
  // Speeds 7 and 0 show that other values still end up at factor 3 or 2. The inactive row keeps
  // factor 3 while the kernel drops to 1.0, so the factor is a stored choice and the kernel speed
  // is what applies now.
  const struct { bool active; int speed; u32 factor; float kernelSpeed; } cases[] = {
      {true, 3, 3, 3.0f}, {true, 2, 2, 2.0f}, {true, 7, 3, 3.0f}, {false, 3, 3, 1.0f}, {true, 0, 2, 2.0f}};
  for (const auto& c : cases) {
    rt.setFastForward(c.active, c.speed);
    EXPECT_EQ(rt.host().loop.fastForwardFactor, c.factor);
    EXPECT_EQ(rt.host().loop.fastForward.load(), c.active ? 1 : 0);
    EXPECT_FLOAT_EQ(rt.kernel()->speed(), c.kernelSpeed);
  }
}

TEST(RuntimeObject, DisplayAspectFollowsTheModeAndTheOverlay) {
  PS2Runtime rt;
  // Above the upper limit on purpose, so the row for mode 4 must come back as 3.5555556.
  rt.options().monitorAspect = 5.0f;
  const bool overlays = !overlayRegistry().empty();
  // Widescreen is allowed in each row, so a registered overlay cannot hide the result of the mode.
  // Mode 9 stands for an unknown value and falls back to 4:3.
  const struct { u32 mode; bool widescreen; float aspect; } cases[] = {
      {0, true, 4.0f / 3.0f}, {1, true, 1.6f}, {2, true, 1.7777778f}, {3, true, 2.3888888f},
      {4, true, 3.5555556f},  {9, true, 4.0f / 3.0f}};
  for (const auto& c : cases) {
    rt.options().aspectMode = c.mode;
    rt.overlay().widescreenAllowed = c.widescreen ? 1 : 0;
    EXPECT_FLOAT_EQ(rt.displayAspect(), c.aspect) << c.mode;
  }
  rt.options().monitorAspect = 1.0f;
  rt.options().aspectMode = 4;
  EXPECT_FLOAT_EQ(rt.displayAspect(), 1.3333334f);
  // With an empty registry displayAspect ignores widescreenAllowed, so the veto can be checked
  // only when overlays are present.
  if (overlays) {
    rt.overlay().widescreenAllowed = 0;
    rt.options().aspectMode = 2;
    EXPECT_FLOAT_EQ(rt.displayAspect(), 4.0f / 3.0f);
  }
}

TEST(RuntimeObject, EnvironmentFlagsUseTheirOwnRules) {
  // The "yes" row tells the two readers apart: it sets the flag but does not enable profiling.
  const struct { const char* value; bool flag; bool profiling; } cases[] = {
      {"1", true, true}, {"yes", true, false}, {"0", false, false}, {"", false, false}, {nullptr, false, false}};
  for (const auto& c : cases) {
    EnvScope profile("VELQUOR_PROFILE", c.value);
    EXPECT_EQ(isProfileFlagSet(), c.flag) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(isProfilingEnabled(), c.profiling);
  }
  // Cleared so that a value inherited from the shell cannot disable saving by itself; the result
  // below then comes from the other variable.
  EnvScope headless("VELQUOR_HEADLESS", nullptr);
  EnvScope noSave("VELQUOR_NO_SAVE_SETTINGS", "1");
  EXPECT_FALSE(isHeadless());
  EXPECT_TRUE(isSettingsSaveDisabled());
}

TEST(RuntimeObject, NoticesAndSaveRequestsAreHandedOverUnderTheirLocks) {
  PS2Runtime rt;
  rt.setOsdText("Saved State (Slot 1)", 1);
  rt.setOsdText("Load blocked: Memory Card write active", 0);
  // The sequence counts both posts, while the text and flag keep just the later one.
  EXPECT_EQ(rt.host().notice.sequence, 2u);
  EXPECT_EQ(rt.host().notice.text, "Load blocked: Memory Card write active");
  EXPECT_EQ(rt.host().notice.flag, 0);
  // A nonzero start makes the final 0 prove that a new request resets the retries.
  rt.host().quickAction.retries = 4;
  rt.requestSaveStateAction(1, "a.ps2state");
  rt.requestSaveStateAction(2, "b.ps2state");  // a newer request replaces one not yet taken
  EXPECT_EQ(rt.host().quickAction.kind, 2u);
  EXPECT_EQ(rt.host().quickAction.path, "b.ps2state");
  EXPECT_EQ(rt.host().quickAction.retries, 0u);
}

TEST(RuntimeObject, StatusLineNamesRendererAspectCapFilterAndVsync) {
  PS2Runtime rt;
  rt.options().windowTitle = "Halvren | QIRN.03E";
  // Filter 0 reads Sharp here but Bilinear in the next case, where the composite is not ready.
  // That case also shows cap 0 as Uncapped, the unknown aspect 7 as 4:3, and VSync left out when
  // off.
  EXPECT_EQ(rt.statusLine(60, 0, true, true, 2), "Halvren | QIRN.03E [CPU | 16:9 | 60 FPS | Sharp | VSync]");
  EXPECT_EQ(rt.statusLine(0, 0, false, false, 7), "Halvren | QIRN.03E [CPU | 4:3 | Uncapped | Bilinear]");
  EXPECT_EQ(rt.statusLine(144, 2, true, false, 4), "Halvren | QIRN.03E [CPU | Auto | 144 FPS | Nearest]");
}

// The core reaches a bound renderer only through the record's hooks, and
// only for the runtime the record names.
struct RecordedRendererCalls {
  // Static because the hooks are plain function pointers and cannot carry a test object. The lists
  // are not cleared between calls, so their length counts the deliveries.
  static inline std::vector<float> aspects;
  static inline std::vector<bool> mipmaps, guides;
  static inline void* backend = nullptr;
  static void aspect(void* b, float value) { backend = b, aspects.push_back(value); }
  static void mipmap(void* b, bool on) { backend = b, mipmaps.push_back(on); }
  static void guide(void* b, bool on) { backend = b, guides.push_back(on); }
};

TEST(RuntimeObject, AspectMipmapsAndGuideReachTheRecordedRendererOnly) {
  static const VulkanRendererHooks hooks{&RecordedRendererCalls::aspect, &RecordedRendererCalls::mipmap,
                                         &RecordedRendererCalls::guide};
  PS2Runtime active, other;
  int backend = 0;
  {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    // The backend is just the address of a local int: it is handed through to the hooks untouched
    // and compared below.
    activeRuntimeRecord = ActiveRuntimeRecord{&active, &backend, 1, 1, &hooks};
  }
  active.options().aspectMode = 2;
  active.pushDisplayAspect();
  active.setVulkanMipmaps(false);
  // The record names the other runtime, so this call and the ones like it must leave the recorded
  // lists alone.
  other.pushDisplayAspect();
  other.setVulkanMipmaps(true);
  active.applyInterpolationGuide(true);
  other.applyInterpolationGuide(false);
  EXPECT_EQ(RecordedRendererCalls::aspects, std::vector<float>{1.7777778f});
  EXPECT_EQ(RecordedRendererCalls::mipmaps, std::vector<bool>{false});
  EXPECT_EQ(RecordedRendererCalls::guides, std::vector<bool>{true});
  EXPECT_EQ(active.options().interpolationGuide, 1);
  EXPECT_EQ(RecordedRendererCalls::backend, &backend);
  // The option is stored although no renderer was told.
  EXPECT_EQ(other.options().vkMipmaps, 1);
  {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    activeRuntimeRecord.hooks = nullptr;  // a record without hooks reaches nothing
  }
  active.pushDisplayAspect();
  EXPECT_EQ(RecordedRendererCalls::aspects.size(), 1u);
  // Declared after both runtimes, so it is released before their destructors run and lock the same
  // mutex.
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  activeRuntimeRecord = ActiveRuntimeRecord{};
}

TEST(RuntimeObject, DestroyingAnotherRuntimeLeavesTheActiveRecord) {
  PS2Runtime active;
  {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    // The hooks are left out and become null, so nothing can be called through this record.
    activeRuntimeRecord = ActiveRuntimeRecord{&active, &active, 2, 4};
  }
  { PS2Runtime other; }
  {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    EXPECT_EQ(activeRuntimeRecord.runtime, &active);
    EXPECT_EQ(activeRuntimeRecord.renderScale, 2u);
  }
  // Made on the heap so that its destructor runs at a chosen point, outside the locks this test
  // takes; the destructor locks the mutex itself.
  auto* heapRuntime = new PS2Runtime;
  {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    // Only the runtime changes and the backend stays set, so the null backend at the end proves
    // that the whole record was cleared.
    activeRuntimeRecord.runtime = heapRuntime;
  }
  delete heapRuntime;
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  EXPECT_EQ(activeRuntimeRecord.runtime, nullptr);
  EXPECT_EQ(activeRuntimeRecord.vulkanBackend, nullptr);
}

// --- park protocol -------------------------------------------------------------

TEST(ParkProtocol, WithNoHostThreadRunningParkingReturnsAtOnce) {
  PS2Runtime rt;
  const auto start = Clock::now();
  { PS2Runtime::parkHostThreads park(&rt); }
  // Far below the two-second deadline, so a guard that waited for an absent thread would fail
  // here.
  EXPECT_LT(secondsSince(start), 0.1);
  EXPECT_EQ(rt.host().parking.mainParkRequest.load(), 0);
  { PS2Runtime::parkHostThreads nothing(nullptr); }
}

TEST(ParkProtocol, MainLoopAcknowledgesAtItsParkPointAndResumesOnRelease) {
  PS2Runtime rt;
  std::atomic<u8> finished{0};
  std::atomic<bool> leave{false};
  std::atomic<int> parkedPasses{0};
  std::thread mainLoop([&] {
    // Marks the main loop as running until the thread ends. The test waits for that mark, because
    // a guard made earlier would find nobody to park and return without an acknowledgement.
    PS2Runtime::MainLoopPresence presence(&rt);
    while (!leave) {
      if (rt.host().parking.mainParkRequest.load()) ++parkedPasses;
      PS2Runtime::waitWhileParked(&rt, &finished);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!rt.host().parking.mainLoopRunning.load()) std::this_thread::yield();
  const auto start = Clock::now();
  {
    PS2Runtime::parkHostThreads park(&rt);
    // Can be read without waiting, since the guard's constructor returns only once the loop has
    // acknowledged or the wait was given up.
    EXPECT_EQ(rt.host().parking.mainParkAck.load(), 1);  // parked while the guard lives
    EXPECT_LT(secondsSince(start), 1.0);
  }
  while (rt.host().parking.mainParkAck.load()) std::this_thread::yield();
  EXPECT_EQ(parkedPasses.load(), 1);
  // The acknowledgement has dropped by now, so the loop is past its park point and will see the
  // flag.
  leave = true;
  mainLoop.join();
  EXPECT_EQ(rt.host().parking.mainLoopRunning.load(), 0);
}

TEST(ParkProtocol, SilentMainLoopCostsTheWholeDeadlineAndLeavesAudioNone) {
  PS2Runtime rt;
  // Set by hand with no thread behind it, so the guard waits for an answer that cannot come.
  rt.host().parking.mainLoopRunning = 1;  // never acknowledges
  rt.host().parking.audioRunning = 1;     // nor does the audio side
  const auto start = Clock::now();
  {
    PS2Runtime::parkHostThreads park(&rt);
    const double waited = secondsSince(start);
    // Leaves 50 ms of slack below the two seconds.
    EXPECT_GE(waited, 1.95);
    EXPECT_LT(waited, 2.5);  // one shared deadline, not 2 s each
    // Running out of time does not withdraw the requests; they stay up until the guard is
    // destroyed.
    EXPECT_EQ(rt.host().parking.mainParkRequest.load(), 1);
    EXPECT_EQ(rt.host().parking.audioParkRequest.load(), 1);
  }
  EXPECT_EQ(rt.host().parking.mainParkRequest.load(), 0);
  EXPECT_EQ(rt.host().parking.audioParkRequest.load(), 0);
}

TEST(ParkProtocol, StopRequestEndsTheWaitAndReleasesTheParkedLoop) {
  PS2Runtime rt;
  // No thread will acknowledge, so without the stop this wait would last the full two seconds.
  rt.host().parking.mainLoopRunning = 1;
  std::thread stopper([&] {
    // Gives the guard time to enter its wait, so that the stop has to interrupt it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rt.requestStop();
  });
  const auto start = Clock::now();
  { PS2Runtime::parkHostThreads park(&rt); }
  EXPECT_LT(secondsSince(start), 1.0);
  stopper.join();
  // A parked main loop leaves its park point once the run stops.
  rt.host().parking.mainParkRequest = 1;
  // Stays 0, so the stop request is what lets the call below return.
  std::atomic<u8> finished{0};
  PS2Runtime::waitWhileParked(&rt, &finished);
  EXPECT_EQ(rt.host().parking.mainParkAck.load(), 0);
}

}  // namespace

// --- VU1 kick ---------------------------------------------------------------------

namespace {

// One pair with the D and E bits set, then the E delay-slot pair.
void loadDBitProgram(PS2Runtime& rt) {
  const u32 words[] = {0x8000033C, 0x500002FF, 0x8000033C, 0x000002FF};
  std::memcpy(rt.vu1Micro(), words, sizeof words);
  // The copy wrote micro memory directly, so the change has to be announced by hand.
  rt.noteVu1MicroWrite();
}

TEST(Vu1Kick, DBitStopIsReportedInVpuStatOnlyWhenEnabled) {
  PS2Runtime rt;
  // The qualified name picks the plain memory allocation, not the full bring-up that takes a
  // window title. It must come first, as syncCoreSubsystems fails without memory.
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  ASSERT_TRUE(rt.vu1StartCallback);
  loadDBitProgram(rt);
  R5900Context& ctx = rt.bootContext();  // no guest thread runs: the boot context kicked
  // Bit 10 here enables the D-bit stop, whose report appears as bit 9 of vpuStat.
  ctx.vuFbrst = 1u << 10;
  ctx.vpuStat = 1u << 10;  // a stale T-bit report is cleared
  rt.vu1StartCallback(0, 0, 0);
  // The mask 0x600 covers bits 9 and 10: the stale 0x400 must be gone and 0x200 set.
  EXPECT_EQ(ctx.vpuStat & 0x600u, 1u << 9);
  ctx.vuFbrst = 0;
  rt.vu1StartCallback(0, 0, 0);
  // The first kick left 0x200 behind, so a zero shows that a kick clears the old report even with
  // the stop disabled.
  EXPECT_EQ(ctx.vpuStat & 0x600u, 0u);
}

TEST(Vu1Kick, SecondBindingWithTheSameMemoryChangesNothing) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  // The register value and the emptied callback are markers: a second full binding would reset the
  // one and fill the other.
  rt.vu1().unit.vi[3] = 77;
  rt.vu1StartCallback = nullptr;
  EXPECT_TRUE(rt.syncCoreSubsystems());
  EXPECT_FALSE(rt.vu1StartCallback);  // not bound again
  EXPECT_EQ(rt.vu1().unit.vi[3], 77);  // VU1 not reset again
  PS2Runtime bare;
  EXPECT_FALSE(bare.syncCoreSubsystems());  // no memory yet
}

}  // namespace
