/*
 * Formats text for the guest's printf family. The public entry points pick an argument convention
 * and call printfBody or sprintfBody, which copy the format out of guest memory, set up a
 * GuestVarArgs cursor and run formatGuestString. That walks the format, advances the cursor for
 * each argument it takes, and has the host's snprintf print one conversion at a time. The cursor
 * is the state these steps share, so arguments must be read in exactly the order the format names
 * them.
 */
#include "stubs/guest_printf.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/memory/ps2_memory.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {
namespace {

// These limits count characters without the terminator, so sprintf stores at most 255 + 1 = 256
// bytes.
constexpr size_t kFormatMax = 1024;
constexpr size_t kStringArgMax = 512;
constexpr size_t kPrintfMax = 2048;
constexpr size_t kSprintfMax = 255;

// Slots 0 to 7 are the registers from a0 upwards and later ones lie on the stack: slot 9 is at
// stackBase + 4 for WordSlots and at stackBase + 8 for N32. A stack slot whose first word can't be
// read gives 0, so formatting carries on.
u64 slotValue(GuestVarArgs& a, s32 slot) {
  if (slot < 8) return a.context->gpr[GPR_A0 + slot].d[0];
  if (a.abi == VarArgAbi::N32) {
    u32 lo = 0, hi = 0;
    const u32 at = a.stackBase + static_cast<u32>(slot - 8) * 8u;
    if (!readGuestWord(a.rdram, a.runtime, at, lo)) return 0;
    if (!readGuestWord(a.rdram, a.runtime, at + 4, hi)) hi = 0;
    return (u64{hi} << 32) | lo;
  }
  u32 w = 0;
  if (!readGuestWord(a.rdram, a.runtime, a.stackBase + static_cast<u32>(slot - 8) * 4u, w)) return 0;
  return w;
}

// The first snprintf only measures, the second fills a buffer with room for the terminator. The
// result is built from the count, so "%c" with value 0 keeps its NUL byte. The spec must match T,
// since the host reads value by what the spec says.
template <typename T>
std::string hostFormat(const std::string& spec, T value) {
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::snprintf(buf.data(), buf.size(), spec.c_str(), value);
  return std::string(buf.data(), static_cast<size_t>(n));
}

enum class Length { None, hh, h, l, ll, j, z, t, L };

}  // namespace

u32 readGuestVarArg32(GuestVarArgs& args) {
  return static_cast<u32>(slotValue(args, args.nextSlot++));
}

// With WordSlots the low word comes first and an odd slot is skipped: from nextSlot 1 the value is
// read from slots 2 and 3, and the cursor ends at 4.
u64 readGuestVarArg64(GuestVarArgs& args) {
  if (args.abi == VarArgAbi::N32) return slotValue(args, args.nextSlot++);
  if (args.nextSlot & 1) ++args.nextSlot;
  const u64 lo = static_cast<u32>(slotValue(args, args.nextSlot));
  const u64 hi = static_cast<u32>(slotValue(args, args.nextSlot + 1));
  args.nextSlot += 2;
  return (hi << 32) | lo;
}

std::string buildHostFormatSpec(const GuestFormatSpec& spec, char conversion, const char* lengthText) {
  std::string s = "%";
  // A negative width means left-justify with its magnitude: -5 gives "%-5". The magnitude is taken
  // in 64 bits because the lowest s32 has no positive counterpart.
  if (spec.hasWidth && spec.width < 0 && spec.flags.find('-') == std::string::npos) s += '-';
  s += spec.flags;
  if (spec.hasWidth) s += std::to_string(spec.width < 0 ? -static_cast<s64>(spec.width) : spec.width);
  if (spec.hasPrecision) {
    s += '.';
    s += std::to_string(spec.precision < 0 ? 0 : spec.precision);
  }
  s += lengthText;
  s += conversion;
  return s;
}

