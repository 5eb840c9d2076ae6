#include "runtime/dispatch/title_rpc_answers.h"

#include <cstdio>
#include <cstring>

#include "platform/env_flags.h"
#include "runtime/dispatch/title_profile.h"
#include "runtime/memory/guest_pointers.h"

using halx::iop::SifRpcReply;
using halx::iop::SifRpcRequest;

namespace {

// The CD driver's read-retry call: an unbound client (or the CD server)
// sends a 2064-byte block that carries the marker; the retry count is a
// byte of it. The title waits for a zero word back.
constexpr u32 kCdServerSid = 0x80000001;
constexpr u32 kCdRetryRpc = 23;
constexpr u32 kCdRetryBlockSize = 2064;
constexpr u32 kCdRetryMarkerOffset = 2060;
constexpr u32 kCdRetryMarker = 0x4382;
constexpr u32 kCdRetryCountOffset = 1036;

// The sound driver's two load calls: the word at 12 of their 16-byte
// argument is the completion the title waits to read back.
constexpr u32 kSoundDriverSid = 0x12346;
constexpr u32 kSoundLoadRpcs[] = {0x9210, 0x9310};
constexpr u32 kSoundLoadArgSize = 16;
constexpr u32 kSoundLoadCompletionOffset = 12;

u8* record(u8* rdram, u32 address, u32 size) {
  return rdram && address ? guestPointerChecked(rdram, address, size) : nullptr;
}
u32 wordAt(const u8* at) {
  u32 v;
  std::memcpy(&v, at, 4);
  return v;
}
void setWordAt(u8* at, u32 v) { std::memcpy(at, &v, 4); }

// Both buffers map with at least the sizes the answer reads.
bool buffersMap(u8* rdram, const SifRpcRequest& r, u32 minSend, u32 minRecv) {
  return r.ssize >= minSend && r.rsize >= minRecv && record(rdram, r.send, minSend) && record(rdram, r.recv, minRecv);
}

void answerAt(u8* rdram, const SifRpcRequest& r, SifRpcReply& reply, u32 value) {
  setWordAt(record(rdram, r.recv, 4), value);
  reply.handled = true;
  reply.replyAddress = r.recv;
}

bool isSoundLoad(u32 rpcNumber) {
  for (u32 n : kSoundLoadRpcs)
    if (n == rpcNumber) return true;
  return false;
}

}  // namespace

bool answerShippedTitleRpc(u8* rdram, const SifRpcRequest& r, SifRpcReply& reply) {
  if ((r.sid == kCdServerSid || r.sid == 0) && r.rpcNumber == kCdRetryRpc &&
      buffersMap(rdram, r, kCdRetryBlockSize, 4) &&
      wordAt(record(rdram, r.send, kCdRetryBlockSize) + kCdRetryMarkerOffset) == kCdRetryMarker) {
    const u32 retries = record(rdram, r.send, kCdRetryBlockSize)[kCdRetryCountOffset];
    answerAt(rdram, r, reply, 0);
    if (platform::verboseLogsEnabled())
      std::fprintf(stderr, "[velquor:cd-trycnt] retries=%u rpc=0x%x recv=0x%x\n", retries, r.rpcNumber, r.recv);
    return true;
  }
  if (r.sid == kSoundDriverSid && isSoundLoad(r.rpcNumber) && buffersMap(rdram, r, kSoundLoadArgSize, 4)) {
    const u32 completion = wordAt(record(rdram, r.send, kSoundLoadArgSize) + kSoundLoadCompletionOffset);
    answerAt(rdram, r, reply, completion);
    if (platform::verboseLogsEnabled())
      std::fprintf(stderr, "[velquor:snd-load-ack] rpc=0x%x completion=0x%x recv=0x%x\n", r.rpcNumber, completion,
                   r.recv);
    return true;
  }
  return false;
}

bool answerTitleRpc(u8* rdram, const SifRpcRequest& request, SifRpcReply& reply) {
  const auto answers = activeTitleProfile().rpcAnswers;
  return answers && answers(rdram, request, reply);
}
