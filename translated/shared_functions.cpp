/*
 * Implements the shared guest returns, the COP0 register moves and the RDRAM accesses that may run
 * past the end of memory. The first two groups work solely on the context record; the last works
 * on the memory block alone, through two byte-loop templates behind typed wrappers.
 */
#include "translated/shared_functions.h"

void guestEmptyFunction(u8*, R5900Context* ctx, PS2Runtime*) { ctx->pc = ctx->gpr[GPR_RA].w[0]; }

void guestReturnZeroFunction(u8*, R5900Context* ctx, PS2Runtime*) {
  // Only the low doubleword is cleared; the upper 64 bits of v0 survive.
  ctx->gpr[GPR_V0].d[0] = 0;
  ctx->pc = ctx->gpr[GPR_RA].w[0];
}

u64 cop0Read(const R5900Context* ctx, u32 rd) {
  const u32* reg = ctx->cop0Register(rd);
  // The step through s32 produces the sign extension: 0x80000000 reads as 0xFFFFFFFF80000000.
  return reg ? static_cast<u64>(static_cast<s64>(static_cast<s32>(*reg))) : 0;
}

void cop0Write(R5900Context* ctx, u32 rd, u32 value) {
  switch (rd) {
    case COP0_INDEX: ctx->cop0Index = value & 0x3F; return;
    case COP0_WIRED:
      ctx->cop0Wired = value & 0x3F;
      // A write to Wired also restarts Random, whatever value it held.
      ctx->cop0Random = TLB_RANDOM_RESET;
      return;
    case COP0_ENTRYLO0: ctx->cop0EntryLo0 = value & 0x3FFFFFFF; return;
    case COP0_ENTRYLO1: ctx->cop0EntryLo1 = value & 0x3FFFFFFF; return;
    case COP0_PAGEMASK: ctx->cop0PageMask = value & 0x1FFE000; return;
    // VPN2 and ASID; clearing bits 29..13 here would lose the page of every
    // mapping the guest sets up.
    case COP0_ENTRYHI: ctx->cop0EntryHi = value & 0xFFFFE0FFu; return;
    case COP0_STATUS: ctx->cop0Status = value & 0xFF57FFFFu; return;
    default:
      // A null pointer marks a number without a register, and the write is dropped.
      if (u32* reg = ctx->cop0Register(rd)) *reg = value;
      return;
  }
}

void cop0ReturnFromException(R5900Context* ctx) {
  const u32 status = ctx->cop0Status;
  // ERL is tested first, so with both bits set this return uses ErrorEPC and leaves EXL for the
  // next one.
  if ((status & STATUS_ERL) != 0) {
    ctx->cop0Status = status & ~STATUS_ERL;
    ctx->pc = ctx->cop0ErrorEpc;
  } else {
    ctx->cop0Status = status & ~STATUS_EXL;
    ctx->pc = ctx->cop0Epc;
  }
}

namespace {
constexpr u32 kRamMask = 0x1FFFFFF;

template <typename T>
T readWrapped(const u8* rdram, u32 offset) {
  T value = 0;
  // Bytes are assembled lowest first. Widening to T before the shift matters, because a promoted
  // int could not be shifted by 32 or more. Offset 0x1FFFFFF + 1 masks to 0.
  for (u32 i = 0; i < sizeof(T); ++i) value |= static_cast<T>(rdram[(offset + i) & kRamMask]) << (8 * i);
  return value;
}

template <typename T>
void writeWrapped(u8* rdram, u32 offset, T value) {
  for (u32 i = 0; i < sizeof(T); ++i) rdram[(offset + i) & kRamMask] = static_cast<u8>(value >> (8 * i));
}
}  // namespace

u16 readRdram16Wrapped(const u8* rdram, u32 offset) { return readWrapped<u16>(rdram, offset); }
u64 readRdram64Wrapped(const u8* rdram, u32 offset) { return readWrapped<u64>(rdram, offset); }
u128 readRdram128Wrapped(const u8* rdram, u32 offset) { return readWrapped<u128>(rdram, offset); }
void writeRdram16Wrapped(u8* rdram, u32 offset, u16 value) { writeWrapped(rdram, offset, value); }
void writeRdram32Wrapped(u8* rdram, u32 offset, u32 value) { writeWrapped(rdram, offset, value); }
void writeRdram64Wrapped(u8* rdram, u32 offset, u64 value) { writeWrapped(rdram, offset, value); }
void writeRdram128Wrapped(u8* rdram, u32 offset, const u128& value) { writeWrapped(rdram, offset, value); }
