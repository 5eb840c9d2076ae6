/*
 * Turns raw numbers and guest memory into the text and records that the debugger shows. Names come
 * from constant tables through one checked lookup, so an unknown value gives "?" instead of an
 * access outside the table. The hex view and the record readers first translate guest addresses to
 * host pointers and treat a null result as unreadable memory. Nothing here keeps state between
 * calls.
 */
#include "ui/debugger/debug_format.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/memory/guest_pointers.h"

namespace debugger {
namespace {

// The null check matters as much as the bound: a table with gaps, such as kGsRegisters, holds null
// where no name is listed.
template <size_t N>
const char* lookup(const std::array<const char*, N>& names, u32 value) {
  return value < N && names[value] ? names[value] : "?";
}

constexpr std::array<const char*, 7> kPrimTypes = {"POINT", "LINE", "LINE_STRIP", "TRI",
                                                   "TRI_STRIP", "TRI_FAN", "SPRITE"};
// writeHistoryLine uses the numeric value of GSHistoryKind as the index, so the order here has to
// follow that enum.
constexpr std::array<const char*, 5> kHistoryKinds = {"GIF", "REG", "DRAW", "XFER", "PRESENT"};
constexpr std::array<const char*, 4> kGifFlg = {"PACKED", "REGLIST", "IMAGE", "DISABLED"};
constexpr std::array<const char*, 6> kThreadStatus = {"RUN", "READY", "WAIT", "WAITSUSP", "SUSPEND", "DORMANT"};
constexpr std::array<const char*, 7> kWaitKinds = {"NONE", "SLEEP", "SEMA", "EVENT", "VSYNC", "EXTERNAL", "MPEG"};

// Built at compile time, with the `{}` setting unnamed addresses to null. The size is one more
// than the last named address, 0x62.
constexpr std::array<const char*, 0x63> kGsRegisters = [] {
  std::array<const char*, 0x63> t{};
  t[0x00] = "PRIM";       t[0x01] = "RGBAQ";      t[0x02] = "ST";         t[0x03] = "UV";
  t[0x04] = "XYZF2";      t[0x05] = "XYZ2";       t[0x06] = "TEX0_1";     t[0x07] = "TEX0_2";
  t[0x08] = "CLAMP_1";    t[0x09] = "CLAMP_2";    t[0x0C] = "XYZF3";      t[0x0D] = "XYZ3";
  t[0x14] = "TEX1_1";     t[0x15] = "TEX1_2";     t[0x16] = "TEX2_1";     t[0x17] = "TEX2_2";
  t[0x18] = "XYOFFSET_1"; t[0x19] = "XYOFFSET_2"; t[0x1A] = "PRMODECONT"; t[0x1B] = "PRMODE";
  t[0x1C] = "TEXCLUT";    t[0x3B] = "TEXA";       t[0x40] = "SCISSOR_1";  t[0x41] = "SCISSOR_2";
  t[0x42] = "ALPHA_1";    t[0x43] = "ALPHA_2";    t[0x47] = "TEST_1";     t[0x48] = "TEST_2";
  t[0x4A] = "FBA_1";      t[0x4B] = "FBA_2";      t[0x4C] = "FRAME_1";    t[0x4D] = "FRAME_2";
  t[0x4E] = "ZBUF_1";     t[0x4F] = "ZBUF_2";     t[0x50] = "BITBLTBUF";  t[0x51] = "TRXPOS";
  t[0x52] = "TRXREG";     t[0x53] = "TRXDIR";     t[0x54] = "HWREG";      t[0x60] = "SIGNAL";
  t[0x61] = "FINISH";     t[0x62] = "LABEL";
  return t;
}();

struct NamedBit {
  u32 bit;
  const char* name;
};
// A set bit without an entry, such as 0x020, adds no text: flags 0x061 give "nowait,unhandled".
constexpr NamedBit kRpcFlags[] = {{0x001, "nowait"},   {0x002, "hle"},       {0x004, "callback"},
                                  {0x008, "bad-client"}, {0x010, "server"},  {0x040, "unhandled"},
                                  {0x080, "fallback-copy"}, {0x100, "fallback-zero"}};

// The position is the bit number in the pad's button word.
constexpr const char* kPadButtons[16] = {"Select", "L3", "R3",  "Start", "Up",       "Right",  "Down",  "Left",
                                         "L2",     "R2", "L1",  "R1",    "Triangle", "Circle", "Cross", "Square"};

// memcpy allows any alignment of the record. The caller makes sure that offset + 4 bytes lie
// inside it.
u32 wordAt(const u8* record, u32 offset) {
  u32 v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

}  // namespace

const char* primTypeName(u32 type) { return lookup(kPrimTypes, type); }
const char* historyKindName(u32 kind) { return lookup(kHistoryKinds, kind); }
const char* gifFlgName(u32 flg) { return lookup(kGifFlg, flg); }
const char* gsRegisterName(u32 address) { return lookup(kGsRegisters, address); }
const char* threadStatusName(u32 status) { return lookup(kThreadStatus, status); }
const char* waitKindName(u32 kind) { return lookup(kWaitKinds, kind); }

std::string rpcFlagsText(u32 flags) {
  std::string out;
  for (const NamedBit& f : kRpcFlags) {
    if (!(flags & f.bit)) continue;
    if (!out.empty()) out += ',';
    out += f.name;
  }
  return out;
}

// A 0 bit means pressed, so 0xFFFF gives "none" and 0xBFF7, with bits 3 and 14 clear, gives
// "Start, Cross".
std::string padPressedButtons(u16 buttons) {
  std::string out;
  for (u32 bit = 0; bit < 16; ++bit) {
    if (buttons & (1u << bit)) continue;
    if (!out.empty()) out += ", ";
    out += kPadButtons[bit];
  }
  return out.empty() ? "none" : out;
}

std::string hexBytesText(const u8* bytes, size_t count) {
  std::string out;
  // Room for a blank, two digits and the terminator.
  char cell[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
    out += cell;
  }
  return out;
}

std::string labelledWord(const char* label, u32 value) {
  char text[96];
  std::snprintf(text, sizeof text, "%s: 0x%08X", label, value);
  return text;
}

u32 clampHexViewBytes(u32 bytes) { return bytes < 16 ? 16 : bytes > 4096 ? 4096 : bytes; }

std::string hexViewLine(u32 address, const u8* bytes) {
  char text[96];
  if (!bytes) {
    std::snprintf(text, sizeof text, "%08X: <invalid>", address);
    return text;
  }
  // 16 cells of 3 characters plus a terminator. Each snprintf below also writes a terminator,
  // which the next cell overwrites.
  char hex[49], chars[17];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(hex + i * 3, 4, "%02X ", bytes[i]);
    // Bytes outside printable ASCII become dots, so control characters cannot break the line.
    chars[i] = bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.';
  }
  chars[16] = '\0';
  std::snprintf(text, sizeof text, "%08X: %s |%s|", address, hex, chars);
  return text;
}

std::vector<std::string> hexViewLines(u8* rdram, u32 address, u32 bytes) {
  // Rounds up to whole lines after clamping: 100 bytes give 7 lines, and 0 is raised to 16 and
  // gives 1.
  const u32 count = (clampHexViewBytes(bytes) + 15) / 16;
  std::vector<std::string> lines;
  lines.reserve(count);
  u32 line = address & ~15u;
  // Each line is translated on its own, so one unreadable line shows "<invalid>" and the rest
  // still appear.
  for (u32 i = 0; i < count; ++i, line += 16) lines.push_back(hexViewLine(line, guestPointer(rdram, line)));
  return lines;
}

GuestServerRecord readGuestServerRecord(u8* rdram, u32 address) {
  // Address 0 counts as no record. The 68 bytes end with the last word read, at offset 64.
  const u8* r = address ? guestPointerChecked(rdram, address, 68) : nullptr;
  if (!r) return {};
  // The values fill the struct by position, so their order has to match its field order.
  return {true,           wordAt(r, 4),  wordAt(r, 8),  wordAt(r, 12), wordAt(r, 16),
          wordAt(r, 36),  wordAt(r, 40), wordAt(r, 44), wordAt(r, 64)};
}

GuestClientRecord readGuestClientRecord(u8* rdram, u32 address) {
  // The last word read is at offset 36, so 40 bytes cover the record.
  const u8* r = address ? guestPointerChecked(rdram, address, 40) : nullptr;
  if (!r) return {};
  return {true, wordAt(r, 16), wordAt(r, 20), wordAt(r, 24), wordAt(r, 36)};
}

// Base 100 with 5 sectors gives 105, while the last sector is 104.
u32 cdFileEndLbn(u32 baseLbn, u32 sectors) { return baseLbn + sectors; }

}  // namespace debugger
