// The runtime's one implementation of IopHost. An IopRpcContextScope, held
// around every RPC, module load and SIF transfer notice, serialises IOP-side
// work across threads (recursive: an RPC may nest another IOP operation) and
// names the EE memory that the EE-memory operations use.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "iop/iop_host.h"
#include "platform/int_types.h"
#include "runtime/iop_disc_files.h"

class PS2Runtime;
struct R5900Context;

namespace halx::iop {
class IopCore;
}

// The two scratch-slot counters of the SIF RPC state: 1024 packet slots of
// 64 bytes at 0x1F00000 and 512 server slots of 128 bytes at 0x1F10000.
struct SifScratchCounters {
  u32 packetIndex = 0;
  u32 serverIndex = 0;
};

// RPCs seen by notifyRpc, kept (the last 64) until taken; each also goes to
// the host sound player.
struct IopRpcNotice {
  u32 serverId = 0, function = 0;
  const u8* send = nullptr;
  u32 sendSize = 0;
  u8* receive = nullptr;
  u32 receiveSize = 0;
};

class PS2IopHostAdapter final : public halx::iop::IopHost {
 public:
  PS2IopHostAdapter(PS2Runtime& runtime, SifScratchCounters& scratch);
  ~PS2IopHostAdapter() override;
  // The IOP memory operations go to this core; null answers false.
  void attachCore(halx::iop::IopCore* core) { core_ = core; }
  // The memory-card entries the IOP's card calls run (EE addresses over the
  // given memory); without them every card call answers -1.
  using MemoryCardOp = s32 (*)(u8* rdram, s32 op, const u32 (&args)[5]);
  void attachMemoryCards(MemoryCardOp op) { memoryCardOp_ = op; }

  bool readEeMemory(u32 address, void* destination, u64 length) override;
  bool writeEeMemory(u32 address, const void* source, u64 length) override;
  bool zeroEeMemory(u32 address, u64 length) override;
  bool translateEeAddress(u32 address, u32& rdramOffset) override;
  bool readIopMemory(u32 address, void* destination, u64 length) override;
  bool writeIopMemory(u32 address, const void* source, u64 length) override;
  bool clearIopMemory(u32 address, u64 length) override;
  bool translateIopAddress(u32 address, u32& physical) override;
  u32 allocRpcReplyBuffer(s32 kind) override;
  u32 allocEeMemory(u32 size, u32 alignment) override;
  void freeEeMemory(u32 address) override;
  void notifyRpc(u32 serverId, u32 function, halx::iop::EeSpan send, halx::iop::EeSpan receive) override;
  std::string configuredPath(s32 kind) override;
  std::string resolveGuestPath(std::string_view guestPath) override;
  u64 openHostFile(std::string_view hostPath) override;
  bool hostFileSize(u64 handle, u64& size) override;
  bool readHostFile(u64 handle, s64 offset, void* destination, u64 length, u64& bytesRead) override;
  void closeHostFile(u64 handle) override;
  s32 memoryCardOp(const halx::iop::MemoryCardOpRequest& request) override;
  bool hasGuestFunction(u32 address) override;
  bool queryUnsupported(u32, u32, u32, u32, u32, u32, s32* result) override;
  bool deliverSifCommand(u32 commandId, const void* packet, u64 packetSize) override;
  void log(u32 level, std::string_view text) override;

  std::vector<IopRpcNotice> takeRpcNotices();
  u64 currentSequence() const { return currentSequence_; }
  R5900Context* currentContext() const { return currentContext_; }

 private:
  friend class IopRpcContextScope;
  u8* eeMemory() const;
  // One contiguous host stretch for [address, address + length), or null.
  u8* resolveEeRange(u32 address, u64 length) const;

  // A file of the disc image is a window [base, base + size) of the image.
  struct HostFile {
    std::FILE* stream = nullptr;
    u64 size = 0;
    u64 base = 0;
  };

  PS2Runtime& runtime_;
  SifScratchCounters& scratch_;
  halx::iop::IopCore* core_ = nullptr;
  MemoryCardOp memoryCardOp_ = nullptr;
  std::recursive_mutex rpcMutex_;
  R5900Context* currentContext_ = nullptr;
  u8* currentMemoryBase_ = nullptr;
  u64 currentSequence_ = 0;
  u64 nextSequence_ = 1;
  std::mutex fileMutex_;
  std::unordered_map<u64, HostFile> hostFiles_;
  IopDiscFiles discFiles_;
  u64 nextFileHandle_ = 1;
  std::vector<IopRpcNotice> rpcNotices_;
};

class IopRpcContextScope {
 public:
  IopRpcContextScope(PS2IopHostAdapter& adapter, R5900Context* context, u8* memory);
  ~IopRpcContextScope();
  IopRpcContextScope(const IopRpcContextScope&) = delete;
  IopRpcContextScope& operator=(const IopRpcContextScope&) = delete;
  u64 sequence() const { return sequence_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  PS2IopHostAdapter& adapter_;
  R5900Context* savedContext_;
  u8* savedMemory_;
  u64 savedSequence_;
  u64 sequence_;
};
