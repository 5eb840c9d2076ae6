// The runtime's entry points into its host session: the park protocol, the
// user's pause and fast-forward, the debugger's hooks, the quick save or
// load request, the notice, the host clock and the VBlank observer the
// kernel binding calls, and the session's teardown. Built with the
// runtime's core, which owns the session.
#include "runtime/host/host_session.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "input/pad_ports.h"
#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The polling step of both park waits, so a new request, ack or stop is noticed about a
// millisecond late at worst, plus whatever the host's scheduler adds.
void sleepOneMillisecond() { std::this_thread::sleep_until(SteadyClock::now() + std::chrono::milliseconds(1)); }

}  // namespace

HostSession* PS2Runtime::newHostSession() { return new HostSession; }
void PS2Runtime::HostSessionDeleter::operator()(HostSession* session) const { delete session; }

int PS2Runtime::exitCode() const { return host_->loop.runExitCode.load(std::memory_order_acquire); }

// Teardown order matters: the overlay's shutdown hook runs while the window is still open.
// Clearing the two flags makes a repeated call skip the audio and overlay steps. The device and
// window objects stay owned by the session until it is deleted.
void PS2Runtime::closeHostSession() {
  HostSession& s = *host_;
  if (s.audioDeviceReady && s.audioDevice) s.audioDevice->close();
  s.audioDeviceReady = 0;
  if (s.debugUi.active && s.debugUi.shutdown) s.debugUi.shutdown(this, s.debugUi.userData);
  s.debugUi.active = 0;
  if (s.window) s.window->close();
}

// Calling an empty std::function throws, so a run without an observer has to be tested for here.
void PS2Runtime::announceVBlank(u64 count) {
  if (host_->loop.vblankObserver) host_->loop.vblankObserver(count);
}

// Returns false and leaves ns untouched when the host supplied no clock.
bool PS2Runtime::hostNowNs(int64_t& ns) const {
  if (!host_->services.nowNs) return false;
  ns = host_->services.nowNs();
  return true;
}

// --- park protocol ---------------------------------------------------------------

PS2Runtime::parkHostThreads::parkHostThreads(PS2Runtime* runtime) : runtime_(runtime) {
  // A null runtime makes the guard inert; the destructor checks for it too.
  if (!runtime_) return;
  HostThreadParking& parking = runtime_->host().parking;
  // One deadline for both waits: a stuck main loop leaves the audio wait no time.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
  // The wait ends when the thread acknowledges, leaves its loop, the run is stopped or the
  // deadline passes. Only the deadline sets timedOut_, and the request stays raised even then,
  // until the guard is destroyed.
  auto waitFor = [&](const std::atomic<u8>& running, const std::atomic<u8>& ack, const char* name) {
    while (running.load(std::memory_order_acquire) && !ack.load(std::memory_order_acquire) &&
           !runtime_->isStopRequested()) {
      if (SteadyClock::now() >= deadline) {
        timedOut_ = true;
        std::fprintf(stderr, "[park] %s did not park within 2 s\n", name);
        return;
      }
      sleepOneMillisecond();
    }
  };
  // No request is raised for a thread that is not running, since nobody would answer it.
  if (parking.mainLoopRunning.load(std::memory_order_acquire)) {
    parking.mainParkRequest.store(1, std::memory_order_release);
    waitFor(parking.mainLoopRunning, parking.mainParkAck, "main loop");
  }
  if (parking.audioRunning.load(std::memory_order_acquire)) {
    parking.audioParkRequest.store(1, std::memory_order_release);
    waitFor(parking.audioRunning, parking.audioParkAck, "audio thread");
  }
}

PS2Runtime::parkHostThreads::~parkHostThreads() {
  if (runtime_) runtime_->releaseHostThreads();
}

// Only the requests are cleared; each parked thread takes back its own ack on waking. They are
// flags and not counts, so one call frees both threads, whichever guard asked.
void PS2Runtime::releaseHostThreads() {
  host_->parking.audioParkRequest.store(0, std::memory_order_release);
  host_->parking.mainParkRequest.store(0, std::memory_order_release);
}

