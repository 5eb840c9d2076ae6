#include "stubs/libcdvd.h"

#include "runtime/boot/io_paths.h"
#include "storage/cd/cd_entries.h"
#include "stubs/storage_guest.h"

namespace ps2_stubs {

storage::CdModuleState& titleCdState() {
  storage::CdModuleState& cd = storage::cdModuleState();
  const IoPathSettings& io = ioPathSettings();
  cd.setPaths({io.cdRoot, io.elfDirectory, io.cdImage});
  return cd;
}

#define VELQUOR_LIBCDVD_DEFINE(name)                                 \
  void name(u8* rdram, R5900Context* ctx, PS2Runtime*) {             \
    RdramGuestView memory(rdram);                                    \
    setReturn32(ctx, storage::name(titleCdState(), memory, guestCallOf(ctx))); \
  }
VELQUOR_LIBCDVD_ENTRIES(VELQUOR_LIBCDVD_DEFINE)
#undef VELQUOR_LIBCDVD_DEFINE

}  // namespace ps2_stubs
