// The root object: the console that translated code runs on. PS2Memory is
// its first base, so a runtime pointer and its memory pointer are the same
// address. Members keep their construction order (see the constructor);
// subsystems still missing are reached through the small ports below.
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
#include "runtime/host_options.h"
#include "runtime/host_services.h"
#include "runtime/iop_host_adapter.h"
#include "runtime/sif_port.h"
#include "runtime/iop_memory_port.h"
#include "runtime/process_globals.h"
#include "runtime/dispatch/vu0_port.h"
#include "runtime/gs_binding.h"
#include "runtime/memory/ee_cycle_budget.h"
#include "runtime/memory/ps2_memory.h"
#include "runtime/memory/r5900_context.h"

// Branch kinds translated code passes to dispatchBranch.
enum GuestBranchKind : u32 {
  BRANCH_J = 0,     // DirectJump
  BRANCH_JAL = 1,   // DirectCall
  BRANCH_JR = 2,    // IndirectJump
  BRANCH_JALR = 3,  // IndirectCall
  BRANCH_RETURN = 4,
};
const char* guestBranchKindName(u32 kind);

// Slow path: the access must go through PS2Memory. A chain of range
// compares, no memory access.
constexpr bool isSpecialAddress(u32 a) {
  if (a < 0x10000000u) return false;
  if (a >= 0xC0000000u) return true;
  const u32 b = a < 0x80000000u ? a : (a & 0x1FFFFFFFu);
  return (b >= 0x1FC00000u && b < 0x20000000u) || (b >= 0x70000000u && b < 0x70004000u) ||
         (b >= 0x10000000u && b < 0x10010000u) || (b >= 0x12000000u && b < 0x12002000u) ||
         (b >= 0x11000000u && b < 0x11010000u);  // all four VU memories
}

// Low 32 bits of a register; 0 for index 0 or above 31.
inline u32 readGpr32(const R5900Context* ctx, u32 index) { return ctx->gprLow32(index); }

class EeScheduler;
class PS2Runtime;
class SdkPort;
struct HostSession;
class DisplayFrameSource;
class AudioFrameSource;
class IopAudioSource;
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

// Thrown by a guest program's exit through the translated frames; the game
// thread ends the run and the process exits with `code`.
struct GuestExitRequest {
  int code = 0;
};


