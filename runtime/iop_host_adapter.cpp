/*
 * Gives the IOP core its access to the host: EE memory through the current scope's base, files
 * through numbered handles, and the runtime's heap, SIF and sound player. A file starts as a guest
 * path, which resolveGuestPath turns into a disc-image token or a host path; openHostFile takes
 * that text and returns the handle that the size, read and close calls look up. IopRpcContextScope
 * sets context, memory base and sequence under a recursive lock and puts the old ones back when it
 * ends. The file table has a separate lock.
 */
#include "runtime/iop_host_adapter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "config/env_access.h"
#include "audio/player/sound_driver_player.h"
#include "iop/iop_core.h"
#include "runtime/boot/io_paths.h"
#include "runtime/memory/guest_pointers.h"
#include "runtime/ps2_runtime.h"
#include "runtime/boot/guest_paths.h"

namespace {

// The two areas touch: 1024 packet slots of 64 bytes fill 0x10000 bytes and end at 0x1F10000,
// where the server slots begin. Changing a size or count moves that border.
constexpr u32 kPacketSlots = 0x1F00000, kPacketSlotSize = 64, kPacketSlotCount = 1024;
constexpr u32 kServerSlots = 0x1F10000, kServerSlotSize = 128, kServerSlotCount = 512;
constexpr size_t kRpcNoticeCap = 64;

// The low 28 bits must lie within 16 KiB: 0x70003FFF passes, 0x70004000 does not.
bool isScratchpad(u32 address) {
  const u32 segment = address & 0xF0000000;
  return (segment == 0x70000000 || segment == 0xF0000000) && (address & 0x0FFFFFFF) < 0x4000;
}

}  // namespace

PS2IopHostAdapter::PS2IopHostAdapter(PS2Runtime& runtime, SifScratchCounters& scratch)
    : runtime_(runtime), scratch_(scratch) {}

PS2IopHostAdapter::~PS2IopHostAdapter() {
  std::lock_guard lock(fileMutex_);
  for (auto& [handle, file] : hostFiles_) std::fclose(file.stream);
  hostFiles_.clear();
}

// Outside a scope, or in one opened with null memory, the runtime's RDRAM is used.
u8* PS2IopHostAdapter::eeMemory() const { return currentMemoryBase_ ? currentMemoryBase_ : runtime_.rdram(); }

// Addresses outside every EE window do not map, so nothing of a bad range
// lands at RDRAM offset 0; a range must be one stretch of one memory.
u8* PS2IopHostAdapter::resolveEeRange(u32 address, u64 length) const {
  u8* memory = eeMemory();
  // The last byte has to fit in 32 bits, not the end: 0xFFFFFFFF with length 1 passes this test,
  // with length 2 it fails. Checking the length first keeps the 64-bit sum from wrapping and the
  // later cast to u32 from losing bits.
  if (!memory || length > 0xFFFFFFFFull || u64(address) + (length ? length - 1 : 0) > 0xFFFFFFFFull) return nullptr;
  return guestPointerChecked(memory, address, u32(length));
}

bool PS2IopHostAdapter::readEeMemory(u32 address, void* destination, u64 length) {
  if (!destination && length) return false;
  const u8* p = resolveEeRange(address, length);
  if (!p) return false;
  // An empty request may carry a null pointer, which memcpy must not be given even for zero bytes.
  // The address has still been checked, so an empty read of an unmapped address fails.
  if (length) std::memcpy(destination, p, length);
  return true;
}

bool PS2IopHostAdapter::writeEeMemory(u32 address, const void* source, u64 length) {
  if (!source && length) return false;
  u8* p = resolveEeRange(address, length);
  if (!p) return false;
  if (length) std::memcpy(p, source, length);
  return true;
}

bool PS2IopHostAdapter::zeroEeMemory(u32 address, u64 length) {
  u8* p = resolveEeRange(address, length);
  if (!p) return false;
  if (length) std::memset(p, 0, length);
  return true;
}

bool PS2IopHostAdapter::translateEeAddress(u32 address, u32& rdramOffset) {
  rdramOffset = 0;
  if (isScratchpad(address)) return false;
  // The top three bits pick the window: 0x80123456 gives 4 and ends as offset 0x123456.
  const u32 segment = address >> 29;
  // KUSEG below 0x20000000, the uncached mirror and KSEG0/1 map; the rest not.
  if (segment != 0 && segment != 1 && segment != 4 && segment != 5) return false;
  // The mask keeps 25 bits, so offsets repeat every 32 MiB: 0x22000010 becomes 0x10.
  rdramOffset = address & 0x1FFFFFF;
  return true;
}

