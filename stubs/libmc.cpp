#include "stubs/libmc.h"

#include <mutex>

#include "runtime/boot/io_paths.h"
#include "runtime/memory/guest_pointers.h"
#include "storage/mc/mc_ops.h"

namespace ps2_stubs {

namespace {

// Guest ranges must lie whole in RDRAM or the scratchpad.
class RdramCardMemory final : public storage::McGuestMemory {
 public:
  explicit RdramCardMemory(u8* rdram) : rdram_(rdram) {}
  u8* span(u32 addr, u32 size) override { return guestPointerChecked(rdram_, addr, size); }

 private:
  u8* rdram_;
};

storage::McArgs cardArgs(const R5900Context* ctx) {
  return {arg32(ctx, GPR_A0), arg32(ctx, GPR_A1), arg32(ctx, GPR_A2),
          arg32(ctx, GPR_A3), arg32(ctx, GPR_T0), arg32(ctx, GPR_T1)};
}

s32 runEntry(storage::McEntryFn fn, u8* rdram, const R5900Context* ctx) {
  RdramCardMemory memory(rdram);
  return fn(titleCardStore(), memory, cardArgs(ctx));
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

#define VELQUOR_LIBMC_DEFINE(name)                                 \
  void name(u8* rdram, R5900Context* ctx, PS2Runtime*) {           \
    runEntry(storage::name, rdram, ctx);                           \
    setReturn32(ctx, 0);                                           \
  }
VELQUOR_LIBMC_ENTRIES(VELQUOR_LIBMC_DEFINE)
#undef VELQUOR_LIBMC_DEFINE

void sceMcSync(u8* rdram, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, runEntry(storage::sceMcSync, rdram, ctx)); }

s32 memoryCardOp(u8* rdram, s32 op, const u32 (&args)[5]) {
  RdramCardMemory memory(rdram);
  return storage::runMemoryCardOp(titleCardStore(), memory, op, args);
}

}  // namespace ps2_stubs
