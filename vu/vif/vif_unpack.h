// UNPACK: expands packed vertex data from a VIF stream into VU data memory.
#pragma once

#include "vu/vu_types.h"

namespace halx::vu {

// VIF register record: 23 words in this order.
enum VifReg : int {
  kVifStat, kVifFbrst, kVifErr, kVifMark, kVifCycle, kVifMode, kVifNum, kVifMask, kVifCode,
  kVifItops, kVifBase, kVifOfst, kVifTops, kVifItop, kVifTop, kVifR0, kVifR1, kVifR2, kVifR3,
  kVifC0, kVifC1, kVifC2, kVifC3, kVifRegCount
};

// Payload bytes of an UNPACK code under the given CYCLE register.
u32 vifUnpackPayloadBytes(u32 code, u32 cycleReg);

// Quadwords of VU1 and VU0 data memory; UNPACK targets wrap inside them.
constexpr u32 kVu1DataQuads = 1024;
constexpr u32 kVu0DataQuads = 256;

// UNPACK into VU data memory of `quadwords` quadwords (VIF1: VU1's 16 KiB,
// VIF0: VU0's 4 KiB, same formats, masks, modes and write cycles);
// `payload` holds the whole payload. May update ROW (difference mode).
void vifUnpack(u32 code, const u8* payload, u32* regs, u8* vuData, u32 quadwords = kVu1DataQuads);
// The per-element reference path (also used for MODE 2 and the undefined
// formats); exposed so tests can check the fast paths against it.
void vifUnpackGeneral(u32 code, const u8* payload, u32* regs, u8* vuData, u32 quadwords = kVu1DataQuads);

}  // namespace halx::vu
