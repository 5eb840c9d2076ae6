/*
 * Runs each non-streaming disc call on the process's one CD module state, giving it the current
 * paths first and returning the entry's result in v0.
 */
#include "stubs/libcdvd.h"

#include "runtime/boot/io_paths.h"
#include "storage/cd/cd_entries.h"
#include "storage/mc/mc_store.h"
#include "stubs/libmc.h"
#include "stubs/storage_guest.h"

namespace ps2_stubs {

storage::CdModuleState& titleCdState() {
  storage::CdModuleState& cd = storage::cdModuleState();
  const IoPathSettings& io = ioPathSettings();
  const storage::MemoryCardStore& cards = titleCardStore();
  cd.setPaths({io.cdRoot, io.elfDirectory, io.cdImage, {cards.memoryCardRoot(0), cards.memoryCardRoot(1)}});
  return cd;
}

// A name added to the header's list gets its body here and needs a storage function of the same
// name.
#define VELQUOR_LIBCDVD_DEFINE(name)                                 \
  void name(u8* rdram, R5900Context* ctx, PS2Runtime*) {             \
    RdramGuestView memory(rdram);                                    \
    setReturn32(ctx, storage::name(titleCdState(), memory, guestCallOf(ctx))); \
  }
VELQUOR_LIBCDVD_ENTRIES(VELQUOR_LIBCDVD_DEFINE)
#undef VELQUOR_LIBCDVD_DEFINE

}  // namespace ps2_stubs
