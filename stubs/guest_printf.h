// Host bodies of the guest's printf family and the formatter they share:
// it walks the guest format itself, takes each argument from the guest
// registers or stack and hands every conversion to the host's formatted
// printing with a rebuilt specification.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// Where variadic arguments live. WordSlots: the SDK's convention (a0..a3,
// t0..t3 as 32-bit slots, then 32-bit words from sp + 16, a 64-bit value an
// even-aligned pair of slots). N32: our guest programs' ABI (eight 64-bit
// register slots, then 8-byte stack slots from sp, one slot per value).
enum class VarArgAbi : u8 { WordSlots, N32 };

struct GuestVarArgs {
  u8* rdram = nullptr;
  const R5900Context* context = nullptr;
  PS2Runtime* runtime = nullptr;
  u32 stackBase = 0;
  s32 nextSlot = 0;
  VarArgAbi abi = VarArgAbi::WordSlots;
};

u32 readGuestVarArg32(GuestVarArgs& args);
u64 readGuestVarArg64(GuestVarArgs& args);

struct GuestFormatSpec {
  std::string flags;
  bool hasWidth = false;
  s32 width = 0;
  bool hasPrecision = false;
  s32 precision = 0;
};

// "%" [-] flags [|width|] [.precision] length conversion.
std::string buildHostFormatSpec(const GuestFormatSpec& spec, char conversion, const char* lengthText);

// Reads a NUL-terminated guest string, at most maxLength characters; stops
// early at an unreadable byte.
std::string readGuestCString(u8* rdram, u32 address, size_t maxLength);

// A null format gives an empty text.
std::string formatGuestString(u8* rdram, const char* format, GuestVarArgs& args);

// SDK convention bodies (the title's printf and sprintf).
void printf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sprintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The same bodies for our n32 guest programs.
void guestProgramPrintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void guestProgramSprintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void puts(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void putchar(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
