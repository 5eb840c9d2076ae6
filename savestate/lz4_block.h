// LZ4 block codec (the block format of the LZ4 library: token, literals,
// 16-bit little-endian offset, match length >= 4). Any conforming LZ4 block
// decoder reads what lz4CompressBlock writes, and both decoders accept any
// valid block. Neither decoder ever writes outside the output it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace savestate {

inline constexpr size_t kLz4MaxInputSize = 0x10000000;

// Greedy single-pass compressor with fixed parameters (16384-entry hash
// table, skip step growing every 64 failed probes). Clears `output` first.
// Fails only for absent input or input above kLz4MaxInputSize. An empty
// input gives the one-byte empty block {0x00}, which every decoder accepts.
bool lz4CompressBlock(const uint8_t* input, size_t length, std::vector<uint8_t>& output);

// As lz4CompressBlock but appends after what `output` already holds, so a
// caller can keep a header in front without another copy. On failure the
// output is left as it was.
bool lz4CompressBlockAppend(const uint8_t* input, size_t length, std::vector<uint8_t>& output);

// Length extension: 255 while n > 254 (taking 255 each time), then n.
void lz4AppendLength(std::vector<uint8_t>& output, size_t n);

// True only if the block decodes without error into exactly `outputSize`
// bytes. For outputSize 0 the empty input and the empty block {0x00} pass.
bool lz4DecompressBlock(const uint8_t* input, size_t inputLength, uint8_t* output,
                        size_t outputSize);

enum class Lz4PrefixResult : int {
  Done = 0,      // the first `wanted` bytes are in the output
  NeedMore = 1,  // the input ends before that and `final` was clear
  Failed = 2,    // corrupt block, or the input ends and `final` was set
};

// Decodes from the start of `input` until `wanted` bytes exist and stops
// there, even if the block goes on; writes at most `wanted` bytes. `total`
// is the size of the whole uncompressed data and bounds every length.
// Keeps nothing between calls: each call starts at the beginning again.
Lz4PrefixResult lz4DecompressPrefix(const uint8_t* input, size_t inputLength, bool final,
                                    uint8_t* output, size_t wanted, size_t total);

}  // namespace savestate
