// Helpers of the save-state tests: an in-process runtime ready to capture,
// and the moments a save must refuse.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel/ee_scheduler.h"
#include "mpeg/mpeg_module.h"
#include "runtime/ps2_runtime.h"
#include "storage/mc/mc_store.h"
#include "sif/sdk_binding.h"
#include "stubs/guest_file_table.h"
#include "stubs/libmpeg.h"
#include "stubs/sdk_runtime_state.h"

namespace state_test {

// The SDK libraries and SIF layers as the program attaches them (the
// binding holds no state).
inline ps2_stubs::SdkBinding& sdkBinding() {
  static ps2_stubs::SdkBinding binding;
  return binding;
}

// The SDK attached, memory, the core subsystems and a started (not running) kernel.
inline void startRuntime(PS2Runtime& rt) {
  rt.attachSdk(&sdkBinding());
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  rt.kernel()->start(rt.rdram(), rt.bootContext());
}

// A guest callback waiting to run: the kernel is not quiescent until it restarts.
inline void queueCallback(PS2Runtime& rt) {
  rt.kernel()->queueGuestCallback(GuestCallbackRecord::make(1, 0x100000, 0, {}));
}
inline void restartKernel(PS2Runtime& rt) { rt.kernel()->start(rt.rdram(), rt.bootContext()); }

// A guest file open for writing under `root`; its descriptor.
inline s32 openGuestWriter(PS2Runtime& rt, const std::string& root) {
  return ps2_stubs::sdkState(&rt).files.open("host0:written.bin", 0x0602, {root, root, root},
                                             ps2_stubs::sdkState(&rt).rom0, storage::memoryCardStore());
}
inline void closeGuestFile(PS2Runtime& rt, s32 fd) { ps2_stubs::sdkState(&rt).files.close(fd); }

// A memory-card file open for writing in the process's card store, under a
// descriptor the guest never gets.
constexpr s32 kTestCardFd = 0x7000;
inline void beginCardWrite() {
  storage::MemoryCardStore& store = storage::memoryCardStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.openFiles[kTestCardFd].flags = storage::mc::kOpenWrite;
}
inline void endCardWrite() {
  storage::MemoryCardStore& store = storage::memoryCardStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.openFiles.erase(kTestCardFd);
}

// A movie playing as the title's create leaves it: a started stream that
// has not ended. The reset that a restore runs forgets it.
inline void startMovie(PS2Runtime& rt) {
  mpeg::MpegModule& movie = ps2_stubs::movieModule(&rt);
  movie.onStreamStart();
  movie.createStream(0x300000);
}
inline void stopMovie(PS2Runtime& rt) { ps2_stubs::resetMpegState(&rt); }

// One reason a save is blocked: what is shown, and how to make and clear it.
struct BlockCase {
  const char* text;
  std::function<void()> block, unblock;
};

}  // namespace state_test
