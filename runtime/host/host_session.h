// The host side of one runtime: the window and audio device the bring-up
// opened, the host's services, the host loop's controls, the park protocol,
// the pending quick save or load, the on-screen notice and the debugger's
// hooks. The runtime owns one (PS2Runtime::host()); the machine's code
// (memory, dispatch, kernel, SDK libraries, SIF, IOP) does not include this
// header and reaches the session only through the runtime's entry points.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host_media.h"
#include "platform/int_types.h"
#include "runtime/host_services.h"

class PS2Runtime;

// Hooks of the debugger overlay, all taking (runtime, user data).
using DebugUiHook = void (*)(PS2Runtime* runtime, void* userData);

// The debugger overlay's hooks (setDebugUiHooks) and whether it is up.
struct DebugUiHooks {
  DebugUiHook init = nullptr;
  DebugUiHook draw = nullptr;
  DebugUiHook shutdown = nullptr;
  void* userData = nullptr;
  u8 active = 0;
};

// The park protocol: the game thread parks the main loop and the audio
// thread while it changes what they read.
struct HostThreadParking {
  std::atomic<u8> mainLoopRunning{0};
  std::atomic<u8> mainParkRequest{0};
  std::atomic<u8> mainParkAck{0};
  std::atomic<u8> audioRunning{0};
  std::atomic<u8> audioParkRequest{0};
  std::atomic<u8> audioParkAck{0};
};

// The on-screen notice the main loop shows next (setOsdText).
struct OsdNotice {
  std::mutex mutex;  // guards the rest
  std::string text;
  u8 flag = 1;  // 1 success, 0 failure
  u64 sequence = 0;
};

// The pending quick save or load the game thread takes as its host task.
struct QuickActionRequest {
  std::mutex mutex;  // guards the rest
  u32 kind = 0;      // 0 none, 1 save, 2 load
  std::string path;
  u32 retries = 0;
};

// Host-loop control: the user's pause and fast-forward, the restore
// hand-over to the presenter, the save count the menus watch, the run's
// exit code and the hooks of automated runs. run() sets the hooks and
// clears them on the way out.
struct HostLoopControl {
  std::atomic<u8> paused{0};
  std::atomic<u8> fastForward{0};
  u32 fastForwardFactor = 2;  // 2 or 3
  // Set by a restore; the presenter takes it with an exchange to 0.
  std::atomic<u8> presenterResetRequest{0};
  // Set by a successful restore; the host loop takes it once.
  std::atomic<u8> stateRestored{0};
  std::atomic<u64> savesCompleted{0};
  // Set by the game thread when guest code failed or the guest exited.
  std::atomic<int> runExitCode{0};
  // Run by the game thread after the kernel started, before guest code
  // (automated runs); false ends the run.
  std::function<bool()> bootRestore;
  // Called on the game thread as each VBlank begins (automated runs).
  std::function<void(u64 count)> vblankObserver;
};

struct HostSession {
  // Filled by main before initialize.
  HostServices services;
  HostLoopControl loop;
  HostThreadParking parking;
  QuickActionRequest quickAction;
  OsdNotice notice;
  DebugUiHooks debugUi;
  // Opened by initialize (main thread only).
  std::unique_ptr<platform::HostWindow> window;
  std::unique_ptr<platform::HostAudioDevice> audioDevice;
  u8 audioDeviceReady = 0;
};
