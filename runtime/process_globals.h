// Everything of the tree that stays process-wide, with the reason: the
// declarations below for runtime/, and the file-local state of every folder
// at the end. State of one console belongs to its PS2Runtime (or to an
// object it owns); host services come through HostServices. A new global
// needs a line here.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class PS2Runtime;

// What the runtime's core asks of a bound Vulkan backend. Set by the
// binding, which links the renderer; the core (and its tests) links without.
struct VulkanRendererHooks {
  void (*setDisplayAspect)(void* backend, float aspect) = nullptr;
  void (*setMipmaps)(void* backend, bool enabled) = nullptr;
  void (*setInterpolationGuide)(void* backend, bool enabled) = nullptr;
};

// Which runtime's Vulkan backend is in use, under activeRuntimeMutex: the
// renderer's device is one per process. The backend is a GSVulkanBackend,
// opaque here; `hooks` reaches it (null hooks: nothing to reach).
struct ActiveRuntimeRecord {
  PS2Runtime* runtime = nullptr;
  void* vulkanBackend = nullptr;
  uint32_t renderScale = 0;
  uint32_t msaaSamples = 0;
  const VulkanRendererHooks* hooks = nullptr;
};
extern std::mutex activeRuntimeMutex;
extern ActiveRuntimeRecord activeRuntimeRecord;

// Installed syscall overrides summed over all runtimes: lets every kernel
// call skip the override lookup while no guest installed one.
extern std::atomic<uint32_t> syscallOverrideCount;

// Arguments a guest program of ours receives as argc/argv in a0/a1 (the
// title itself boots with both 0). Set by the program's main before any
// runtime exists.
std::vector<std::string>& guestProgramArguments();

// Profile counters summed across threads and read by the "[prof]" lines:
// VU0 runs (all, ending with VI1 = 0, with VI1 != 0). (VU1 microprogram
// time: vu1MicroprogramMicros, runtime/vu1_binding.h.)
extern std::atomic<uint64_t> vu0ProfileRuns;
extern std::atomic<uint64_t> vu0ProfileVi1Zero;
extern std::atomic<uint64_t> vu0ProfileVi1NonZero;
// Microseconds in PS2Runtime::runIop, summed across runtimes like the rest.
extern std::atomic<uint64_t> iopProfileMicros;

// File-local process-wide state, by reason:
// - Filled before main by generated registration code, read by every
//   runtime: the guest function tables, overlays, function and range
//   overrides and overlay hooks (runtime/dispatch/guest_function_table.cpp),
//   with the per-thread lookup cache; the save-state extension registry
//   (runtime/dispatch/save_state_extensions.cpp), filled by title hooks.
// - One record per host thread and kernel, as the cycle accounting asks:
//   the cycle-batch list and its per-thread cache (kernel/ee_clock.cpp).
// - SDK tables kept for the whole process, each behind its own mutex: the
//   C library's handle table (stubs/libc.cpp), the libdma environment
//   (stubs/libdma.cpp) and the module registry shared with the SIF side
//   (stubs/module_loading.cpp).
// - Report counts, so a message repeats rarely however many runtimes run:
//   unknown kernel calls (kernel/ee_syscalls.cpp), stub reports
//   (stubs/libc.cpp); frame-dump time for the "[prof]" lines
//   (runtime/host/autotest.cpp).
// - Locks around process-wide host state: the I/O path roots
//   (runtime/boot/io_paths.cpp), the pad override (input/pad_override.cpp),
//   the one-time host timer setup (runtime/host/host_threads.cpp).
// - Profile counters summed across threads and runtimes for the "[prof]"
//   lines: VU1 microprogram time (runtime/vu1_binding.h), DMA time
//   (runtime/memory/dma_controller.h), the rasterizer's, VU1's and VIF1's
//   counters (gs/cpu/gs_rasterizer.h, vu/vector_unit.h, vu/vif/vif.h) and
//   the Vulkan backend's (gs/vulkan/gs_vulkan_profile.h).
// - Per host thread: the memory event sink of the thread running guest code
//   (runtime/memory/ps2_registers.cpp).
// - Tables computed once and then only read: the GS swizzle tables
//   (gs/gs_local_memory.cpp).
// - Host-wide switches set by tests or the command line: the rasterizer's
//   worker pool override, triangle path and serial switch (gs/cpu/), whether
//   the VU may run host code (vu/jit/vu_jit_cache.cpp), the VU fault-log
//   sink and its lock (vu/vector_unit.cpp).
// - Report counts, so a message repeats rarely: the SIF clamp and oversize
//   lines (sif/sif_copy.cpp, sif/sif_dma.cpp), the movie decoder's refusals
//   (mpeg/mpeg_video_decoder.cpp).
