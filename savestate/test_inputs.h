// Deterministic inputs for codec tests and benchmarks: the same seed gives
// the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace savestate::testinputs {

inline constexpr size_t kMachineImageSize = 38u << 20;

// Looks like a whole-machine snapshot: long zero runs, code-like words,
// repeated records, pixel tiles, float arrays and some random regions.
std::vector<uint8_t> machineImage(size_t size = kMachineImageSize, uint64_t seed = 1);

// English-like text with a skewed word distribution and punctuation.
std::vector<uint8_t> text(size_t size, uint64_t seed = 2);

std::vector<uint8_t> randomBytes(size_t size, uint64_t seed = 3);

// Random 64-byte pieces on zeros, each recurring exactly 65535 or 65536
// bytes later: the first is the farthest reachable match, the second is
// just out of the window.
std::vector<uint8_t> windowEdge(uint64_t seed = 4);

// Runs of random literals of 14..300 and thousands of bytes between short
// repeats, so literal-length extensions of every size appear.
std::vector<uint8_t> longLiteralRuns(uint64_t seed = 5);

}  // namespace savestate::testinputs
