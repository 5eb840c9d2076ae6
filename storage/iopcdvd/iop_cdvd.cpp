/*
 * Dispatches the cdvdman exports and keeps the small state behind them: error code, callback,
 * event flag and the last sub code. A successful read or seek runs through completed, which sets
 * the event flag and leaves one callback for the caller to collect with takePendingCallback. Reset
 * and state load close the host handles first and then forget the virtual disc, because its
 * entries hold some of those handles.
 */
#include "storage/iopcdvd/iop_cdvd.h"

#include "savestate/state_bytes.h"

namespace storage {

namespace {

constexpr uint32_t kStateVersion = 1;
constexpr uint32_t kNoCallbackMode = 5;
constexpr uint32_t kEventFlagAttributes = 2;

// Export numbers of cdvdman.
enum : uint16_t {
  kInit = 4, kStandby = 5, kRead = 6, kSeek = 7, kGetError = 8, kSearchFile = 10, kSync = 11,
  kDiscType = 12, kDiscReady = 13, kStatus = 28, kSetCallback = 37, kMultiFunction = 50, kMediaMode = 75,
};

}  // namespace

std::unique_ptr<IopCdvd> IopCdvd::make(IopCdvdHost& host, IopCdvdMemory& memory, IopCdvdThreads& threads) {
  return std::make_unique<IopCdvd>(host, memory, threads);
}

std::optional<uint32_t> IopCdvd::handleImport(uint16_t exportNumber, const IopCdvdArgs& a) {
  switch (exportNumber) {
    case kInit:
      // Mode 5 clears ready_ but leaves the callback and a waiting completion alone; any other
      // mode drops both.
      ready_ = a.a0 != kNoCallbackMode;
      if (ready_) {
        callbackFunction_ = callbackGp_ = 0;
        pending_.pending = false;
      }
      status_.errorCode = 0;
      return 1;
    case kStandby: return 1;
    case kRead:
      // A failed read returns before completed, so neither the event flag nor the callback reports
      // it and the module has to ask for the error code.
      if (!readSectors(a.a0, a.a1, a.a2)) return 0;
      completed(kCdvdReasonRead);
      return 1;
    case kSeek:
      status_.seekTarget = a.a0;
      status_.errorCode = 0;
      completed(kCdvdReasonSeek);
      return 1;
    case kGetError: return status_.errorCode;
    case kSearchFile: return searchFile(a.a0, a.a1) ? 1 : 0;
    case kSync: return 0;
    case kDiscType: return 0x14;
    case kDiscReady: return 2;
    case kStatus: return 10;
    case kSetCallback: {
      // The old function is returned so that a module can put it back later. The gp is stored
      // beside the new one and handed out with it.
      const uint32_t previous = callbackFunction_;
      callbackFunction_ = a.a0;
      callbackGp_ = a.gp;
      return previous;
    }
    case kMultiFunction: return multiFunction(static_cast<int32_t>(a.a0), a.a1);
    case kMediaMode:
      status_.mediaMode = a.a0;
      return 1;
    default: return std::nullopt;  // left to the dispatcher's handling of unserved imports
  }
}

uint32_t IopCdvd::multiFunction(int32_t subCode, uint32_t p) {
  switch (subCode) {
    case -23: return p ? memory_.read32(p) : 0;
    case -18: status_.readBack = p ? memory_.read32(p) : 0; return 0;
    case -17: return 5000;
    case -15: return 15000;
    case -11:
      // Created on first request and shared afterwards; 0 stands for no flag yet, which completed
      // also relies on.
      if (status_.eventFlag == 0)
        status_.eventFlag = static_cast<uint32_t>(threads_.createEventFlag(kEventFlagAttributes, 0, kCdvdFlagBits));
      return status_.eventFlag;
    case -9: return 550;
    case -2: status_.errorCode = p ? memory_.read8(p) : 0; return status_.errorCode;
    case -1:
    case 0:
    case 1:
    case 2:
      if (p) memory_.write32(p, status_.errorCode & 0xFF);
      // Sub code -1 only reports the last mode, while 0, 1 and 2 store themselves first: after 2,
      // a call with -1 returns 2.
      if (subCode < 0) return status_.lastSubCode;
      status_.lastSubCode = static_cast<uint32_t>(subCode);
      return status_.lastSubCode;
    default: return 0;
  }
}

// A read or seek finished: the event flag and the module's callback hear of it.
void IopCdvd::completed(uint32_t reason) {
  if (status_.eventFlag != 0) threads_.setEventFlag(static_cast<int32_t>(status_.eventFlag), kCdvdFlagBits);
  // There is one slot, so a second completion replaces a callback that has not been taken.
  if (callbackFunction_ != 0) pending_ = {callbackFunction_, callbackGp_, reason, true};
}

IopCdvdPendingCallback IopCdvd::takePendingCallback() {
  // Copied before the flag is cleared, so the caller still sees pending as true.
  const IopCdvdPendingCallback taken = pending_;
  pending_.pending = false;
  return taken;
}

// Each handle is zeroed once closed, so repeated calls from reset, loadState and the destructor
// close nothing twice.
void IopCdvd::closeHostHandles() {
  if (imageHandle_ != 0) host_.closeHostFile(imageHandle_);
  imageHandle_ = 0;
  for (VirtualDiscEntry& e : entries_) {
    if (e.hostHandle != 0) host_.closeHostFile(e.hostHandle);
    e.hostHandle = 0;
  }
}

void IopCdvd::forgetVirtualDisc() {
  attempted_ = built_ = false;
  totalSectors_ = 0;
  // The entries own open host handles, so closeHostHandles has to run before this or those handles
  // are lost.
  entries_.clear();
  sectors_.clear();
}

void IopCdvd::reset() {
  closeHostHandles();
  callbackFunction_ = callbackGp_ = 0;
  pending_ = {};
  ready_ = false;
  status_ = {};
  forgetVirtualDisc();
}

namespace {

template <class Io, class Self>
void statusFields(Io& io, Self& s) {
  io.field(s.mediaMode);
  io.field(s.seekTarget);
  io.field(s.errorCode);
  io.field(s.lastSubCode);
  io.field(s.readBack);
  io.field(s.eventFlag);
}

}  // namespace

// An idle block is 4 + 4 + 4 + 1 + 1 + 24 = 38 bytes, and a pending callback adds 12. Handles and
// the virtual disc are left out because they can be made again from the host's paths.
void IopCdvd::saveState(std::vector<uint8_t>& out) const {
  savestate::ByteWriter w(out);
  w.put<uint32_t>(kStateVersion);
  w.put<uint32_t>(callbackFunction_);
  w.put<uint32_t>(callbackGp_);
  w.flag(pending_.pending);
  if (pending_.pending) {
    w.put<uint32_t>(pending_.function);
    w.put<uint32_t>(pending_.gp);
    w.put<uint32_t>(pending_.reason);
  }
  w.flag(ready_);
  statusFields(w, status_);
}

bool IopCdvd::loadState(const uint8_t* data, size_t size, size_t& position) {
  savestate::ByteReader r(data, size, position);
  if (r.get<uint32_t>() != kStateVersion || !r.ok()) return false;
  uint32_t function = 0, gp = 0;
  r.field(function);
  r.field(gp);
  IopCdvdPendingCallback pending;
  pending.pending = r.get<uint8_t>() != 0;
  if (pending.pending) {
    r.field(pending.function);
    r.field(pending.gp);
    r.field(pending.reason);
  }
  const bool ready = r.get<uint8_t>() != 0;
  Status status;
  statusFields(r, status);
  // Everything so far went into locals, so a wrong version or a short block leaves both the
  // service and position unchanged.
  if (!r.ok()) return false;
  closeHostHandles();
  callbackFunction_ = function;
  callbackGp_ = gp;
  pending_ = pending;
  ready_ = ready;
  status_ = status;
  forgetVirtualDisc();  // built again, and the image opened again, on next use
  position = r.position();
  return true;
}

}  // namespace storage
