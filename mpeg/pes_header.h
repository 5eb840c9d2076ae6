// PES packet header fields of MPEG-1 (ISO/IEC 11172-1) and MPEG-2
// (ISO/IEC 13818-1) program streams.
#pragma once

#include <cstddef>

#include "platform/int_types.h"

namespace mpeg {

struct PesHeader {
  size_t payloadOffset = 0;  // the packet length when the header fills it
  s64 pts = -1;              // 90 kHz, -1 when absent
  s64 dts = -1;
};

// packet holds one whole PES packet from its 00 00 01 prefix.
PesHeader parsePesHeader(const u8* packet, size_t length);

// The 33-bit time stamp of five bytes (3 + 15 + 15 bits between markers).
s64 readTimestamp(const u8* p);

}  // namespace mpeg
