// DMA controller totals read by the host's profile line.
#pragma once

#include <atomic>
#include <cstdint>

// Microseconds spent in PS2Memory::flushDmaQueues while VELQUOR_PROFILE is
// set; the profile report exchanges it with 0.
extern std::atomic<std::uint64_t> dmaProfileMicros;