bool PS2IopHostAdapter::readIopMemory(u32 address, void* destination, u64 length) {
  return core_ && core_->readIopMemory(address, destination, length);
}
bool PS2IopHostAdapter::writeIopMemory(u32 address, const void* source, u64 length) {
  return core_ && core_->writeIopMemory(address, source, length);
}
bool PS2IopHostAdapter::clearIopMemory(u32 address, u64 length) {
  return core_ && core_->clearIopMemory(address, length);
}
bool PS2IopHostAdapter::translateIopAddress(u32 address, u32& physical) {
  const bool valid = core_ && halx::iop::IopCore::isValidIopRange(address, 0);
  physical = valid ? address & 0x1FFFFFFF : 0;
  return valid;
}

// Slots are handed out in turn with no check that an older one is still in use.
u32 PS2IopHostAdapter::allocRpcReplyBuffer(s32 kind) {
  u8* memory = eeMemory();
  if (!memory) return 0;
  const bool packet = kind == 1;
  // Kind 1 takes a packet slot, other kinds a server slot. The modulo reuses slots in a ring:
  // packet index 1024 is 0x1F00000 again. The ring stays even when the counter itself wraps,
  // because both slot counts are powers of two.
  const u32 index = packet ? scratch_.packetIndex++ : scratch_.serverIndex++;
  const u32 size = packet ? kPacketSlotSize : kServerSlotSize;
  const u32 address = packet ? kPacketSlots + size * (index % kPacketSlotCount)
                             : kServerSlots + size * (index % kServerSlotCount);
  std::memset(memory + address, 0, size);
  return address;
}

u32 PS2IopHostAdapter::allocEeMemory(u32 size, u32 alignment) { return runtime_.heap().guestMalloc(size, alignment); }
void PS2IopHostAdapter::freeEeMemory(u32 address) { runtime_.heap().guestFree(address); }

// A notice holds host pointers into EE memory, not copies, so a later reader sees what the memory
// holds by then. A range that does not map leaves a null pointer beside its original size, which
// is why the player is given size 0 in that case.
void PS2IopHostAdapter::notifyRpc(u32 serverId, u32 function, halx::iop::EeSpan send, halx::iop::EeSpan receive) {
  IopRpcNotice notice{serverId, function, nullptr, send.size, nullptr, receive.size};
  if (send.address) notice.send = resolveEeRange(send.address, send.size);
  if (receive.address) notice.receive = resolveEeRange(receive.address, receive.size);
  // When the list is full the oldest notice makes room for the new one.
  if (rpcNotices_.size() >= kRpcNoticeCap) rpcNotices_.erase(rpcNotices_.begin());
  rpcNotices_.push_back(notice);
  // The host sound player plays what the title's sound RPCs ask for.
  if (audio::SoundDriverPlayer* player = runtime_.soundPlayer())
    player->onIopRpc(serverId, function, notice.send, notice.send ? notice.sendSize : 0);
}

std::vector<IopRpcNotice> PS2IopHostAdapter::takeRpcNotices() { return std::exchange(rpcNotices_, {}); }

std::string PS2IopHostAdapter::configuredPath(s32 kind) {
  const IoPathSettings& s = ioPathSettings();
  switch (kind) {
    case halx::iop::kIopPathDiscRoot: return s.cdRoot;
    case halx::iop::kIopPathCdImage: return s.cdImage;
    case halx::iop::kIopPathHostRoot: return s.hostRoot;
    case halx::iop::kIopPathMemoryCard0: return s.mc0Root;
    default: return s.elfDirectory;
  }
}

// Every mapping goes through the one containment check: native paths and
// ".." are refused there.
std::string PS2IopHostAdapter::resolveGuestPath(std::string_view guestPath) {
  // The disc image is asked first; an empty token means no image or no such file, and the path
  // then goes to the folder mapping.
  if (std::string token = discFiles_.resolve(guestPath, ioPathSettings().cdImage); !token.empty()) return token;
  std::filesystem::path out;
  if (!ps2_stubs::mapGuestPathToHost(guestPath, ps2_stubs::currentGuestPathRoots(), out)) return {};
  return out.string();
}

// fopen("rb") opens a folder on Linux: only regular files (links followed) open.
u64 PS2IopHostAdapter::openHostFile(std::string_view hostPath) {
  if (hostPath.empty()) return 0;
  IopDiscExtent disc;
  const bool inImage = discFiles_.extent(hostPath, disc);
  const std::filesystem::path path = inImage ? disc.image : std::filesystem::path{std::string(hostPath)};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  const u64 size = std::filesystem::file_size(path, ec);
  if (ec) return 0;
  // An extent the image is too short for would read past its end.
  if (inImage && (disc.offset > size || disc.size > size - disc.offset)) return 0;
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) return 0;
  std::lock_guard lock(fileMutex_);
  // Handle 0 is the failure answer, so a counter that has wrapped to 0 gives out 1 and goes on
  // from 2.
  u64 handle = nextFileHandle_++;
  if (handle == 0) {
    handle = 1;
    nextFileHandle_ = 2;
  }
  hostFiles_[handle] = inImage ? HostFile{stream, disc.size, disc.offset} : HostFile{stream, size, 0};
  return handle;
}

