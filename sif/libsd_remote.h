// The EE's remote sound library: sceSdRemote offers each call to the IOP's
// sound server (0x80000701) as an RPC would arrive there, and keeps the
// transfer bookkeeping itself when nothing answers, so the title's status
// polls see a block transfer advance 1024 bytes per query.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

struct SdVoiceTransfer {
  u32 memoryAddress = 0, soundAddress = 0, size = 0;
  u16 mode = 0;
  bool done = true;
};

struct SdBlockTransfer {
  u32 start = 0, size = 0, startAddress = 0, position = 0, queries = 0;
  u16 mode = 0;
  bool active = false, loop = false;
};

struct LibsdRemoteState {
  std::recursive_mutex lock;  // guards all below
  bool initialised = false;
  SdVoiceTransfer voice[2];
  SdBlockTransfer block[2];
};

void resetLibsdState(LibsdRemoteState& state);
// The ninth block of the kernel sequence.
void saveLibsdState(LibsdRemoteState& state, std::vector<u8>& out);
// False, with nothing changed, when the block does not parse whole.
bool loadLibsdState(LibsdRemoteState& state, const u8* data, size_t size, size_t& position);

void sceSdRemote(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSdRemoteInit(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSdCallBack(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSdTransToIOP(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
