// Name tables and text formatters the debugger overlay and its dump files
// share. Every table answers "?" (or the documented empty text) for values
// it does not list.
#pragma once

#include <string>
#include <vector>

#include "platform/int_types.h"

namespace debugger {

const char* primTypeName(u32 type);
const char* historyKindName(u32 kind);
const char* gifFlgName(u32 flg);
const char* gsRegisterName(u32 address);
const char* threadStatusName(u32 status);
const char* waitKindName(u32 kind);

// Names of the set RPC flag bits joined by ","; empty when none is named.
std::string rpcFlagsText(u32 flags);
// Active-low pad buttons: the names of the 0 bits joined by ", ", or "none".
std::string padPressedButtons(u16 buttons);
// "%02X" per byte, separated by single blanks.
std::string hexBytesText(const u8* bytes, size_t count);
// "%s: 0x%08X".
std::string labelledWord(const char* label, u32 value);

// The Memory tab's byte count, kept within 16..4096.
u32 clampHexViewBytes(u32 bytes);
// One 16-byte line "%08X: <48 hex chars> |<16 chars>|", or "%08X: <invalid>"
// for a null `bytes`.
std::string hexViewLine(u32 address, const u8* bytes);
// Every line of a view of `bytes` (clamped) from `address` rounded down to
// 16, addresses wrapping at 2^32, each read through the guest pointer rules
// of `rdram` (a PS2Memory's RDRAM, or null for a view without memory).
std::vector<std::string> hexViewLines(u8* rdram, u32 address, u32 bytes);

// The guest's SIF serve-data (68 bytes) and client-data (40 bytes) records
// as the IOP/SIF tab shows them. Read only when the whole record translates
// under the checked rule; otherwise unreadable with every field 0.
struct GuestServerRecord {
  bool readable = false;
  u32 func = 0, buff = 0, size = 0, cfunc = 0, rpcNumber = 0, recvBuffer = 0, recvSize = 0, queue = 0;
};
struct GuestClientRecord {
  bool readable = false;
  u32 command = 0, buff = 0, cbuff = 0, server = 0;
};
GuestServerRecord readGuestServerRecord(u8* rdram, u32 address);
GuestClientRecord readGuestClientRecord(u8* rdram, u32 address);

// End LBN of a registered CD file: one past its last sector.
u32 cdFileEndLbn(u32 baseLbn, u32 sectors);

}  // namespace debugger