std::string readGuestCString(u8* rdram, u32 address, size_t maxLength) {
  std::string s;
  for (size_t k = 0; k < maxLength; ++k) {
    // The address is translated anew for each byte, so reading ends cleanly at the first one that
    // has no host pointer.
    const u8* p = rdram ? guestPointer(rdram, address + static_cast<u32>(k)) : nullptr;
    if (!p || *p == 0) break;
    s += static_cast<char>(*p);
  }
  return s;
}

std::string formatGuestString(u8* rdram, const char* format, GuestVarArgs& args) {
  std::string out;
  if (!format) return out;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    GuestFormatSpec spec;
    while (*p && std::strchr("-+ #0", *p)) spec.flags += *p++;
    // A '*' width is taken from the arguments here, ahead of a '*' precision and the value itself,
    // as C orders them.
    if (*p == '*') {
      spec.hasWidth = true;
      spec.width = static_cast<s32>(readGuestVarArg32(args));
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      spec.hasWidth = true;
      while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    }
    // A '.' without digits leaves the precision at 0, so "%.f" prints no decimals.
    if (*p == '.') {
      spec.hasPrecision = true;
      ++p;
      if (*p == '*') {
        spec.precision = static_cast<s32>(readGuestVarArg32(args));
        ++p;
        // C: a negative precision argument is taken as if it were omitted.
        if (spec.precision < 0) spec.hasPrecision = false;
      } else {
        while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
      }
    }
    Length len = Length::None;
    switch (*p) {
      case 'h': ++p; len = Length::h; if (*p == 'h') { ++p; len = Length::hh; } break;
      case 'l': ++p; len = Length::l; if (*p == 'l') { ++p; len = Length::ll; } break;
      case 'j': ++p; len = Length::j; break;
      case 'z': ++p; len = Length::z; break;
      case 't': ++p; len = Length::t; break;
      case 'L': ++p; len = Length::L; break;
      default: break;
    }
    // The format ended inside a specification, so its text is copied out from the '%' on.
    if (!*p) {
      out += start;
      break;
    }
    const char conv = *p++;
    // Only ll and j take a 64-bit argument; l, z and t read 32 bits under both conventions.
    const bool wide = len == Length::ll || len == Length::j;
    switch (conv) {
      case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
        // The guest's double travels as 64 bits; "L" is dropped so the host
        // never reads it as a long double.
        const u64 bits = readGuestVarArg64(args);
        double d;
        std::memcpy(&d, &bits, 8);
        out += hostFormat(buildHostFormatSpec(spec, conv, ""), d);
        break;
      }
      case 'd': case 'i': {
        // The s32 cast sign-extends the word; without it 0xFFFFFFFF would print as 4294967295
        // instead of -1.
        s64 v = wide ? static_cast<s64>(readGuestVarArg64(args)) : static_cast<s32>(readGuestVarArg32(args));
        if (len == Length::h) v = static_cast<int16_t>(v);
        if (len == Length::hh) v = static_cast<int8_t>(v);
        // v is 64 bits wide whatever the guest's length was, so the host spec is given "ll" each
        // time.
        out += hostFormat(buildHostFormatSpec(spec, conv, "ll"), static_cast<long long>(v));
        break;
      }
      case 'o': case 'u': case 'x': case 'X': {
        u64 v = wide ? readGuestVarArg64(args) : readGuestVarArg32(args);
        if (len == Length::h) v = static_cast<u16>(v);
        if (len == Length::hh) v = static_cast<u8>(v);
        out += hostFormat(buildHostFormatSpec(spec, conv, "ll"), static_cast<unsigned long long>(v));
        break;
      }
      case 'c':
        out += hostFormat(buildHostFormatSpec(spec, 'c', ""), static_cast<int>(readGuestVarArg32(args) & 0xFF));
        break;
      case 's': {
        const u32 a = readGuestVarArg32(args);
        // The 512-character limit applies before any precision or width in the spec.
        const std::string s = a == 0 ? std::string("(null)") : readGuestCString(rdram, a, kStringArgMax);
        out += hostFormat(buildHostFormatSpec(spec, 's', ""), s.c_str());
        break;
      }
      case 'p': {
        const u64 v = readGuestVarArg32(args);
        out += hostFormat(buildHostFormatSpec(spec, 'p', ""), reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
        break;
      }
      // Nothing is stored through the pointer, but its slot is used up so that later conversions
      // still find their own arguments.
      case 'n':
        (void)readGuestVarArg32(args);
        break;
      // An unknown conversion is copied as written and takes no value argument.
      default:
        out.append(start, p);
        break;
    }
  }
  return out;
}

