/*
 * Finds where the payload of a PES packet starts and reads its time stamps. The top two bits of
 * byte 6 choose between the MPEG-2 and MPEG-1 parsers, and both check the packet length before
 * reading a stamp.
 */
#include "mpeg/pes_header.h"

#include <algorithm>

namespace mpeg {
namespace {

PesHeader parseMpeg2(const u8* p, size_t length) {
  PesHeader h;
  // Byte 8 counts the header bytes that follow it; the cap keeps the offset inside a short packet.
  h.payloadOffset = std::min<size_t>(9 + p[8], length);
  const u8 flags = p[7] >> 6;
  // An offset above 13 means that all five stamp bytes, 9 to 13, are present.
  if ((flags == 2 || flags == 3) && h.payloadOffset > 13) h.pts = readTimestamp(p + 9);
  if (flags == 3 && h.payloadOffset > 18) h.dts = readTimestamp(p + 14);
  return h;
}

PesHeader parseMpeg1(const u8* p, size_t length) {
  PesHeader h{length, -1, -1};
  size_t at = 6;
  while (at < length && p[at] == 0xFF) ++at;
  // Two bytes, skipped only when both are there.
  if (at < length && (p[at] >> 6) == 1 && at + 1 < length) at += 2;  // STD buffer size
  if (at >= length) return h;
  const size_t left = length - at;
  const u8 kind = p[at] >> 4;
  if (kind == 2 && left >= 5) {
    h.pts = readTimestamp(p + at);
    h.payloadOffset = at + 5;
  } else if (kind == 3 && left >= 10) {
    h.pts = readTimestamp(p + at);
    h.dts = readTimestamp(p + at + 5);
    h.payloadOffset = at + 10;
  } else if (p[at] == 0x0F) {
    h.payloadOffset = at + 1;
  } else {
    h.payloadOffset = at;
  }
  return h;
}

}  // namespace

s64 readTimestamp(const u8* p) {
  return (s64(p[0] >> 1 & 0x07) << 30) | (s64(p[1]) << 22) | (s64(p[2] >> 1) << 15) | (s64(p[3]) << 7) |
         s64(p[4] >> 1);
}

PesHeader parsePesHeader(const u8* packet, size_t length) {
  if (length < 7) return {length, -1, -1};
  if (length > 8 && (packet[6] >> 6) == 2) return parseMpeg2(packet, length);
  return parseMpeg1(packet, length);
}

}  // namespace mpeg