// State a higher layer keeps per runtime (the SDK libraries). The runtime
// owns it and knows only how to destroy it.
struct RuntimeAttachment {
  virtual ~RuntimeAttachment() = default;
};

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
  EeScheduler* kernel() const { return kernelBinding.kernel(); }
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
  bool hudAspectCorrect() const { return options.hudAspect43 != 0; }
  // IOP RAM and heap for title hooks, through the IOP side (or its stand-in).
  bool iopReadMemory(u32 address, void* destination, u64 length) {
    return iopMemory ? iopMemory->readIopMemory(address, destination, length)
                     : iopHandleSifData(address, destination, length);
  }
  bool iopFreeHeap(u32 address) { return iopMemory ? iopMemory->freeIopMemory(address) : iopFree(address); }

  EeKernelPort* getScheduler() const { return scheduler; }

  // --- IOP forwarders (game thread; iop_forwarders.cpp) ----------------------
  // Each RPC, load and transfer notice runs inside one adapter scope.
  halx::iop::SifRpcReply iopCallRpc(u8* rdram, R5900Context* ctx, halx::iop::SifRpcRequest& request);
  s32 iopArgumentLayout(const halx::iop::RpcArgumentLayoutQuery& query);
  halx::iop::IopLoadResult iopLoadModule(std::string_view path, const u8* args, u32 argLength);
  halx::iop::IopLoadResult iopLoadModuleBuffer(u32 eeAddress, const u8* args, u32 argLength);
  void iopTick(u8* rdram, const halx::iop::SifTransferNotice& notice);
  bool iopHandleSifData(u32 iopAddress, void* destination, u64 length);
  bool iopWriteMemory(u32 iopAddress, const void* source, u64 length);
  bool iopClearMemory(u32 iopAddress, u64 length);
  bool iopRangeValid(u32 iopAddress, u64 length) const;
  u32 iopAllocate(u32 size, u32 alignment);
  bool iopFree(u32 iopAddress);
  bool hasIopRpcServer(u32 sid) const;
  halx::iop::IopDebugSnapshot iopDebugSnapshot();
  // Resets the IOP side (the title's IOP reboot, each run and each load).
  void iopRun();
  // The kernel's clock: EE cycles of one batch.
  void runIop(u64 eeCycles);
  // runIop's route straight to the IOP; none while the IOP is profiled.
  EeIopClock iopClock();
  // The host sound player (VAG voices and movie audio); null only while
  // the runtime is being built or torn down.
  audio::SoundDriverPlayer* soundPlayer() const;
  bool isStopRequested() const { return stopRequested.load(std::memory_order_acquire) != 0; }

  // --- members (construction order) -----------------------------------------
  // Where frame dumps and the audio thread get their data. A null display
  // source gives a blank frame; audio comes from the IOP's SPU2 unless a
  // test puts its own source here.
  DisplayFrameSource* displaySource = nullptr;
  // The software GS bound by syncCoreSubsystems (front end, frame source,
  // graphics-library port).
  SoftwareGsBindingPtr gsBinding;
  AudioFrameSource* audioSource = nullptr;
  // The IOP side, made once by the constructor in this order and never
  // replaced: the core keeps the adapter as its host, so it goes first.
  SifScratchCounters sifScratch;
  std::unique_ptr<PS2IopHostAdapter> iopHostAdapter;
  std::unique_ptr<halx::iop::IopCore> iopCore;
  std::unique_ptr<IopAudioSource> iopAudio;
  // The SDK's module loads reach iopCore through this port (attachIopModules).
  std::unique_ptr<RuntimeIopModules> iopModules;
  // The SIF layers (sif/), attached at bring-up or on first use.
  std::unique_ptr<SifPort> sif;
  // A stand-in for the IOP side's memory services (tests); null: iopCore answers.
  IopMemoryPort* iopMemory = nullptr;
  Vu0Port* vu0 = nullptr;  // not owned until the VU0 bridge binds a unit
  std::unique_ptr<Vu1Binding> vu1;
  std::unique_ptr<HostSoundPlayer> sound;
  R5900Context bootContext;
  // Shared with translated code and the kernel, read and written without a lock.
  EeCycleBudget budget;
  // Where the runtime and the kernel meet: the kernel's host and the port.
  EeKernelBinding kernelBinding{*this};
  // The EE kernel, owned.
  std::unique_ptr<EeScheduler> eeScheduler;
  // The port dispatch and the ABI call the kernel through: the binding, or
  // a test's double.
  EeKernelPort* scheduler = nullptr;

  SyscallOverrideTable syscallOverrides;

  GuestHeap heap;

  std::atomic<u8> stopRequested{0};

  // Branch dispatch's cache, trace hook and counters.
  BranchDispatchState dispatch;
  // The overlay dispatch searches first.
  OverlayBinding overlay;

  GuestRegisterMirror lastGuest;
  std::vector<LoadedImage> loadedImages;

  // The GS local memory syncCoreSubsystems last bound (the RDRAM beside
  // it is overlay.boundRdram).
  u8* boundGsMemory = nullptr;

  HostOptions options;
  u32 elfEntryPoint = 0;

  // The SDK libraries' state (stubs/sdk_runtime_state.h), made on first use.
  std::mutex sdkMutex;  // guards creating and releasing it, and creating `sif`
  std::unique_ptr<RuntimeAttachment> sdkLibraries;

 private:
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

// --- environment readers of the runtime (read afresh on every call) ---------
bool isEnvFlagSet(const char* name);
bool isHeadless();
bool isProfileFlagSet();
bool isProfilingEnabled();  // VELQUOR_PROFILE beginning with '1'
bool isSettingsSaveDisabled();

// --- free functions of the dispatch and ABI ----------------------------------
bool lookupSyscallOverride(PS2Runtime* runtime, s32 number, u32& handler);
// handler 0 removes; with rdram the kernel-view mirror word is updated too.
void installSyscallOverride(PS2Runtime* runtime, u8* rdram, s32 number, u32 handler);

// Writes fn into the main-table slot of pc; false (with a "[function-table]"
// line) when pc has no slot.
bool replaceDenseTableEntry(PS2Runtime* runtime, u32 pc, GuestFunction fn);
void applyGuestOverrides(PS2Runtime* runtime);

// Prints the first missing target of a run; sets ctx->pc = target.
void reportMissingBranchTarget(PS2Runtime* runtime, u8* rdram, R5900Context* ctx, u32 target, u32 source,
                               u32 kind, const char* name);
void missingFunctionFallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Out-of-line back-edge charge; true when the translated function must return.
bool chargeCycles(PS2Runtime* runtime, u32 cycles);

