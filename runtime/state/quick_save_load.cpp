/*
 * Carries out one posted save or load per call, and provides the hash and boot restore used by
 * automated runs. The request in the host session is shared under its mutex: it is copied out,
 * then either left pending with a higher retry count or cleared before the action or the refusal
 * is reported. Each outcome other than a retry ends in a log line, a lightbar flash and an
 * on-screen notice. The hash is passed between threads through two atomics.
 */
#include "runtime/state/quick_save_load.h"

#include <cstdio>
#include <mutex>

#include "input/gamepad_poll.h"
#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/state/owner_blocks.h"
#include "runtime/state/save_state_refusals.h"
#include "savestate/checksums.h"

namespace {

using machine_state::SaveBlock;

// Compared with the retries already made: counts 0 to 63 wait again, and the pass that finds 64
// gives up.
constexpr u32 kRetryLimit = 63;
constexpr u32 kFlashMs = 650;

struct Colour {
  u8 r, g, b;
};
constexpr Colour kFailed{224, 32, 32}, kSaved{16, 208, 64}, kLoaded{24, 160, 240};

struct Request {
  u32 kind = 0;
  std::string path;
  u32 retries = 0;
};

// Copies under the lock and leaves the request pending, so file work runs without the mutex and a
// blocked request needs no reposting.
Request takeRequest(PS2Runtime& rt) {
  std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
  return {rt.host().quickAction.kind, rt.host().quickAction.path, rt.host().quickAction.retries};
}

// Kind 0 means nothing is pending, so the old path can stay. Retries restart at 0 for the next
// request.
void clearRequest(PS2Runtime& rt) {
  std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
  rt.host().quickAction.kind = 0;
  rt.host().quickAction.retries = 0;
}

// The request stays pending; the scheduler runs the task again at its next pass.
void retryLater(PS2Runtime& rt) {
  {
    std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
    // The lock's scope ends before the scheduler is called, so the mutex is not held across that
    // call.
    ++rt.host().quickAction.retries;
  }
  if (EeScheduler* k = rt.kernel()) k->requestHostTask();
}

// The file name without folders or extension.
std::string labelOf(const std::string& path) {
  // "saves/slot1.ps2state" gives "slot1", and "a.b.ps2state" gives "a.b". A leading dot is kept,
  // so ".state" does not become an empty label.
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

unsigned long long vblanks(PS2Runtime& rt) {
  EeScheduler* k = rt.kernel();
  return k ? k->vblankCount() : 0;
}

void report(PS2Runtime& rt, const std::string& line, Colour colour, const std::string& notice, bool success) {
  std::fprintf(stderr, "[savestate] %s\n", line.c_str());
  pad::flashPadLightbar(colour.r, colour.g, colour.b, kFlashMs);
  rt.setOsdText(notice, success ? 1 : 0);
}

// The texts and colours of one kind of action, and the runtime call.
struct Action {
  // A pointer to member lets carryOut serve both directions with one body. Both calls take a path
  // and fill an error text on failure.
  bool (PS2Runtime::*run)(const std::string& path, std::string* error);
  const char* failedLine;  // "save failed", "load failed"
  const char* failedNotice;
  const char* doneLine;  // "saved", "loaded"
  const char* doneNotice;
  Colour colour;
};
const Action kSaveAction{&PS2Runtime::captureSaveState, "save failed", "Save Failed: ", "saved", "Saved State (",
                         kSaved};
const Action kLoadAction{&PS2Runtime::restoreSaveState, "load failed", "Load Failed: ", "loaded", "Loaded State (",
                         kLoaded};

// Clears the request, then captures or restores; the overlay named is the one after it.
void carryOut(PS2Runtime& rt, const Request& request, const std::string& label, const Action& action) {
  // Cleared before the call, so a failed action is reported once and not tried again at the next
  // pass.
  clearRequest(rt);
  std::string error;
  if (!(rt.*action.run)(request.path, &error))
    return report(rt, std::string(action.failedLine) + " (" + request.path + "): " + error, kFailed,
                  action.failedNotice + error, false);
  report(rt,
         std::string(action.doneLine) + " " + request.path + " vsync=" + std::to_string(vblanks(rt)) + " overlay='" +
             rt.activeOverlayName() + "'",
         action.colour, action.doneNotice + label + ")", true);
}

// A block is looked for before the file is touched. Waiting can outlast a callback or a card
// write, so those go to retryLater until the limit.
void runSave(PS2Runtime& rt, const Request& request, const std::string& label) {
  const machine_state::SaveBlockReason reason = machine_state::findSaveBlock(rt, listSaveStateExtensions());
  if (reason.kind != SaveBlock::None) {
    // Paused, the guest cannot run on to end what blocks the save, so waiting would not help.
    const bool giveUp = rt.host().loop.paused.load(std::memory_order_acquire) || reason.kind == SaveBlock::Movie ||
                        request.retries > kRetryLimit;
    if (!giveUp) return retryLater(rt);
    clearRequest(rt);
    const std::string text = machine_state::quickSaveBlockText(reason);
    return report(rt, "save blocked (" + label + "): " + text, kFailed, "Save blocked: " + text, false);
  }
  carryOut(rt, request, label, kSaveAction);
}

// A load replaces the machine's state, so an unfinished guest write is the one thing it waits for.
// A movie or a busy callback does not hold it up.
void runLoad(PS2Runtime& rt, const Request& request, const std::string& label) {
  if (machine_state::isWriteInProgress(rt)) {
    if (!rt.host().loop.paused.load(std::memory_order_acquire) && request.retries <= kRetryLimit) return retryLater(rt);
    clearRequest(rt);
    return report(rt, "load blocked (" + label + "): Memory Card write active", kFailed,
                  "Load blocked: Memory Card write active", false);
  }
  carryOut(rt, request, label, kLoadAction);
}

}  // namespace

// Kind 1 saves and kind 2 loads. Any other kind, such as 0 after a cleared request, does nothing.
void quickSaveOrLoadTask(PS2Runtime& rt) {
  const Request request = takeRequest(rt);
  if (request.kind == 1) runSave(rt, request, labelOf(request.path));
  if (request.kind == 2) runLoad(rt, request, labelOf(request.path));
}

// Each call feeds the previous result back in as the starting value, so one running hash covers
// all the pieces and their order matters. Memory that is not allocated is skipped, as are the
// threads when there is no kernel.
u64 machineHash(PS2Runtime& rt) {
  u64 hash = savestate::kFnv1a64OffsetBasis;
  if (rt.rdram()) hash = savestate::fnv1a64(rt.rdram(), PS2_RAM_SIZE, hash);
  if (rt.scratchpad()) hash = savestate::fnv1a64(rt.scratchpad(), PS2_SCRATCHPAD_SIZE, hash);
  if (EeScheduler* k = rt.kernel()) {
    k->forEachThreadContext([&hash](s32 id, const R5900Context& context) {
      // The id goes in ahead of the registers, so equal contexts under different thread ids give
      // different hashes.
      hash = savestate::fnv1a64(&id, sizeof id, hash);
      hash = savestate::fnv1a64(&context, sizeof context, hash);
    });
  }
  return hash;
}

VBlankHash::VBlankHash(PS2Runtime& rt, u64 at) : runtime_(rt), at_(at) {}

// An `at` of 0 turns the hash off, even for a count of 0.
void VBlankHash::onVBlank(u64 count) {
  if (at_ == 0 || count != at_) return;
  // The value is stored first and the flag released after it. A thread that sees taken_ through an
  // acquire load therefore also sees this hash.
  hash_.store(machineHash(runtime_), std::memory_order_relaxed);
  taken_.store(1, std::memory_order_release);
}

void VBlankHash::report(const std::function<void()>& idle) {
  if (at_ == 0 || !runtime_.kernel()) return;
  // Counts calls, not time: the 2 s limit holds when idle sleeps about 1 ms. If the hash is still
  // not taken, nothing is printed.
  for (int waited = 0; waited < 2000 && !taken_.load(std::memory_order_acquire); ++waited) idle();
  if (taken_.load(std::memory_order_acquire))
    std::fprintf(stderr, "[autotest] machine hash=%016llx vsync=%llu\n",
                 static_cast<unsigned long long>(hash_.load(std::memory_order_relaxed)),
                 static_cast<unsigned long long>(at_));
}

// The VBlank count is logged after the restore, so it shows the restored machine's count, or 0
// without a kernel.
bool restoreAtBoot(PS2Runtime& rt, const std::string& restorePath, const std::string& resavePath) {
  std::string error;
  if (!rt.restoreSaveState(restorePath, &error)) {
    std::fprintf(stderr, "[autotest] boot restore failed (%s): %s\n", restorePath.c_str(), error.c_str());
    return false;
  }
  std::fprintf(stderr, "[autotest] boot restore %s vsync=%llu\n", restorePath.c_str(), vblanks(rt));
  // Without a resave path the restore alone decides the result. With one, a failed capture also
  // returns false, although the machine is already restored.
  if (resavePath.empty()) return true;
  if (!rt.captureSaveState(resavePath, &error)) {
    std::fprintf(stderr, "[autotest] boot resave failed (%s): %s\n", resavePath.c_str(), error.c_str());
    return false;
  }
  std::fprintf(stderr, "[autotest] boot resave %s\n", resavePath.c_str());
  return true;
}
