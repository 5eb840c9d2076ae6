// The root object: the console that translated code runs on. PS2Memory is
// its first base, so a runtime pointer and its memory pointer are the same
// address. Members keep their construction order (see the constructor);
// subsystems still missing are reached through the small ports below.
// Code that only names the runtime, its branch kinds or its free functions
// includes runtime/guest_abi.h; the environment readers are in
// runtime/runtime_env.h.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host_media.h"
#include "runtime/boot/elf_loader.h"
#include "runtime/memory/guest_heap.h"

#include "runtime/dispatch/dispatch_state.h"
#include "runtime/dispatch/ee_kernel_binding.h"
#include "runtime/dispatch/ee_kernel_port.h"
#include "runtime/dispatch/guest_function_table.h"
#include "runtime/dispatch/syscall_override_table.h"
#include "runtime/guest_abi.h"
#include "runtime/host_options.h"
#include "runtime/host_services.h"
#include "runtime/iop_host_adapter.h"
#include "runtime/sif_port.h"
#include "runtime/iop_memory_port.h"
#include "runtime/process_globals.h"
#include "runtime/runtime_attachment.h"
#include "runtime/runtime_env.h"
#include "runtime/dispatch/vu0_port.h"
#include "runtime/gs_binding.h"
#include "runtime/memory/ee_cycle_budget.h"
#include "runtime/memory/ps2_memory.h"
#include "runtime/memory/r5900_context.h"

class EeScheduler;
class PS2Runtime;
class SdkPort;
struct HostSession;
class DisplayFrameSource;
class AudioFrameSource;
class IopAudioSource;
class IopSifLink;
class RuntimeIopModules;
namespace halx::iop {
class IopCore;
struct IopLoadResult;
struct IopDebugSnapshot;
}  // namespace halx::iop
struct Vu1Binding;
struct HostSoundPlayer;
namespace audio {
class SoundDriverPlayer;
}

// Hooks of the debugger overlay, all taking (runtime, user data).
using DebugUiHook = void (*)(PS2Runtime* runtime, void* userData);

// pc, ra, sp, gp of the guest thread the host loop shows; the kernel
// publishes them, any thread reads them.
struct GuestRegisterMirror {
  std::atomic<u32> pc{0};
  std::atomic<u32> ra{0};
  std::atomic<u32> sp{0};
  std::atomic<u32> gp{0};
};

class PS2Runtime : public PS2Memory {
 public:
  PS2Runtime();
  ~PS2Runtime();
  PS2Runtime(const PS2Runtime&) = delete;
  PS2Runtime& operator=(const PS2Runtime&) = delete;
  // PS2Memory's allocation stays callable beside the bring-up below.
  using PS2Memory::initialize;

  // --- lifecycle (main thread) ----------------------------------------------
  // Bring-up: settings, overrides, guest memory, core binding, window or
  // headless. False after a printed failure.
  bool initialize(const char* windowTitleText);
  // Binds the GS, GIF and VU1 paths; cheap when the memory did not move.
  bool syncCoreSubsystems();
  // Loads the boot executable; false after printing the loader's line.
  bool loadELF(const std::string& path);
  // The host loop until the run is over.
  void run();
  // Exit code the process should end with after run() returned.
  int exitCode() const;

  // --- the host session (runtime/host/host_session.h) -------------------------
  // The window, audio device, host services and host-loop state; the
  // machine's code reaches them only through the entry points below.
  HostSession& host() { return *host_.get(); }
  const HostSession& host() const { return *host_.get(); }
  // The host loop's VBlank observer (game thread, as each VBlank begins).
  void announceVBlank(u64 count);
  // The host services' steady clock; false when they give none.
  bool hostNowNs(int64_t& ns) const;

  // --- park protocol (game thread parks the main loop and the audio thread) --
  class parkHostThreads {
   public:
    explicit parkHostThreads(PS2Runtime* runtime);
    ~parkHostThreads();
    parkHostThreads(const parkHostThreads&) = delete;
    parkHostThreads& operator=(const parkHostThreads&) = delete;
    // A thread that was running did not acknowledge before the deadline.
    bool timedOut() const { return timedOut_; }

