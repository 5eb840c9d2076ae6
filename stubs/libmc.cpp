/*
 * Runs the guest memory-card calls on the host card store. An entry gets the store from
 * titleCardStore, which copies the current folders in first, and then works over guest memory with
 * the guest's arguments.
 */
#include "stubs/libmc.h"

#include <mutex>

#include "runtime/boot/io_paths.h"
#include "storage/mc/mc_ops.h"
#include "stubs/storage_guest.h"

namespace ps2_stubs {

namespace {

s32 runEntry(storage::McEntryFn fn, u8* rdram, const R5900Context* ctx) {
  RdramGuestView memory(rdram);
  return fn(titleCardStore(), memory, guestCallOf(ctx));
}

}  // namespace

storage::MemoryCardStore& titleCardStore() {
  storage::MemoryCardStore& store = storage::memoryCardStore();
  const IoPathSettings& io = ioPathSettings();
  std::lock_guard lock(store.mutex);
  store.paths.mcRoot = io.mc0Root;
  store.paths.elfDir = io.elfDirectory;
  return store;
}

// The entry's result is dropped and v0 set to 0; sceMcSync stays out of the table because it is
// the call that returns its entry's result.
#define VELQUOR_LIBMC_DEFINE(name)                                 \
  void name(u8* rdram, R5900Context* ctx, PS2Runtime*) {           \
    runEntry(storage::name, rdram, ctx);                           \
    setReturn32(ctx, 0);                                           \
  }
VELQUOR_LIBMC_ENTRIES(VELQUOR_LIBMC_DEFINE)
#undef VELQUOR_LIBMC_DEFINE

void sceMcSync(u8* rdram, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, runEntry(storage::sceMcSync, rdram, ctx)); }

s32 memoryCardOp(u8* rdram, s32 op, const u32 (&args)[5]) {
  RdramGuestView memory(rdram);
  return storage::runMemoryCardOp(titleCardStore(), memory, op, args);
}

}  // namespace ps2_stubs
