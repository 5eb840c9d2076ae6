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

// VIF1 UNPACK into 16 KiB of VU1 data memory; `payload` holds the whole
// payload. May update ROW (difference mode).
void vifUnpack(u32 code, const u8* payload, u32* regs, u8* vuData);
// The per-element reference path (also used for MODE 2 and the undefined
// formats); exposed so tests can check the fast paths against it.
void vifUnpackGeneral(u32 code, const u8* payload, u32* regs, u8* vuData);
// VIF0 UNPACK into 4 KiB of VU0 data memory: 32-bit formats only, no masks.
void vif0Unpack(u32 code, const u8* payload, const u32* regs, u8* vuData);

}  // namespace halx::vu