   private:
    PS2Runtime* runtime_;
    bool timedOut_ = false;
  };
  void releaseHostThreads();
  class MainLoopPresence {
   public:
    explicit MainLoopPresence(PS2Runtime* runtime);
    ~MainLoopPresence();
    MainLoopPresence(const MainLoopPresence&) = delete;
    MainLoopPresence& operator=(const MainLoopPresence&) = delete;

   private:
    PS2Runtime* runtime_;
  };
  // The main loop's park point; `finished` is the game thread's flag.
  static void waitWhileParked(PS2Runtime* runtime, const std::atomic<u8>* finished);

  // --- setters and controls (any thread unless noted) ------------------------
  void setDeadzone(float value);
  void setPaused(bool value);
  void setFastForward(bool active, int speed);
  void setVulkanMipmaps(bool value);
  // Frame interpolation's depth guide in the Vulkan renderer: wanted while
  // interpolation is on in a run with a window.
  void applyInterpolationGuide(bool on);
  float displayAspect() const;
  void pushDisplayAspect();
  void setDebugUiHooks(DebugUiHook init, DebugUiHook draw, DebugUiHook shutdown, void* userData);
  void requestStop();
  // kind 1 save, 2 load; the game thread runs it as its host task.
  void requestSaveStateAction(int kind, const std::string& path);
  // Save states (game thread, between guest slices): false with the reason.
  bool captureSaveState(const std::string& path, std::string* error);
  bool restoreSaveState(const std::string& path, std::string* error);
  // Posts an on-screen notice (success flag 1 or 0).
  void setOsdText(const std::string& text, u8 flag);
  // Builds the bracketed status and sets it as the window title when a window exists.
  std::string statusLine(int cap, int filter, bool compositeReady, bool vsync, int aspect);
  // The kernel the port is bound to: the owned one unless a test attached
  // its own. Null after attachKernel(nullptr).
  EeScheduler* kernel() const { return kernelBinding_.kernel(); }
  void attachKernel(EeScheduler* kernel);
  // The SDK libraries and SIF layers (sdk_port.h); the caller keeps it
  // alive for the runtime's life. Null: none attached.
  void attachSdk(SdkPort* port) { sdk_ = port; }
  SdkPort* sdk() const { return sdk_; }

  // --- guest ABI entry points (called by translated code) -------------------
  u8 guestRead8(u8* rdram, R5900Context* ctx, u32 addr);
  u16 guestRead16(u8* rdram, R5900Context* ctx, u32 addr);
  u32 guestRead32(u8* rdram, R5900Context* ctx, u32 addr);
  u64 guestRead64(u8* rdram, R5900Context* ctx, u32 addr);
  u128 guestRead128(u8* rdram, R5900Context* ctx, u32 addr);
  void guestWrite8(u8* rdram, R5900Context* ctx, u32 addr, u8 value);
  void guestWrite16(u8* rdram, R5900Context* ctx, u32 addr, u16 value);
  void guestWrite32(u8* rdram, R5900Context* ctx, u32 addr, u32 value);
  void guestWrite64(u8* rdram, R5900Context* ctx, u32 addr, u64 value);
  void guestWrite128(u8* rdram, R5900Context* ctx, u32 addr, const u128& value);

  void signalException(R5900Context* ctx, u32 code);
  void handleBreak(u8* rdram, R5900Context* ctx);
  void handleTrap(u8* rdram, R5900Context* ctx);
  // pc already holds SYSCALL + 4. Throws std::runtime_error in a delay slot.
  void handleSyscall(u8* rdram, R5900Context* ctx, u32 code);
  void tlbProbe(u8* rdram, R5900Context* ctx);
  void tlbRead(u8* rdram, R5900Context* ctx);
  void tlbWriteIndexed(u8* rdram, R5900Context* ctx);
  void tlbWriteRandom(u8* rdram, R5900Context* ctx);
  void afterEret(R5900Context* ctx);
  // True: translated code must store its pc and return. cycles >= 1.
  bool pollScheduler(u32 cycles);
  void deliverPendingInterrupts(u8* rdram);
  void vu0CallMicroProgram(u8* rdram, R5900Context* ctx, u32 start);
  void writeKernelMirror(u8* rdram);

