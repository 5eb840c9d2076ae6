// The SIF RPC state block, first of the kernel sequence: the RPC tables and
// counters, two reserved groups, the console configuration of the kernel
// calls, the path resolver's folders and the SDK's module-tracking table.
// Tables are written in key order, so a save is one byte string.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/int_types.h"

class PS2Runtime;

namespace ps2_syscalls {

// The guest path resolver's folders; only a state load changes them.
struct PathResolverState {
  std::mutex lock;  // guards all below
  bool initialized = false;
  std::string hostBase, cdromBase, hostCwd, cdromCwd;
  std::string cwdDevice = "host0";
};

void saveSifRpcState(PS2Runtime& runtime, std::vector<u8>& out);
// False, with every group unchanged, when the block does not parse whole;
// on success the event ring is emptied and the module log budget restarts.
bool loadSifRpcState(PS2Runtime& runtime, const u8* data, size_t size, size_t& position);

}  // namespace ps2_syscalls
