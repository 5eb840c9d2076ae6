/*
 * Writes program-stream bytes for tests by appending to a caller's vector. muxVideo cuts an
 * elementary stream into chunks and gives each a pack header and a PES packet, then closes with
 * the program end code. appendPes picks the MPEG-1 or MPEG-2 header form, and both share the same
 * 5-byte time-stamp coding.
 */
#include "mpeg/pss_test_support.h"

#include <algorithm>

namespace mpeg::testing {
namespace {

// Splits the 33-bit time into 3, 15 and 15 bits, each group followed by a marker bit 1. With
// prefix 2, 90000 becomes 21 00 05 BF 21.
void appendTimestamp(std::vector<u8>& out, u8 prefix, s64 t) {
  const u64 v = u64(t) & 0x1FFFFFFFFull;
  out.push_back(u8(prefix << 4 | (v >> 29 & 0x0E) | 1));
  out.push_back(u8(v >> 22));
  out.push_back(u8((v >> 14 & 0xFE) | 1));
  out.push_back(u8(v >> 7));
  out.push_back(u8((v << 1 & 0xFE) | 1));
}

std::vector<u8> mpeg2Header(const PesSpec& spec) {
  std::vector<u8> h;
  const bool pts = spec.pts >= 0;
  const bool dts = pts && spec.dts >= 0;
  h.push_back(0x80);
  h.push_back(u8(pts ? (dts ? 0xC0 : 0x80) : 0x00));
  h.push_back(u8(pts ? (dts ? 10 : 5) : 0));
  if (pts) appendTimestamp(h, dts ? 3 : 2, spec.pts);
  if (dts) appendTimestamp(h, 1, spec.dts);
  return h;
}

std::vector<u8> mpeg1Header(const PesSpec& spec) {
  // Order matters: stuffing, then the buffer-size field, then the time stamps, or 0x0F where there
  // are none.
  std::vector<u8> h(size_t(spec.stuffing), 0xFF);
  if (spec.stdBuffer) {
    h.push_back(0x60);
    h.push_back(0x2E);
  }
  const bool pts = spec.pts >= 0;
  const bool dts = pts && spec.dts >= 0;
  if (pts) appendTimestamp(h, dts ? 3 : 2, spec.pts);
  if (dts) appendTimestamp(h, 1, spec.dts);
  if (!pts) h.push_back(0x0F);
  return h;
}

}  // namespace

void appendPackHeader(std::vector<u8>& out, bool mpeg2, int stuffing) {
  out.insert(out.end(), {0x00, 0x00, 0x01, 0xBA});
  if (mpeg2) {
    out.insert(out.end(), {0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, u8(0xF8 | stuffing)});
    out.insert(out.end(), size_t(stuffing), 0xFF);
  } else {
    out.insert(out.end(), {0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91});
  }
}

void appendPes(std::vector<u8>& out, const PesSpec& spec, const u8* payload, size_t length) {
  const std::vector<u8> header = spec.mpeg2 ? mpeg2Header(spec) : mpeg1Header(spec);
  // Counts the bytes after the length field and must fit in 16 bits; the casts below would cut off
  // higher bits.
  const size_t pesLength = spec.lengthZero ? 0 : header.size() + length;
  out.insert(out.end(), {0x00, 0x00, 0x01, spec.id, u8(pesLength >> 8), u8(pesLength)});
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload, payload + length);
}

void appendProgramEnd(std::vector<u8>& out) { out.insert(out.end(), {0x00, 0x00, 0x01, 0xB9}); }

std::vector<u8> muxVideo(const std::vector<u8>& es, size_t chunk, const PesSpec& spec, bool mpeg2Packs) {
  std::vector<u8> out;
  for (size_t at = 0; at < es.size(); at += chunk) {
    appendPackHeader(out, mpeg2Packs, mpeg2Packs ? 2 : 0);
    PesSpec packet = spec;
    if (at != 0) packet.pts = packet.dts = -1;
    appendPes(out, packet, es.data() + at, std::min(chunk, es.size() - at));
  }
  appendProgramEnd(out);
  return out;
}

}  // namespace mpeg::testing