  // --- dispatch (called by translated code and the scheduler) ---------------
  // True when execution may continue after the call site (JAL/JALR came
  // back to returnPc); J and JR always give false.
  bool dispatchBranch(u8* rdram, R5900Context* ctx, u32 target, u32 branchPc, u32 returnPc, u32 kind,
                      const char* kindName);
  bool hasGuestFunction(u32 pc);
  // Never null: missingFunctionFallback when nothing is registered.
  GuestFunction lookupFunction(u32 pc);
  bool activateOverlay(std::string_view name);
  std::string activeOverlayName() const;
  bool activateOverlayFromMemory(u8* rdram);

  // The HUD kept at 4:3 rather than stretched.
  bool hudAspectCorrect() const { return options_.hudAspect43 != 0; }
  // IOP RAM and heap for title hooks, through the IOP side (or its stand-in).
  bool iopReadMemory(u32 address, void* destination, u64 length);
  bool iopFreeHeap(u32 address);

  EeKernelPort* getScheduler() const { return scheduler_; }

  // --- the IOP clock (game thread; iop_ports.cpp) ----------------------------
  // The kernel's clock: EE cycles of one batch.
  void runIop(u64 eeCycles);
  // runIop's route straight to the IOP; none while the IOP is profiled.
  EeIopClock iopClock();
  // The host sound player (VAG voices and movie audio); null only while
  // the runtime is being built or torn down.
  audio::SoundDriverPlayer* soundPlayer() const;
  bool isStopRequested() const { return stopRequested_.load(std::memory_order_acquire) != 0; }

  // --- the machine's owners ---------------------------------------------------
  // Each accessor names one owner the runtime made; the reference stays
  // valid for the runtime's life unless the comment says otherwise.

  // Frame and audio sources of the host loop, frame dumps and the audio
  // thread; not owned. A null display source gives a blank frame; audio
  // comes from the IOP's SPU2 unless a test puts its own source here.
  DisplayFrameSource* displaySource() const { return displaySource_; }
  void setDisplaySource(DisplayFrameSource* source) { displaySource_ = source; }
  AudioFrameSource* audioSource() const { return audioSource_; }
  void setAudioSource(AudioFrameSource* source) { audioSource_ = source; }
  // The software GS bound by syncCoreSubsystems (front end, frame source,
  // graphics-library port); empty until the first bind.
  SoftwareGsBindingPtr& gsBinding() { return gsBinding_; }

  // The IOP side, made by the constructor and never replaced.
  SifScratchCounters& sifScratch() { return sifScratch_; }
  const SifScratchCounters& sifScratch() const { return sifScratch_; }
  PS2IopHostAdapter& iopHostAdapter() { return *iopHostAdapter_; }
  halx::iop::IopCore& iopCore() { return *iopCore_; }
  IopAudioSource& iopAudio() { return *iopAudio_; }
  // The SDK's module loads reach the IOP core through this port.
  RuntimeIopModules& iopModules() { return *iopModules_; }
  // How the SIF layers reach the IOP (iop_ports.h).
  IopSifLink& iopLink() { return *iopLink_; }
  // The SIF layers (sif/), attached at bring-up or on first use under
  // sdkMutex(); null before. The runtime owns what it is handed.
  SifPort* sif() const { return sif_.get(); }
  void attachSif(std::unique_ptr<SifPort> port) { sif_ = std::move(port); }
  // A stand-in for the IOP side's memory services (tests); null: the core answers.
  void setIopMemory(IopMemoryPort* port) { iopMemory_ = port; }

  // The vector units: VU0 is not owned and null until the VU0 bridge binds
  // a unit; VU1 is owned.
  Vu0Port* vu0() const { return vu0_; }
  void setVu0(Vu0Port* port) { vu0_ = port; }
  Vu1Binding& vu1() { return *vu1_; }
  // The host sound player's record; null only while the runtime is built or torn down.
  HostSoundPlayer* sound() const { return sound_.get(); }

  // The context the boot executable starts from.
  R5900Context& bootContext() { return bootContext_; }
  const R5900Context& bootContext() const { return bootContext_; }
  // Shared with translated code and the kernel, read and written without a
  // lock; translated code charges it through this accessor on every block.
  EeCycleBudget& budget() { return budget_; }
  const EeCycleBudget& budget() const { return budget_; }
  // Where the runtime and the kernel meet: the kernel's host and the port.
  EeKernelBinding& kernelBinding() { return kernelBinding_; }
  // The EE kernel the runtime made (kernel() may name a test's instead).
  EeScheduler& ownKernel() { return *eeScheduler_; }
  // The port dispatch and the ABI call the kernel through: the binding, or
  // a test's double; null: no kernel.
  void setScheduler(EeKernelPort* port) { scheduler_ = port; }

