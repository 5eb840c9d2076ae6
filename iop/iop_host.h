// The IOP side's one view of the runtime: EE memory, the guest heap, host
// paths and read-only host files, memory-card operations, RPC observation,
// SIF command delivery and the log sink. The runtime implements it once; IOP
// objects keep a non-owning pointer and never throw for bad guest input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halx::iop {

// {EE address, size in bytes}.
struct EeSpan {
  uint32_t address = 0;
  uint32_t size = 0;
};

// One memory-card operation (op 0..14) with its five arguments.
struct MemoryCardOpRequest {
  int32_t op = 0;
  int32_t args[5] = {};
};

// One EE RPC as handed to the IOP side.
struct SifRpcRequest {
  uint64_t sequence = 0;
  uint32_t client = 0, server = 0, serverFunc = 0, serverBuf = 0;
  uint32_t sid = 0, rpcNumber = 0, mode = 0;
  uint32_t send = 0, ssize = 0, recv = 0, rsize = 0;
  uint32_t endFunc = 0, endParam = 0;
};

// The IOP side's answer; all zero means that nothing answered.
struct SifRpcReply {
  bool handled = false;
  uint32_t replyAddress = 0;
  bool signalIfNoWait = false;
  bool signalAlways = false;
  uint32_t skipEndFunction = 0;
  uint32_t noEeServer = 0;
  uint32_t callback = 0;
  uint32_t callbackArgs[4] = {};
  uint32_t defaultReplyAddress = 0;
  // A server was found but its data could not be moved: not handled, and no
  // other side may answer in its place.
  bool failed = false;
};

// The argument words of one SifCallRpc, put to the services before the EE
// side chooses between the register and the stack layout.
struct RpcArgumentLayoutQuery {
  uint32_t sid = 0, rpcNumber = 0;
  uint32_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, sp0 = 0;
  bool registerPlausible = false;
  uint32_t sp16 = 0, sp20 = 0, sp24 = 0, sp28 = 0, sp32 = 0;
  bool stackPlausible = false;
};

// Handed to the IOP side around each SIF memory transfer.
enum SifTransferKind : uint32_t { kSifTransferEeToIop = 0, kSifTransferIopToEe = 1 };
enum SifTransferStage : uint32_t { kSifTransferBefore = 0, kSifTransferAfter = 1 };
struct SifTransferNotice {
  uint32_t kind = 0, stage = 0;
  uint32_t source = 0, destination = 0, size = 0;
};

// Path kinds of configuredPath; any other value is the boot ELF's folder.
enum IopPathKind : int32_t {
  kIopPathDiscRoot = 1,
  kIopPathCdImage = 2,
  kIopPathHostRoot = 3,
  kIopPathMemoryCard0 = 4,
};

// Levels of log: 0 and 1 only in verbose or profiling runs; 2 warning, 3 error.
enum IopLogLevel : uint32_t { kIopLogDebug = 0, kIopLogInfo = 1, kIopLogWarning = 2, kIopLogError = 3 };

class IopHost {
 public:
  virtual ~IopHost() = default;
  virtual bool readEeMemory(uint32_t address, void* destination, uint64_t length) = 0;
  virtual bool writeEeMemory(uint32_t address, const void* source, uint64_t length) = 0;
  virtual bool zeroEeMemory(uint32_t address, uint64_t length) = 0;
  virtual bool translateEeAddress(uint32_t address, uint32_t& rdramOffset) = 0;
  virtual bool readIopMemory(uint32_t address, void* destination, uint64_t length) = 0;
  virtual bool writeIopMemory(uint32_t address, const void* source, uint64_t length) = 0;
  virtual bool clearIopMemory(uint32_t address, uint64_t length) = 0;
  virtual bool translateIopAddress(uint32_t address, uint32_t& physical) = 0;
  virtual uint32_t allocRpcReplyBuffer(int32_t kind) = 0;
  virtual uint32_t allocEeMemory(uint32_t size, uint32_t alignment) = 0;
  virtual void freeEeMemory(uint32_t address) = 0;
  virtual void notifyRpc(uint32_t serverId, uint32_t function, EeSpan send, EeSpan receive) = 0;
  virtual std::string configuredPath(int32_t kind) = 0;
  // Empty when the guest path has no mapping.
  virtual std::string resolveGuestPath(std::string_view guestPath) = 0;
  // Read-only; 0 on failure, never 0 for an open file.
  virtual uint64_t openHostFile(std::string_view hostPath) = 0;
  virtual bool hostFileSize(uint64_t handle, uint64_t& size) = 0;
  virtual bool readHostFile(uint64_t handle, int64_t offset, void* destination, uint64_t length,
                            uint64_t& bytesRead) = 0;
  virtual void closeHostFile(uint64_t handle) = 0;
  virtual int32_t memoryCardOp(const MemoryCardOpRequest& request) = 0;
  virtual bool hasGuestFunction(uint32_t address) = 0;
  virtual bool queryUnsupported(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                                int32_t* result) = 0;
  virtual bool deliverSifCommand(uint32_t commandId, const void* packet, uint64_t packetSize) = 0;
  virtual void log(uint32_t level, std::string_view text) = 0;
};

}  // namespace halx::iop
