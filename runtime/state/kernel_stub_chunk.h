// The "KERN" chunk: "KRN1", version 1, then one self-delimiting block per
// emulated SDK module in a fixed order (SIF RPC, fio, SIF commands, sceCd,
// memory card, libdma, libgraph, libc, libsd, pad).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/int_types.h"

namespace machine_state {

inline constexpr u32 kKernelStubVersion = 1;

void saveKernelStubState(std::vector<u8>& out);
// Runs the module loaders in order from the shared offset; false at the
// first that fails. The caller resets the movie state after it.
bool loadKernelStubState(const u8* data, size_t size, size_t& offset);

}  // namespace machine_state
