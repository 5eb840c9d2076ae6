// The disc's stream entries over the runtime: the EE kernel's VBlank count
// paces them and parks blocking readers; the movie port reaches the movie
// decoder.
#include "stubs/libcdvd.h"

#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "storage/cd/cd_stream.h"
#include "stubs/libmpeg.h"
#include "stubs/storage_guest.h"

namespace ps2_stubs {

namespace {

// The movie module's four stream hooks.
class TitleMoviePort final : public storage::MovieStreamPort {
 public:
  explicit TitleMoviePort(PS2Runtime* runtime) : runtime_(runtime) {}
  // The ps2_stubs:: qualifier is required in these overrides: an unqualified name would find the
  // member and hide the free function.
  void mpegOnStreamStart() override { ps2_stubs::mpegOnStreamStart(runtime_); }
  uint64_t mpegFeedStreamData(const uint8_t* bytes, uint64_t length) override {
    return ps2_stubs::mpegFeedStreamData(bytes, length, runtime_);
  }
  void mpegOnStreamRead(uint32_t bytes, bool ended) override { ps2_stubs::mpegOnStreamRead(runtime_, bytes, ended); }
  void mpegOnStreamEnd() override { ps2_stubs::mpegOnStreamEnd(runtime_); }

 private:
  PS2Runtime* runtime_;
};

// Lives for one call and owns no stream progress; that stays in the module state or in the parked
// words.
class KernelStreamHost final : public storage::CdStreamHost {
 public:
  explicit KernelStreamHost(PS2Runtime* runtime)
      : kernel_(runtime ? runtime->kernel() : nullptr), movies_(runtime) {}
  bool hasClock() const override { return kernel_ != nullptr; }
  // Valid only when hasClock() is true, since kernel_ is null without a runtime or kernel.
  uint64_t vblankCount() const override { return kernel_->vblankCount(); }
  // Packs the unfinished read in the word order that resumeCdStreamRead takes back. The noreturn
  // promise rests on waitForCdStream not coming back here.
  [[noreturn]] void parkReader(uint64_t deadline, const storage::CdStreamRequest& r) override {
    EePendingResult pending;
    pending.kind = static_cast<u8>(r.action);
    pending.words[0] = r.requested;
    pending.words[1] = r.buffer;
    pending.words[2] = r.errorAddr;
    pending.words[3] = r.accumulated;
    kernel_->waitForCdStream(deadline, -1, pending);
  }
  storage::MovieStreamPort& movies() override { return movies_; }

 private:
  EeScheduler* kernel_;
  TitleMoviePort movies_;
};

}  // namespace

// When a read parks, control leaves through parkReader and setReturn32 is not reached;
// resumeCdStreamRead writes v0 later.
#define VELQUOR_LIBCDVD_STREAM_DEFINE(name)                                                   \
  void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {                            \
    RdramGuestView memory(rdram);                                                           \
    KernelStreamHost host(runtime);                                                         \
    setReturn32(ctx, storage::name(titleCdState(), memory, guestCallOf(ctx), host));        \
  }
VELQUOR_LIBCDVD_STREAM_ENTRIES(VELQUOR_LIBCDVD_STREAM_DEFINE)
#undef VELQUOR_LIBCDVD_STREAM_DEFINE

void resumeCdStreamRead(u8* rdram, R5900Context& ctx, PS2Runtime* runtime, const u32 (&words)[4]) {
  // Continues from the four words alone, with a new memory view and host. The host is passed again
  // so the entry has the clock, parking and movie port at hand.
  RdramGuestView memory(rdram);
  KernelStreamHost host(runtime);
  setReturn32(&ctx, storage::resumeCdStreamRead(titleCdState(), memory, host, words));
}

u64 refillMovieStream(PS2Runtime* runtime, u64 budget) {
  // Feeding the decoder needs neither guest memory nor the clock, so the movie port alone is
  // enough.
  TitleMoviePort movies(runtime);
  return storage::refillMovieStream(titleCdState(), movies, budget);
}

}  // namespace ps2_stubs