namespace {

void printfBody(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, VarArgAbi abi) {
  const u32 fmtAddr = ctx->gpr[GPR_A0].w[0];
  if (fmtAddr == 0) {
    std::fprintf(stderr, "printf error: Invalid format string address provided: 0x0\n");
    setReturn32(ctx, -1);
    return;
  }
  const std::string fmt = readGuestCString(rdram, fmtAddr, kFormatMax);
  const u32 sp = ctx->gpr[GPR_SP].w[0];
  // The variadic arguments start at slot 1, as a0 holds the format. WordSlots stack arguments
  // begin 16 bytes above sp, N32 ones at sp itself.
  GuestVarArgs args{rdram, ctx, runtime, abi == VarArgAbi::N32 ? sp : sp + 16, 1, abi};
  std::string text = formatGuestString(rdram, fmt.c_str(), args);
  // The cut comes before the count is returned, so the guest sees at most 2048 and not the full
  // length.
  if (text.size() > kPrintfMax) text.resize(kPrintfMax);
  // The title's printf only counts (its console output goes nowhere); guest programs print.
  if (abi == VarArgAbi::N32) std::fwrite(text.data(), 1, text.size(), stdout);
  setReturn32(ctx, static_cast<s32>(text.size()));
}

void sprintfBody(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, VarArgAbi abi) {
  const u32 dest = ctx->gpr[GPR_A0].w[0];
  const u32 fmtAddr = ctx->gpr[GPR_A1].w[0];
  if (fmtAddr == 0) {
    std::fprintf(stderr, "sprintf error: Invalid format address provided. Dest: 0x%x, Format: 0x0\n", dest);
    setReturn32(ctx, -1);
    return;
  }
  const std::string fmt = readGuestCString(rdram, fmtAddr, kFormatMax);
  const u32 sp = ctx->gpr[GPR_SP].w[0];
  // Slots 0 and 1 hold the destination and the format, so the variadic arguments start at 2.
  GuestVarArgs args{rdram, ctx, runtime, abi == VarArgAbi::N32 ? sp : sp + 16, 2, abi};
  std::string text = formatGuestString(rdram, fmt.c_str(), args);
  if (text.size() > kSprintfMax) text.resize(kSprintfMax);
  // The extra byte is the terminator supplied by c_str(); the returned count leaves it out.
  if (!writeGuestBytes(rdram, runtime, dest, text.c_str(), text.size() + 1)) {
    std::fprintf(stderr, "sprintf error: Failed to write destination buffer at 0x%x\n", dest);
    setReturn32(ctx, -1);
    return;
  }
  setReturn32(ctx, static_cast<s32>(text.size()));
}

}  // namespace

void printf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { printfBody(rdram, ctx, runtime, VarArgAbi::WordSlots); }
void sprintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { sprintfBody(rdram, ctx, runtime, VarArgAbi::WordSlots); }
void guestProgramPrintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  printfBody(rdram, ctx, runtime, VarArgAbi::N32);
}
void guestProgramSprintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  sprintfBody(rdram, ctx, runtime, VarArgAbi::N32);
}

// The returned count includes the added newline, so an empty string gives 1.
void puts(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  std::string s = readGuestCString(rdram, ctx->gpr[GPR_A0].w[0], kPrintfMax);
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), stdout);
  setReturn32(ctx, static_cast<s32>(s.size()));
}

// Masking keeps the result within 0 to 255, so an argument of -1 returns 255 and can't be taken
// for an error.
void putchar(u8*, R5900Context* ctx, PS2Runtime*) {
  const int c = ctx->gpr[GPR_A0].w[0] & 0xFF;
  std::fputc(c, stdout);
  setReturn32(ctx, c);
}

}  // namespace ps2_stubs