PS2Runtime::MainLoopPresence::MainLoopPresence(PS2Runtime* runtime) : runtime_(runtime) {
  if (runtime_) runtime_->host().parking.mainLoopRunning.store(1, std::memory_order_release);
}

// Dropping the running flag ends a wait in parkHostThreads even without an ack. The ack is then
// reset so the next main loop does not start out looking parked.
PS2Runtime::MainLoopPresence::~MainLoopPresence() {
  if (!runtime_) return;
  runtime_->host().parking.mainLoopRunning.store(0, std::memory_order_release);
  runtime_->host().parking.mainParkAck.store(0, std::memory_order_release);
}

// The main loop's side of the protocol: returns at once when no park is requested, otherwise
// acknowledges and blocks the caller. The optional finished flag ends the wait even if the request
// is never withdrawn.
void PS2Runtime::waitWhileParked(PS2Runtime* runtime, const std::atomic<u8>* finished) {
  if (!runtime) return;
  HostThreadParking& parking = runtime->host().parking;
  if (!parking.mainParkRequest.load(std::memory_order_acquire)) return;
  parking.mainParkAck.store(1, std::memory_order_release);
  while (parking.mainParkRequest.load(std::memory_order_acquire) && !runtime->isStopRequested() &&
         !(finished && finished->load(std::memory_order_acquire))) {
    sleepOneMillisecond();
  }
  // Withdrawn on every way out of the wait, so a later request is not taken as already answered.
  parking.mainParkAck.store(0, std::memory_order_release);
}

// --- the user's controls --------------------------------------------------------------

void PS2Runtime::setPaused(bool value) {
  host_->loop.paused.store(value ? 1 : 0, std::memory_order_release);
  // Done on pausing only; resuming does not restart any rumble here.
  if (value) pad::stopAllRumble();
  if (eeScheduler_) eeScheduler_->setPaused(value);
}

void PS2Runtime::setFastForward(bool active, int speed) {
  HostLoopControl& loop = host_->loop;
  // Speeds clamp to two steps: 1 or 2 gives 2, and 3 or 8 gives 3. The factor is written before
  // the flag's release store, so a thread that acquires the 1 also sees it.
  loop.fastForwardFactor = speed > 2 ? 3 : 2;
  loop.fastForward.store(active ? 1 : 0, std::memory_order_release);
  if (eeScheduler_) eeScheduler_->setSpeedFactor(active ? static_cast<float>(loop.fastForwardFactor) : 1.0f);
}

void PS2Runtime::setDebugUiHooks(DebugUiHook init, DebugUiHook draw, DebugUiHook shutdown, void* userData) {
  DebugUiHooks& debugUi = host_->debugUi;
  // An overlay that is up must be shut down with its own hook and user data before they are
  // overwritten. The new init hook is only stored, not called.
  if (debugUi.active && debugUi.shutdown) {
    debugUi.shutdown(this, debugUi.userData);
    debugUi.active = 0;
  }
  debugUi.init = init;
  debugUi.draw = draw;
  debugUi.shutdown = shutdown;
  debugUi.userData = userData;
}

// There is one slot: a new request replaces a pending one and restarts its retry count. The lock
// is dropped before the scheduler is told, so the game thread need not wait on it.
void PS2Runtime::requestSaveStateAction(int kind, const std::string& path) {
  QuickActionRequest& quickAction = host_->quickAction;
  {
    std::lock_guard<std::mutex> lock(quickAction.mutex);
    quickAction.kind = static_cast<u32>(kind);
    quickAction.path = path;
    quickAction.retries = 0;
  }
  if (eeScheduler_) eeScheduler_->requestHostTask();
}

void PS2Runtime::setOsdText(const std::string& text, u8 flag) {
  OsdNotice& notice = host_->notice;
  std::lock_guard<std::mutex> lock(notice.mutex);
  notice.text = text;
  notice.flag = flag;
  // Counting up lets a reader tell a repeated notice with the same text from one it has already
  // seen.
  ++notice.sequence;
}