bool PS2IopHostAdapter::hostFileSize(u64 handle, u64& size) {
  size = 0;
  std::lock_guard lock(fileMutex_);
  const auto it = hostFiles_.find(handle);
  if (it == hostFiles_.end() || !it->second.stream) return false;
  size = it->second.size;
  return true;
}

bool PS2IopHostAdapter::readHostFile(u64 handle, s64 offset, void* destination, u64 length, u64& bytesRead) {
  bytesRead = 0;
  if (!destination && length) return false;
  // The lock covers both seek and read, since they share the stream's single position and another
  // reader could move it in between.
  std::lock_guard lock(fileMutex_);
  const auto it = hostFiles_.find(handle);
  if (it == hostFiles_.end() || !it->second.stream || offset < 0) return false;
  std::FILE* stream = it->second.stream;
  const HostFile& file = it->second;
  // The offset counts from the start of the file's window: offset 16 in a file with base 4096
  // seeks to 4112.
  if (fseeko(stream, static_cast<off_t>(file.base + static_cast<u64>(offset)), SEEK_SET) != 0) return false;
  if (length == 0) return true;
  // A file of the image ends where its extent does, not where the image does.
  length = static_cast<u64>(offset) >= file.size ? 0 : std::min<u64>(length, file.size - offset);
  // The length is clipped by now: 50 bytes asked at offset 90 of a 100-byte file become 10, and at
  // offset 100 or beyond 0, which still succeeds with bytesRead 0.
  bytesRead = std::fread(destination, 1, length, stream);
  // Errors are cleared so the handle stays usable; a short read at the end is fine.
  if (bytesRead < length && std::ferror(stream)) {
    std::clearerr(stream);
    return false;
  }
  std::clearerr(stream);
  return true;
}

// The entry leaves the table under the lock and the stream is closed after it is released, so a
// slow close does not hold up other files. A read in progress finishes first, and an unknown
// handle is ignored.
void PS2IopHostAdapter::closeHostFile(u64 handle) {
  std::FILE* stream = nullptr;
  {
    std::lock_guard lock(fileMutex_);
    const auto it = hostFiles_.find(handle);
    if (it == hostFiles_.end()) return;
    stream = it->second.stream;
    hostFiles_.erase(it);
  }
  if (stream) std::fclose(stream);
}

s32 PS2IopHostAdapter::memoryCardOp(const halx::iop::MemoryCardOpRequest& request) {
  if (!memoryCardOp_) return -1;
  // Negative arguments keep their bit pattern: -1 is passed as 0xFFFFFFFF.
  u32 args[5];
  for (int i = 0; i < 5; ++i) args[i] = static_cast<u32>(request.args[i]);
  return memoryCardOp_(eeMemory(), request.op, args);
}

bool PS2IopHostAdapter::hasGuestFunction(u32 address) { return runtime_.hasGuestFunction(address); }

bool PS2IopHostAdapter::queryUnsupported(u32, u32, u32, u32, u32, u32, s32* result) {
  if (result) *result = 0;
  return false;
}

bool PS2IopHostAdapter::deliverSifCommand(u32 commandId, const void* packet, u64 packetSize) {
  return runtime_.sif() && runtime_.sif()->deliverCommand(commandId, packet, packetSize);
}

void PS2IopHostAdapter::log(u32 level, std::string_view text) {
  if (level < halx::iop::kIopLogWarning && !app::isEnvFlagSet("VELQUOR_PROFILE") &&
      !app::isEnvFlagSet("VELQUOR_VERBOSE_LOGS"))
    return;
  const char* tag = level == halx::iop::kIopLogWarning ? "[halxIOP:warning]"
                    : level == halx::iop::kIopLogError ? "[halxIOP:error]"
                                                       : "[halxIOP]";
  // stderr is unbuffered: one write per line, no flush on the game thread.
  std::fprintf(stderr, "%s %.*s\n", tag, int(text.size()), text.data());
}

// The lock is the first member, so it is held before the old values are read. A nested scope on
// the same thread saves the outer scope's values this way.
IopRpcContextScope::IopRpcContextScope(PS2IopHostAdapter& adapter, R5900Context* context, u8* memory)
    : lock_(adapter.rpcMutex_),
      adapter_(adapter),
      savedContext_(adapter.currentContext_),
      savedMemory_(adapter.currentMemoryBase_),
      savedSequence_(adapter.currentSequence_) {
  sequence_ = adapter.nextSequence_++;
  // Sequence 0 is skipped on wrap, as it is the adapter's value before a scope has opened.
  if (sequence_ == 0) sequence_ = adapter.nextSequence_++;
  adapter.currentContext_ = context;
  adapter.currentMemoryBase_ = memory;
  adapter.currentSequence_ = sequence_;
}

// The values go back before lock_ is released, because members are destroyed after this body.
// Nested scopes must end in reverse order for the outer values to return.
IopRpcContextScope::~IopRpcContextScope() {
  adapter_.currentContext_ = savedContext_;
  adapter_.currentMemoryBase_ = savedMemory_;
  adapter_.currentSequence_ = savedSequence_;
}
