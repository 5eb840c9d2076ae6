// SIF DMA between EE memory and IOP RAM: the transfer list of sceSifSetDma,
// the IOP-to-EE copy of sceSifGetOtherData and the range rule both use.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "iop/iop_core.h"
#include "iop/iop_host.h"
#include "runtime/iop_ports.h"
#include "runtime/memory/guest_pointers.h"
#include "runtime/ps2_runtime.h"
#include "sif/sif_command.h"
#include "sif/sif_copy.h"
#include "sif/sif_layers.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {

namespace {

using halx::iop::SifTransferNotice;

// 32 MiB, the size of RDRAM; a size equal to it still passes this test.
constexpr u32 kMaxTransfer = 0x2000000;
constexpr u32 kMaxRecords = 32;
constexpr u32 kDmaChannelSif0 = 5;

struct DmaRecord {
  u32 source = 0, destination = 0, size = 0;
};

// Shared by the whole process, so the message about oversized transfers is printed at most 32
// times.
std::atomic<u32> oversizedLines{0};

// Checks the entire list before sceSifSetDma copies anything, so a bad second record also stops a
// good first one. It answers false at the first record that doesn't map or breaks a range rule. A
// list with only empty records answers true and leaves kept empty.
bool readRecords(u8* rdram, PS2Runtime* runtime, u32 array, u32 count, std::vector<DmaRecord>& kept) {
  for (u32 i = 0; i < count; ++i) {
    const u8* p = guestPointerChecked(rdram, array + 16 * i, 16);
    if (!p) return false;
    u32 words[3];
    std::memcpy(words, p, sizeof words);
    // Read as signed: a size of 0x80000000 or more counts as negative and is skipped like 0,
    // without its addresses being checked.
    const s32 size = static_cast<s32>(words[2]);
    if (size <= 0) continue;
    if (static_cast<u32>(size) > kMaxTransfer || !runtime || !validateGuestRange(rdram, words[0], u32(size)) ||
        !halx::iop::IopCore::isValidIopRange(words[1], u32(size)))
      return false;
    kept.push_back({words[0], words[1], static_cast<u32>(size)});
  }
  return true;
}

// Records already written stay written when a later one fails.
bool transfer(u8* rdram, PS2Runtime& runtime, const DmaRecord& r) {
  IopSifLink& iop = runtime.iopLink();
  iop.notifyTransfer(rdram, SifTransferNotice{halx::iop::kSifTransferEeToIop, halx::iop::kSifTransferBefore, r.source,
                                              r.destination, r.size});
  // Repeats the range check after the before notice, which was handed rdram, and ahead of
  // allocating the buffer. The after notice is sent only if the copy went through.
  if (!validateGuestRange(rdram, r.source, r.size)) return false;
  // The bytes pass through a host buffer because the guest range may consist of several host
  // stretches, while writeIopMemory takes a single pointer.
  std::vector<u8> bytes(r.size);
  if (readGuestChecked(rdram, r.source, bytes.data(), r.size) != r.size) return false;
  if (!runtime.iopCore().writeIopMemory(r.destination, bytes.data(), r.size)) return false;
  iop.notifyTransfer(rdram, SifTransferNotice{halx::iop::kSifTransferEeToIop, halx::iop::kSifTransferAfter, r.source,
                                              r.destination, r.size});
  return true;
}

// Hands out the current value and steps the counter under dmaLock. When the wrapped 0 comes up,
// the caller gets 1 and the counter goes to 2, so 0 stays free to mean failure in sceSifSetDma.
u32 takeTransferId(SifCommandState& s) {
  std::lock_guard lock(s.dmaLock);
  u32 id = s.dmaNextId++;
  if (id == 0) {
    id = 1;
    s.dmaNextId = 2;
  }
  return id;
}

}  // namespace

bool validateGuestRange(u8* rdram, u32 address, u64 length) {
  if (!rdram) return false;
  if (length == 0) return true;
  // The sum is done in 64 bits to catch a range that would wrap: 0xFFFFFFF0 with length 0x20 ends
  // at 0x10000000F and is refused.
  if (u64(address) + length - 1 > 0xFFFFFFFFull) return false;
  return mappedGuestLength(rdram, address, length) == length;
}

// A negative status means finished. sceSifSetDma has done its copying by the time it returns, so
// no id is ever pending.
void sceSifDmaStat(u8*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, -1); }

void sceSifSetDma(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 array = arg32(ctx, GPR_A0), count = arg32(ctx, GPR_A1);
  std::vector<DmaRecord> kept;
  if (!runtime || !array || count < 1 || count > kMaxRecords || !readRecords(rdram, runtime, array, count, kept))
    return setReturn32(ctx, 0);
  for (const DmaRecord& r : kept)
    if (!transfer(rdram, *runtime, r)) return setReturn32(ctx, 0);
  // Raised once per call after the last record, not once per record, and also when all records
  // were empty.
  if (EeKernelPort* kernel = runtime->getScheduler()) kernel->raiseDmacInterrupt(rdram, runtime, kDmaChannelSif0);
  setReturnU32(ctx, takeTransferId(sifLayers(*runtime).command));
}

void sceSifGetOtherData(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 record = arg32(ctx, GPR_A0), source = arg32(ctx, GPR_A1), destination = arg32(ctx, GPR_A2);
  const s32 size = static_cast<s32>(arg32(ctx, GPR_A3));
  // Nothing to copy counts as success: no notice is sent and the record is left alone.
  if (size <= 0) return setReturn32(ctx, 0);
  if (static_cast<u32>(size) > kMaxTransfer) {
    if (oversizedLines.fetch_add(1) < 32)
      std::fprintf(stderr, "sceSifGetOtherData rejected oversized transfer size=0x%x\n", static_cast<u32>(size));
    return setReturn32(ctx, -1);
  }
  const SifTransferNotice before{halx::iop::kSifTransferIopToEe, halx::iop::kSifTransferBefore, source, destination,
                                 static_cast<u32>(size)};
  // Sent before the ranges are checked, so a listener can see a before notice with no after notice
  // following it.
  if (runtime) runtime->iopLink().notifyTransfer(rdram, before);
  if (!runtime || !halx::iop::IopCore::isValidIopRange(source, u32(size)) ||
      !validateGuestRange(rdram, destination, u32(size)))
    return setReturn32(ctx, -1);
  std::vector<u8> bytes(static_cast<u32>(size));
  if (!runtime->iopCore().readIopMemory(source, bytes.data(), bytes.size()) ||
      writeGuestChecked(rdram, destination, bytes.data(), bytes.size()) != bytes.size())
    return setReturn32(ctx, -1);
  // The three words go to record + 16, + 20 and + 24. If that spot doesn't map they are skipped
  // and the call still answers 0.
  if (u8* p = guestPointerChecked(rdram, record + 16, 12)) {
    const u32 words[3] = {source, destination, static_cast<u32>(size)};
    std::memcpy(p, words, sizeof words);
  }
  SifTransferNotice after = before;
  after.stage = halx::iop::kSifTransferAfter;
  runtime->iopLink().notifyTransfer(rdram, after);
  setReturn32(ctx, 0);
}

}  // namespace ps2_stubs
