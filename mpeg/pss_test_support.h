// A small program-stream muxer for tests: MPEG-1 and MPEG-2 packs and PES
// packets with optional time stamps, stuffing and length 0.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/int_types.h"

namespace mpeg::testing {

struct PesSpec {
  u8 id = 0xE0;
  bool mpeg2 = true;
  s64 pts = -1;
  s64 dts = -1;
  bool lengthZero = false;  // PES_packet_length 0: runs to the next start code
  int stuffing = 0;         // MPEG-1 0xFF stuffing bytes
  bool stdBuffer = false;   // MPEG-1 STD buffer-size field
};

void appendPackHeader(std::vector<u8>& out, bool mpeg2, int stuffing = 0);
void appendPes(std::vector<u8>& out, const PesSpec& spec, const u8* payload, size_t length);
void appendProgramEnd(std::vector<u8>& out);

// The elementary stream cut into PES packets of at most `chunk` bytes, one
// pack header before every packet.
std::vector<u8> muxVideo(const std::vector<u8>& es, size_t chunk, const PesSpec& spec, bool mpeg2Packs);

}  // namespace mpeg::testing
