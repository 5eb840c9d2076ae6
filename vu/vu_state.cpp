// Save-state payload of one vector unit: little-endian, no padding, the
// complete timing state so a unit cut mid-program resumes exactly.
#include <algorithm>

#include "savestate/state_bytes.h"
#include "vu/vector_unit.h"

namespace halx::vu {

namespace {

using savestate::ByteReader;
using savestate::ByteWriter;
// Writes a unit to a byte stream and restores it through one intermediate record, UnitFields.
// Saving copies the unit into the record and walks it with visit, the transfer buffer and
// visitTail, in that order; loading walks the same templates with a reader, so both directions
// share one layout. A load changes the unit only after the whole blob has been read and consistent
// has accepted it. Pointers and decoded code are not stored, so a load clears them and the next
// run decodes afresh.
static_assert(sizeof(Vec4) == 16, "a vector register is stored as its four lanes");

// Version 3 drops the FMAC ring and the pending ACC write that versions 1
// and 2 carried: nothing ever filled them, so an older blob is read when
// they are empty and refused when not.
constexpr u32 kVersion = 3;
// Exists so that older blobs can be read at the right offsets. Each slot takes 44 bytes in the
// stream: 8 for due, 32 for the two values and 4 for the register and mask bytes.
struct FmacRingSlot {
  u64 due = 0;
  Vec4 upperValue, lowerValue;
  u8 upperReg = 0, upperMask = 0, lowerReg = 0, lowerMask = 0;
};
// Default-initialised to empty. Saving passes such a record merely to satisfy the signature of
// visitTail, which does not touch it at the current version.
struct RetiredPipes {
  FmacRingSlot fmacRing[8];
  Vec4 accPendingValue;
  u64 accPendingDue = 0;
  u8 fmacRingBusy = 0, accPendingMask = 0;
  // Just the busy byte and the pending mask decide; stale values in idle slots do not make an old
  // blob unreadable.
  bool empty() const { return fmacRingBusy == 0 && accPendingMask == 0; }
};

// The serialised fields of a unit, shared by save, load and commit.
struct UnitFields {
  Vec4 vf[32];
  i32 vi[16];
  Vec4 acc;
  u32 q, p, i, r, pc, mac, clip, status;
  u64 exitCycle;
  bool endPending, stopPending, dBitEnable, tBitEnable, dStopped, tStopped;
  u32 top, itop;
  bool branchPending;
  u32 branchTarget, branchDelay;
  FlagSlot flagSlots[8];
  u64 fdivDue;
  u32 fdivValue, fdivStatus;
  bool fdivBusy;
  EfuSlot efuSlots[2];
  StoreSlot storeSlots[8];
  VfWriteSlot vfWriteSlots[16];
  ViWriteSlot viWriteSlots[8];
  AccWriteSlot accWriteSlots[8];
  bool xgkickActive, xgkickEop;
  u32 xgkickStart, xgkickPacketSize, xgkickCopied, xgkickTagEnd, xgkickCredit;
  u64 xgkickStartCycle;
  // Not a field of the unit: saveState derives it and copyFields leaves it out. It tells the
  // reader how many buffer bytes follow.
  u32 bufferLength;
  u64 vfReadyAt[32][4], viReadyAt[16], accReadyAt[4];
  u64 vfStamp[32][4], viStamp[16], accStamp[4];
  u64 retiredCycle;
  u64 cycle, writeStamp, vfReadyMax, viReadyMax, accReadyMax, flagSlotsNextDue, efuBusyUntil;
  u32 flagSlotsBusy, efuSlotsBusy, storeSlotsBusy, vfWriteSlotsBusy, viWriteSlotsBusy,
      accWriteSlotsBusy, runningClip, upperWord, viBypassValue;
  u8 viBypassReg;
  bool viBypassValid, faulted, pendingDStop, pendingTStop;
};

// The order of calls is the stored format, so moving, adding or removing one shifts everything
// after it and needs a new version. IO may be the reader or the writer, which is why the record is
// taken by non-const reference even when saving.
template <typename IO>
void visit(IO& io, UnitFields& f) {
  for (auto& v : f.vf) io.field(v);
  for (auto& v : f.vi) io.field(v);
  io.field(f.acc);
  for (u32* v : {&f.q, &f.p, &f.i, &f.r, &f.pc, &f.mac, &f.clip, &f.status}) io.field(*v);
  io.field(f.exitCycle);
  for (bool* v : {&f.endPending, &f.stopPending, &f.dBitEnable, &f.tBitEnable, &f.dStopped, &f.tStopped})
    io.strictFlag(*v);
  io.field(f.top);
  io.field(f.itop);
  io.strictFlag(f.branchPending);
  io.field(f.branchTarget);
  io.field(f.branchDelay);
  // All slots are stored, idle ones included, so the size of this part does not depend on what is
  // in flight.
  for (auto& s : f.flagSlots) {
    io.field(s.due);
    io.field(s.issue);
    io.field(s.mac);
    io.field(s.statusValue);
    io.field(s.extra);
    io.field(s.clipValue);
    for (bool* v : {&s.busy, &s.macValid, &s.statusValid, &s.statusSet, &s.clipValid}) io.strictFlag(*v);
  }
  io.field(f.fdivDue);
  io.field(f.fdivValue);
  io.field(f.fdivStatus);
  io.strictFlag(f.fdivBusy);
  for (auto& s : f.efuSlots) {
    io.field(s.due);
    io.field(s.value);
    io.field(s.reserved);
    io.strictFlag(s.busy);
  }
  for (auto& s : f.storeSlots) {
    io.field(s.due);
    io.field(s.offset);
    io.field(s.value);
    io.field(s.mask);
    io.strictFlag(s.busy);
  }
  for (auto& s : f.vfWriteSlots) {
    io.field(s.due);
    io.field(s.stamp);
    io.field(s.value);
    io.field(s.reg);
    io.field(s.mask);
    io.strictFlag(s.busy);
  }
  for (auto& s : f.viWriteSlots) {
    io.field(s.due);
    io.field(s.stamp);
    io.field(s.value);
    io.field(s.reg);
    io.strictFlag(s.busy);
  }
  for (auto& s : f.accWriteSlots) {
    io.field(s.due);
    io.field(s.stamp);
    io.field(s.value);
    io.field(s.mask);
    io.strictFlag(s.busy);
  }
  io.strictFlag(f.xgkickActive);
  io.strictFlag(f.xgkickEop);
  for (u32* v : {&f.xgkickStart, &f.xgkickPacketSize, &f.xgkickCopied, &f.xgkickTagEnd, &f.xgkickCredit})
    io.field(*v);
  io.field(f.xgkickStartCycle);
  // Has to stay last here, because the buffer bytes come directly after this part and the reader
  // needs their count first.
  io.field(f.bufferLength);
}

// Second half of the layout, after the buffer bytes. The version chooses whether the retired
// fields are present; their contents land in old, where the caller can inspect them.
template <typename IO>
void visitTail(IO& io, UnitFields& f, u32 version, RetiredPipes& old) {
  for (auto& r : f.vfReadyAt) for (auto& v : r) io.field(v);
  for (auto& v : f.viReadyAt) io.field(v);
  for (auto& v : f.accReadyAt) io.field(v);
  for (auto& r : f.vfStamp) for (auto& v : r) io.field(v);
  for (auto& v : f.viStamp) io.field(v);
  for (auto& v : f.accStamp) io.field(v);
  // Together with the two bytes after retiredCycle, these occupy 378 bytes in versions 1 and 2: 8
  // slots of 44, a 16-byte value, an 8-byte due cycle, then the busy byte and mask.
  if (version < 3) {
    for (auto& s : old.fmacRing) {
      io.field(s.due);
      io.field(s.upperValue);
      io.field(s.lowerValue);
      for (u8* v : {&s.upperReg, &s.upperMask, &s.lowerReg, &s.lowerMask}) io.field(*v);
    }
    io.field(old.accPendingValue);
    io.field(old.accPendingDue);
  }
  io.field(f.retiredCycle);
  // The retired busy byte and mask sit on the far side of retiredCycle, so the two old groups
  // cannot be merged into one block.
  if (version < 3) {
    io.field(old.fmacRingBusy);
    io.field(old.accPendingMask);
  }
  for (u64* v : {&f.cycle, &f.writeStamp, &f.vfReadyMax, &f.viReadyMax, &f.accReadyMax,
                 &f.flagSlotsNextDue, &f.efuBusyUntil})
    io.field(*v);
  for (u32* v : {&f.flagSlotsBusy, &f.efuSlotsBusy, &f.storeSlotsBusy, &f.vfWriteSlotsBusy,
                 &f.viWriteSlotsBusy, &f.accWriteSlotsBusy, &f.runningClip, &f.upperWord,
                 &f.viBypassValue})
    io.field(*v);
  io.field(f.viBypassReg);
  for (bool* v : {&f.viBypassValid, &f.faulted, &f.pendingDStop, &f.pendingTStop}) io.strictFlag(*v);
}

// Copies between the unit and the field record, in either direction.
template <typename A, typename B>
void copyFields(A& dst, const B& src) {
  // A field added to UnitFields must be added here as well as in visit or visitTail. Missing here,
  // it would be saved as an unset value and lost on load.
  std::copy(std::begin(src.vf), std::end(src.vf), std::begin(dst.vf));
  std::copy(std::begin(src.vi), std::end(src.vi), std::begin(dst.vi));
  dst.acc = src.acc;
  dst.q = src.q; dst.p = src.p; dst.i = src.i; dst.r = src.r; dst.pc = src.pc;
  dst.mac = src.mac; dst.clip = src.clip; dst.status = src.status;
  dst.exitCycle = src.exitCycle;
  dst.endPending = src.endPending; dst.stopPending = src.stopPending;
  dst.dBitEnable = src.dBitEnable; dst.tBitEnable = src.tBitEnable;
  dst.dStopped = src.dStopped; dst.tStopped = src.tStopped;
  dst.top = src.top; dst.itop = src.itop;
  dst.branchPending = src.branchPending;
  dst.branchTarget = src.branchTarget; dst.branchDelay = src.branchDelay;
  std::copy(std::begin(src.flagSlots), std::end(src.flagSlots), std::begin(dst.flagSlots));
  dst.fdivDue = src.fdivDue; dst.fdivValue = src.fdivValue; dst.fdivStatus = src.fdivStatus;
  dst.fdivBusy = src.fdivBusy;
  std::copy(std::begin(src.efuSlots), std::end(src.efuSlots), std::begin(dst.efuSlots));
  std::copy(std::begin(src.storeSlots), std::end(src.storeSlots), std::begin(dst.storeSlots));
  std::copy(std::begin(src.vfWriteSlots), std::end(src.vfWriteSlots), std::begin(dst.vfWriteSlots));
  std::copy(std::begin(src.viWriteSlots), std::end(src.viWriteSlots), std::begin(dst.viWriteSlots));
  std::copy(std::begin(src.accWriteSlots), std::end(src.accWriteSlots), std::begin(dst.accWriteSlots));
  dst.xgkickActive = src.xgkickActive; dst.xgkickEop = src.xgkickEop;
  dst.xgkickStart = src.xgkickStart; dst.xgkickPacketSize = src.xgkickPacketSize;
  dst.xgkickCopied = src.xgkickCopied; dst.xgkickTagEnd = src.xgkickTagEnd;
  dst.xgkickCredit = src.xgkickCredit; dst.xgkickStartCycle = src.xgkickStartCycle;
  // The sizes come from the destination, which requires the arrays in the unit and in the record
  // to have identical types and extents.
  std::memcpy(dst.vfReadyAt, src.vfReadyAt, sizeof(dst.vfReadyAt));
  std::memcpy(dst.viReadyAt, src.viReadyAt, sizeof(dst.viReadyAt));
  std::memcpy(dst.accReadyAt, src.accReadyAt, sizeof(dst.accReadyAt));
  std::memcpy(dst.vfStamp, src.vfStamp, sizeof(dst.vfStamp));
  std::memcpy(dst.viStamp, src.viStamp, sizeof(dst.viStamp));
  std::memcpy(dst.accStamp, src.accStamp, sizeof(dst.accStamp));
  dst.retiredCycle = src.retiredCycle;
  dst.cycle = src.cycle; dst.writeStamp = src.writeStamp;
  dst.vfReadyMax = src.vfReadyMax; dst.viReadyMax = src.viReadyMax; dst.accReadyMax = src.accReadyMax;
  dst.flagSlotsNextDue = src.flagSlotsNextDue; dst.efuBusyUntil = src.efuBusyUntil;
  dst.flagSlotsBusy = src.flagSlotsBusy; dst.efuSlotsBusy = src.efuSlotsBusy;
  dst.storeSlotsBusy = src.storeSlotsBusy; dst.vfWriteSlotsBusy = src.vfWriteSlotsBusy;
  dst.viWriteSlotsBusy = src.viWriteSlotsBusy; dst.accWriteSlotsBusy = src.accWriteSlotsBusy;
  dst.runningClip = src.runningClip; dst.upperWord = src.upperWord;
  dst.viBypassValue = src.viBypassValue; dst.viBypassReg = src.viBypassReg;
  dst.viBypassValid = src.viBypassValid; dst.faulted = src.faulted;
  dst.pendingDStop = src.pendingDStop; dst.pendingTStop = src.pendingTStop;
}

// Bytes of the transfer buffer worth storing: 0 when idle, otherwise the larger of copied and
// packet size, capped at the 65536-byte buffer. An active transfer with 32 copied and a packet
// size of 96 stores 96.
u32 bufferLengthOf(bool active, u32 copied, u32 packetSize) {
  return active ? std::min<u32>(std::max(copied, packetSize), 65536) : 0;
}

// Refuses states the pipeline could not run from: out-of-range registers
// and masks, busy masks that disagree with their slots, due cycles far
// beyond any latency (they would stall a drain forever), XGKICK counters
// past the buffer.
bool consistent(const UnitFields& f) {
  // At cycle 1000 a due time up to 1256 passes. There is no lower bound, so times already in the
  // past are accepted.
  constexpr u64 kMaxAhead = 256;
  auto dueOk = [&](u64 due) { return due <= f.cycle + kMaxAhead; };
  // Finds busy bits beyond the last slot: with 8 slots, 0x100 >> 8 is 1 and the state is refused.
  auto maskOk = [](u32 busy, u32 slots) { return (busy >> slots) == 0; };
  if (!maskOk(f.flagSlotsBusy, 8) || !maskOk(f.efuSlotsBusy, 2) || !maskOk(f.storeSlotsBusy, 8) ||
      !maskOk(f.vfWriteSlotsBusy, 16) || !maskOk(f.viWriteSlotsBusy, 8) || !maskOk(f.accWriteSlotsBusy, 8))
    return false;
  // Recomputes the earliest due cycle of the busy flag slots, with 0 standing for none. Slots due
  // at 120 and 118 require a stored flagSlotsNextDue of 118.
  u64 minFlagDue = 0;
  for (int k = 0; k < 8; ++k) {
    const FlagSlot& s = f.flagSlots[k];
    if (s.busy != bool(f.flagSlotsBusy & (1u << k))) return false;
    if (s.busy) {
      if (!dueOk(s.due)) return false;
      if (minFlagDue == 0 || s.due < minFlagDue) minFlagDue = s.due;
    }
  }
  if (f.flagSlotsNextDue != minFlagDue) return false;
  if (f.fdivBusy && !dueOk(f.fdivDue)) return false;
  for (int k = 0; k < 2; ++k)
    if (f.efuSlots[k].busy != bool(f.efuSlotsBusy & (1u << k)) || (f.efuSlots[k].busy && !dueOk(f.efuSlots[k].due)))
      return false;
  // Checked even when no EFU slot is busy, since stallUntil uses this value without looking at the
  // slots.
  if (f.efuBusyUntil > f.cycle + kMaxAhead) return false;
  // Ready times lie at most a latency ahead; a stop drains up to them cycle by cycle.
  for (u64 ready : {f.vfReadyMax, f.viReadyMax, f.accReadyMax})
    if (!dueOk(ready)) return false;
  // Each lane is checked as well as the maximum, because a stall takes its target from the lane
  // values.
  for (const auto& r : f.vfReadyAt)
    for (u64 v : r)
      if (!dueOk(v)) return false;
  for (u64 v : f.viReadyAt)
    if (!dueOk(v)) return false;
  for (u64 v : f.accReadyAt)
    if (!dueOk(v)) return false;
  for (int k = 0; k < 8; ++k) {
    const StoreSlot& s = f.storeSlots[k];
    if (s.busy != bool(f.storeSlotsBusy & (1u << k)) || s.mask > 15 || (s.busy && !dueOk(s.due))) return false;
  }
  // Register and mask ranges must hold for idle slots too; the due cycle matters just for busy
  // ones.
  for (int k = 0; k < 16; ++k) {
    const VfWriteSlot& s = f.vfWriteSlots[k];
    if (s.busy != bool(f.vfWriteSlotsBusy & (1u << k)) || s.reg >= 32 || s.mask > 15 ||
        (s.busy && !dueOk(s.due)))
      return false;
  }
  for (int k = 0; k < 8; ++k) {
    const ViWriteSlot& s = f.viWriteSlots[k];
    if (s.busy != bool(f.viWriteSlotsBusy & (1u << k)) || s.reg >= 16 || (s.busy && !dueOk(s.due)))
      return false;
  }
  for (int k = 0; k < 8; ++k) {
    const AccWriteSlot& s = f.accWriteSlots[k];
    if (s.busy != bool(f.accWriteSlotsBusy & (1u << k)) || s.mask > 15 || (s.busy && !dueOk(s.due)))
      return false;
  }
  // Checked whether or not the bypass is valid, so the register number is within the 16 integer
  // registers in either case.
  if (f.viBypassReg >= 16) return false;
  // The counters move in 16-byte blocks, so a value with low bits set is refused, as is one beyond
  // the buffer.
  if (f.xgkickCopied > 65536 || f.xgkickTagEnd > 65536 || f.xgkickPacketSize > 65536 ||
      (f.xgkickCopied & 15) || (f.xgkickTagEnd & 15) || (f.xgkickPacketSize & 15))
    return false;
  // The stored length is redundant and must match the counters, or the bytes read would not be
  // those of the transfer.
  if (f.bufferLength != bufferLengthOf(f.xgkickActive, f.xgkickCopied, f.xgkickPacketSize)) return false;
  // An active transfer may have no current tag end (0), but a set one cannot lie behind what was
  // copied. The packet size becomes known with the end of packet: it equals the tag end then and
  // is 0 before.
  if (f.xgkickActive) {
    if (f.xgkickTagEnd != 0 && f.xgkickTagEnd < f.xgkickCopied) return false;
    if (f.xgkickEop && f.xgkickPacketSize != f.xgkickTagEnd) return false;
    if (!f.xgkickEop && f.xgkickPacketSize != 0) return false;
  }
  return true;
}

}  // namespace

// Appends to out: version, unit number, first fields, buffer bytes, tail and the cut flag. The
// unit itself is not changed, so a save may be taken between slices.
void VectorUnit::saveState(std::vector<u8>& out) const {
  auto f = std::make_unique<UnitFields>();
  copyFields(*f, *this);
  f->bufferLength = bufferLengthOf(xgkickActive, xgkickCopied, xgkickPacketSize);
  ByteWriter w(out);
  w.put<u32>(kVersion);  // 2 and later: the "cut by budget" byte follows the tail
  w.put<u8>(unit);
  visit(w, *f);
  w.bytes(xgkickBuffer.get(), f->bufferLength);
  RetiredPipes none;
  visitTail(w, *f, kVersion, none);
  w.flag(cut);  // the next start or FLUSH finishes a cut program
}

// Returns false with the unit and offset untouched on any failure; on success offset moves past
// this unit's data, ready for whatever follows.
bool VectorUnit::loadState(const u8* data, size_t size, size_t& offset) {
  ByteReader rd(data, size, offset);
  const u32 version = rd.get<u32>();
  const u8 unitByte = rd.get<u8>();
  // A blob saved from the other unit is refused, as are version 0 and versions newer than this
  // code writes.
  if (!rd.ok() || version < 1 || version > kVersion || unitByte != unit) return false;
  auto f = std::make_unique<UnitFields>();
  visit(rd, *f);
  // The length must be bounded before the read below, which fills a fixed 65536-byte buffer.
  if (!rd.ok() || f->bufferLength > 65536) return false;
  // Value-initialised, so bytes past the stored length are zero after a load.
  std::unique_ptr<u8[]> buffer(new u8[65536]());
  rd.bytes(buffer.get(), f->bufferLength);
  RetiredPipes old;
  visitTail(rd, *f, version, old);
  bool cutByBudget = false;
  // Version 1 has no such byte, and its programs load as not cut.
  if (version >= 2) rd.strictFlag(cutByBudget);
  // Everything that can refuse the blob comes before this point; the lines below commit without a
  // way back.
  if (!rd.ok() || !old.empty() || !consistent(*f)) return false;

  copyFields(*this, *f);
  xgkickBuffer = std::move(buffer);
  // These pointers belong to the session before the load. The next execute sets the memory and
  // host again, and the cleared decode keys make it decode the program anew.
  dataMemory = nullptr;
  dataSize = 0;
  host = nullptr;
  decodedMicro = nullptr;
  decodedHost = nullptr;
  decodedSize = 0;
  decodedGeneration = 0;
  decodedValid = false;
  exactFlags = true;
  cut = cutByBudget;
  if (jitState) {
    VuJit& j = *jitState;
    j.decodedMicro = nullptr;
    j.decodedHost = nullptr;
    j.decodedGeneration = 0;
    j.programExactFlags = true;
    std::memset(j.programClass, 1, sizeof(j.programClass));
    std::memset(j.skipBits, 0, sizeof(j.skipBits));
    // The next event is not stored but rebuilt as the earliest due cycle of the busy slots, all
    // ones if there are none. With a divide due at 210 and a store at 205 it becomes 205. Flag
    // slots are left out, as flagSlotsNextDue covers them.
    u64 next = ~0ull;
    if (fdivBusy) next = std::min(next, fdivDue);
    for (auto& s : efuSlots) if (s.busy) next = std::min(next, s.due);
    for (auto& s : storeSlots) if (s.busy) next = std::min(next, s.due);
    for (auto& s : vfWriteSlots) if (s.busy) next = std::min(next, s.due);
    for (auto& s : viWriteSlots) if (s.busy) next = std::min(next, s.due);
    for (auto& s : accWriteSlots) if (s.busy) next = std::min(next, s.due);
    j.nextEventCycle = next;
    j.discardBlocks();
  }
  offset = rd.position();
  return true;
}

}  // namespace halx::vu