  SyscallOverrideTable& syscallOverrides() { return syscallOverrides_; }
  GuestHeap& heap() { return heap_; }
  const GuestHeap& heap() const { return heap_; }
  // Set once a stop was asked for (requestStop); the host loop and tests
  // also store it directly.
  std::atomic<u8>& stopFlag() { return stopRequested_; }

  // Branch dispatch's cache, trace hook and counters.
  BranchDispatchState& dispatch() { return dispatch_; }
  const BranchDispatchState& dispatch() const { return dispatch_; }
  // The overlay dispatch searches first.
  OverlayBinding& overlay() { return overlay_; }
  const OverlayBinding& overlay() const { return overlay_; }

  GuestRegisterMirror& lastGuest() { return lastGuest_; }
  const GuestRegisterMirror& lastGuest() const { return lastGuest_; }
  // The executables loaded so far, the boot one first.
  std::vector<LoadedImage>& loadedImages() { return loadedImages_; }
  const std::vector<LoadedImage>& loadedImages() const { return loadedImages_; }

  HostOptions& options() { return options_; }
  const HostOptions& options() const { return options_; }
  // The boot executable's entry; 0 before one loaded.
  u32 elfEntryPoint() const { return elfEntryPoint_; }
  void setElfEntryPoint(u32 entry) { elfEntryPoint_ = entry; }

  // The SDK libraries' state (stubs/sdk_runtime_state.h), made on first
  // use; sdkMutex() guards creating and releasing it, and attaching the SIF.
  std::mutex& sdkMutex() { return sdkMutex_; }
  std::unique_ptr<RuntimeAttachment>& sdkLibraries() { return sdkLibraries_; }

 private:
  // --- members (construction order) -----------------------------------------
  DisplayFrameSource* displaySource_ = nullptr;
  SoftwareGsBindingPtr gsBinding_;
  AudioFrameSource* audioSource_ = nullptr;
  // The core keeps the adapter as its host, so the adapter goes first.
  SifScratchCounters sifScratch_;
  std::unique_ptr<PS2IopHostAdapter> iopHostAdapter_;
  std::unique_ptr<halx::iop::IopCore> iopCore_;
  std::unique_ptr<IopAudioSource> iopAudio_;
  std::unique_ptr<IopSifLink> iopLink_;
  std::unique_ptr<RuntimeIopModules> iopModules_;
  std::unique_ptr<SifPort> sif_;
  IopMemoryPort* iopMemory_ = nullptr;
  Vu0Port* vu0_ = nullptr;
  std::unique_ptr<Vu1Binding> vu1_;
  std::unique_ptr<HostSoundPlayer> sound_;
  R5900Context bootContext_;
  EeCycleBudget budget_;
  EeKernelBinding kernelBinding_{*this};
  std::unique_ptr<EeScheduler> eeScheduler_;
  EeKernelPort* scheduler_ = nullptr;

  SyscallOverrideTable syscallOverrides_;

  GuestHeap heap_;

  std::atomic<u8> stopRequested_{0};

  BranchDispatchState dispatch_;
  OverlayBinding overlay_;

  GuestRegisterMirror lastGuest_;
  std::vector<LoadedImage> loadedImages_;

  // The GS local memory syncCoreSubsystems last bound (the RDRAM beside
  // it is overlay_.boundRdram).
  u8* boundGsMemory_ = nullptr;

  HostOptions options_;
  u32 elfEntryPoint_ = 0;

  std::mutex sdkMutex_;
  std::unique_ptr<RuntimeAttachment> sdkLibraries_;

  // The host session, made with the runtime.
  struct HostSessionDeleter {
    void operator()(HostSession* session) const;
  };
  static HostSession* newHostSession();
  std::unique_ptr<HostSession, HostSessionDeleter> host_{newHostSession()};
  SdkPort* sdk_ = nullptr;
  // Closes the window and audio device and shuts the debugger down (teardown).
  void closeHostSession();
  GuestFunction resolveBranchTarget(u32 target);
  GuestFunction findFunction(u32 pc) const;
  u32 scanOverlayHeaders(u8* rdram);
};
