/*
 * Runs the guest's C library calls on the host: heap, memory and string functions, maths, random
 * numbers and stream flushing. Arguments come from the guest registers, pointers are translated to
 * host memory, and results go back as guest values or addresses. String functions work on a
 * GuestSpan and stop at the end of its region, while memory functions translate again as they
 * advance. Open streams sit in one locked table, which the save and load functions at the end
 * write out and rebuild.
 */
#include "stubs/libc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "runtime/ps2_runtime.h"
#include "runtime/boot/guest_paths.h"

namespace ps2_stubs {
namespace {

// 32 MiB, the size of guest RAM; a longer operation would only go over the same bytes again.
constexpr u32 kMemopLimit = 0x2000000;

// Lets a map entry own its stream: erasing or replacing the entry closes the file.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using HostStream = std::unique_ptr<std::FILE, FileCloser>;

// Kept beside the stream because a FILE cannot report its path or mode, and a saved state needs
// both to reopen it.
struct LibcName {
  std::string path;
  std::string mode;
};

// files and names share the handle as key, and lock guards every member. Handles start at 1
// because fflush takes 0 to mean all streams.
struct LibcFileTable {
  std::mutex lock;
  u32 nextHandle = 1;
  std::unordered_map<s32, HostStream> files;
  std::unordered_map<s32, LibcName> names;
};

// Built on first use and shared by the whole process, not held per runtime.
LibcFileTable& libcFiles() {
  static LibcFileTable table;
  return table;
}

// Takes the lock itself, so a caller must not already hold it. The table keeps ownership; the
// pointer is good only as long as the entry for the handle exists.
std::FILE* findLibcFile(s32 handle) {
  LibcFileTable& t = libcFiles();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.files.find(handle);
  return it == t.files.end() ? nullptr : it->second.get();
}

// One translated pointer with the bytes left in its region.
struct GuestSpan {
  u8* p = nullptr;
  u32 left = 0;
};
// A null p comes with left = 0, whether rdram was missing or the address did not map.
GuestSpan span(u8* rdram, u32 address) {
  GuestSpan s;
  if (!rdram) return s;
  s.p = guestPointer(rdram, address);
  if (s.p) s.left = guestBytesLeft(address);
  return s;
}

// Length of a string that must end inside its region; the region end
// counts as the terminator so nothing past it is read.
size_t boundedLength(const GuestSpan& s) { return strnlen(reinterpret_cast<const char*>(s.p), s.left); }

// Bytes compared as unsigned; a byte past a region end reads as 0.
int boundedCompare(const GuestSpan& a, const GuestSpan& b, u64 limit) {
  // Even with the largest limit the loop ends, because both sides read as 0 past their regions. A
  // string "ab" that fills its region therefore equals "ab" with a terminator.
  for (u64 k = 0; k < limit; ++k) {
    const int x = k < a.left ? a.p[k] : 0;
    const int y = k < b.left ? b.p[k] : 0;
    if (x != y) return x - y;
    // x equals y at this point, so one test finds the end of both strings.
    if (x == 0) return 0;
  }
  return 0;
}

void logPair(const char* what, const char* first, const char* second, u32 a, bool pa, u32 b, bool pb) {
  std::fprintf(stderr, "%s error: Invalid address provided. %s: 0x%x (host ptr valid: %d), %s: 0x%x (host ptr valid: %d)\n",
               what, first, a, pa ? 1 : 0, second, b, pb ? 1 : 0);
}

// Destination a0 and source a1 of the string copies; false (logged) when
// either does not map.
bool copySpans(u8* rdram, const R5900Context* ctx, const char* name, GuestSpan& d, GuestSpan& s) {
  // Both addresses are translated before either is judged, so the log can tell which one failed.
  const u32 a = arg32(ctx, GPR_A0), b = arg32(ctx, GPR_A1);
  d = span(rdram, a);
  s = span(rdram, b);
  if (d.p && s.p) return true;
  logPair(name, "Dest", "Src", a, d.p, b, s.p);
  return false;
}

// Doubles travel as raw 64-bit patterns in the integer registers, as the R5900 FPU handles single
// precision only. memcpy keeps the bits without a numeric conversion.
void setDouble(R5900Context* ctx, double v) { std::memcpy(&ctx->gpr[GPR_V0].d[0], &v, 8); }
double argDouble(const R5900Context* ctx) {
  double v;
  std::memcpy(&v, &ctx->gpr[GPR_A0].d[0], 8);
  return v;
}

// Works in chunks that stay inside one region on both sides; src is ignored unless copy is set.
// Filling 0x20 bytes from 0x01FFFFF0 writes 0x10 up to the RAM end, then 0x10 from offset 0. An
// address that does not map ends the work, and earlier chunks stay written.
void fillOrCopy(u8* rdram, R5900Context* ctx, u32 dst, u32 src, u32 length, int value, bool copy) {
  if (!rdram) return;
  u32 done = 0;
  while (done < length) {
    u8* d = guestPointer(rdram, dst + done);
    if (!d) return;
    u32 chunk = std::min(length - done, guestBytesLeft(dst + done));
    if (copy) {
      const u8* s = guestPointer(rdram, src + done);
      if (!s) return;
      chunk = std::min(chunk, guestBytesLeft(src + done));
      std::memmove(d, s, chunk);  // source and destination may overlap
    } else {
      std::memset(d, value & 0xFF, chunk);
    }
    // Without progress the loop would never end.
    if (chunk == 0) return;
    done += chunk;
  }
}

}  // namespace

// Cuts a length to the limit and logs the first 16 cuts for each name. Calls without a name are
// counted together under "memop".
u32 clampGuestMemop(u64 length, const char* name) {
  if (length <= kMemopLimit) return static_cast<u32>(length);
  static std::mutex lock;
  static std::unordered_map<std::string, u32> counts;
  u32 count;
  {
    std::lock_guard<std::mutex> g(lock);
    count = ++counts[name ? name : "memop"];
  }
  if (count <= 16)
    std::fprintf(stderr, "[%s] size clamp from 0x%llx to 0x%x\n", name ? name : "memop",
                 static_cast<unsigned long long>(length), kMemopLimit);
  return kMemopLimit;
}

// The _r variants find their arguments from a1 on, since newlib passes its reentrancy structure in
// a0. The plain malloc and free below start at a0. Without a runtime the result is a null guest
// pointer.
void _calloc_r(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setReturnU32(ctx, runtime ? runtime->heap().guestCalloc(rdram, arg32(ctx, GPR_A1), arg32(ctx, GPR_A2), 16) : 0);
}
// Freeing null does nothing, as in C, and v0 is left alone.
void _free_r(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime && arg32(ctx, GPR_A1)) runtime->heap().guestFree(arg32(ctx, GPR_A1));
}
void _malloc_r(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  setReturnU32(ctx, runtime ? runtime->heap().guestMalloc(arg32(ctx, GPR_A1), 16) : 0);
}
void malloc(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  setReturnU32(ctx, runtime ? runtime->heap().guestMalloc(arg32(ctx, GPR_A0), 16) : 0);
}
void free(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime && arg32(ctx, GPR_A0)) runtime->heap().guestFree(arg32(ctx, GPR_A0));
}

void guestProgramSetupHeap(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 base = arg32(ctx, GPR_A0);
  const s32 size = static_cast<s32>(arg32(ctx, GPR_A1));
  // A negative size asks for everything up to the limit. Otherwise the segment bits are masked off
  // the base before adding, so the sum stays below 2^32 and the limit can cap it: base 0x80200000
  // with size 0x100000 gives 0x300000, if the limit is not lower.
  const u32 end = size < 0 ? GuestHeap::kHeapLimit : std::min<u32>(GuestHeap::kHeapLimit, (base & PS2_RAM_MASK) + static_cast<u32>(size));
  if (runtime) runtime->heap().configureGuestHeap(base, end);
  setReturnU32(ctx, end);
}

void _mbtowc_r(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 dst = arg32(ctx, GPR_A1), src = arg32(ctx, GPR_A2);
  // The count is tested as signed, so 0xFFFFFFFF counts as -1 and nothing is converted.
  if (static_cast<s32>(arg32(ctx, GPR_A3)) <= 0 || src == 0) return setReturn32(ctx, 0);
  const u8* s = rdram ? guestPointer(rdram, src) : nullptr;
  if (!s) return setReturn32(ctx, -1);
  // One byte makes one character, with no multibyte decoding. Widening it first makes the
  // four-byte store write a full wide character: 0xE9 is stored as 0x000000E9.
  const u32 c = *s;
  if (dst && rdram) writeGuestSpan(rdram, dst, &c, 4);
  // The terminator is stored like any other character but reported as length 0.
  setReturn32(ctx, c ? 1 : 0);
}

void memset(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  fillOrCopy(rdram, ctx, arg32(ctx, GPR_A0), 0, clampGuestMemop(arg32(ctx, GPR_A2), "memset"),
             static_cast<int>(arg32(ctx, GPR_A1)), false);
  returnFirstArgument(ctx);
}
// Has no value argument, so the length sits in a1, not in a2 as for memset.
void memclr(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  fillOrCopy(rdram, ctx, arg32(ctx, GPR_A0), 0, clampGuestMemop(arg32(ctx, GPR_A1), "memclr"), 0, false);
  returnFirstArgument(ctx);
}
void memcpy(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  fillOrCopy(rdram, ctx, arg32(ctx, GPR_A0), arg32(ctx, GPR_A1), clampGuestMemop(arg32(ctx, GPR_A2), "memcpy"), 0,
             true);
  returnFirstArgument(ctx);
}

// Collects the whole source before the first write. A chunked copy could overwrite source bytes
// that a later chunk still has to read; the buffer makes overlap harmless even where a range wraps
// at the RAM end.
void memmove(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 n = clampGuestMemop(arg32(ctx, GPR_A2), "memmove");
  const u32 dst = arg32(ctx, GPR_A0), src = arg32(ctx, GPR_A1);
  if (n && rdram) {
    std::vector<u8> buffer;
    buffer.reserve(n);
    for (u32 k = 0; k < n; ++k) {
      const u8* p = guestPointer(rdram, src + k);
      // Only the bytes gathered before the unmapped address are written below.
      if (!p) break;
      buffer.push_back(*p);
    }
    for (u32 k = 0; k < buffer.size(); ++k) {
      u8* p = guestPointer(rdram, dst + k);
      if (!p) break;
      *p = buffer[k];
    }
  }
  returnFirstArgument(ctx);
}

// Returns the difference of the first unequal bytes taken as unsigned, so 0x80 against 0x01 gives
// 127. Where just one side maps, that side counts as greater; where neither does, the ranges count
// as equal.
void memcmp(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 n = clampGuestMemop(arg32(ctx, GPR_A2), "memcmp");
  const u32 a = arg32(ctx, GPR_A0), b = arg32(ctx, GPR_A1);
  if (!rdram) return setReturn32(ctx, 0);
  for (u32 k = 0; k < n; ++k) {
    const u8* x = guestPointer(rdram, a + k);
    const u8* y = guestPointer(rdram, b + k);
    if (x && y) {
      if (*x != *y) return setReturn32(ctx, int(*x) - int(*y));
      continue;
    }
    if (!x && !y) return setReturn32(ctx, 0);
    return setReturn32(ctx, x ? 1 : -1);
  }
  setReturn32(ctx, 0);
}

void memchr(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 start = arg32(ctx, GPR_A0), n = arg32(ctx, GPR_A2);
  const u8 value = static_cast<u8>(arg32(ctx, GPR_A1));
  for (u32 k = 0; k < n; ++k) {
    const u8* p = rdram ? guestPointer(rdram, start + k) : nullptr;
    if (!p) break;
    // Answers with the guest address, never the host pointer, and keeps the segment the caller
    // used.
    if (*p == value) return setReturnU32(ctx, start + k);
  }
  setReturn32(ctx, 0);
}

void strcpy(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  GuestSpan d, s;
  if (!copySpans(rdram, ctx, "strcpy", d, s)) return returnFirstArgument(ctx);
  const size_t len = boundedLength(s);
  // n includes the terminator if it fits. A 5-character source with 10 bytes left gives n = 6:
  // five are moved and a zero follows. With 4 bytes left n is 4, and the copy ends without a
  // terminator.
  const size_t n = std::min<size_t>(len + 1, d.left);
  std::memmove(d.p, s.p, std::min(n, len));
  if (n > len) d.p[len] = 0;
  returnFirstArgument(ctx);
}

void strcat(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  GuestSpan d, s;
  if (!copySpans(rdram, ctx, "strcat", d, s)) return returnFirstArgument(ctx);
  const size_t at = boundedLength(d);
  const size_t len = boundedLength(s);
  // If the destination has no terminator in its region, at equals left and the room is 0, so
  // nothing is appended.
  const size_t room = d.left - at;
  const size_t n = std::min(len, room);
  std::memmove(d.p + at, s.p, n);
  // With "ab" in a 4-byte rest and "xyz" to append, n and room are both 2: the text becomes "abxy"
  // and no zero is written.
  if (n < room) d.p[at + n] = 0;
  returnFirstArgument(ctx);
}

void strncpy(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  GuestSpan d, s;
  if (!copySpans(rdram, ctx, "strncpy", d, s)) return returnFirstArgument(ctx);
  // Limiting the count to the destination region bounds both the copy and the padding.
  const size_t count = std::min<size_t>(arg32(ctx, GPR_A2), d.left);
  const size_t len = std::min(strnlen(reinterpret_cast<const char*>(s.p), s.left), count);
  std::memmove(d.p, s.p, len);
  // Pads as C requires: "abc" with a count of 8 is followed by five zeros. A source at least as
  // long as the count gets no terminator.
  std::memset(d.p + len, 0, count - len);
  returnFirstArgument(ctx);
}

void strcmp(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 a = arg32(ctx, GPR_A0), b = arg32(ctx, GPR_A1);
  const GuestSpan x = span(rdram, a), y = span(rdram, b);
  if (!x.p || !y.p) {
    logPair("strcmp", "Str1", "Str2", a, x.p, b, y.p);
    // An unmapped first string gives 1, also when both are unmapped; -1 means that only the second
    // failed.
    return setReturn32(ctx, x.p ? -1 : 1);
  }
  setReturn32(ctx, boundedCompare(x, y, ~u64{0}));
}

void strncmp(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 a = arg32(ctx, GPR_A0), b = arg32(ctx, GPR_A1);
  const GuestSpan x = span(rdram, a), y = span(rdram, b);
  if (!x.p || !y.p) {
    logPair("strncmp", "Str1", "Str2", a, x.p, b, y.p);
    return setReturn32(ctx, x.p ? -1 : 1);
  }
  // A count of 0 compares nothing and gives 0.
  setReturn32(ctx, boundedCompare(x, y, arg32(ctx, GPR_A2)));
}

void strlen(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 a = arg32(ctx, GPR_A0);
  const GuestSpan s = span(rdram, a);
  if (!s.p) {
    std::fprintf(stderr, "strlen error: Invalid address provided: 0x%x\n", a);
    return setReturn32(ctx, 0);
  }
  // A string with no terminator in its region gets the number of bytes left there.
  setReturnU32(ctx, static_cast<u32>(boundedLength(s)));
}

void strchr(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 a = arg32(ctx, GPR_A0);
  const GuestSpan s = span(rdram, a);
  if (!s.p) {
    std::fprintf(stderr, "strchr error: Invalid address provided: 0x%x\n", a);
    return setReturn32(ctx, 0);
  }
  const u8 c = static_cast<u8>(arg32(ctx, GPR_A1));
  const size_t len = boundedLength(s);
  for (size_t k = 0; k < len; ++k)
    if (s.p[k] == c) return setReturnU32(ctx, a + static_cast<u32>(k));
  // Searching for 0 finds the terminator itself, but only a real one: when len equals left the
  // string merely ran into the region end, and the result is null.
  setReturnU32(ctx, c == 0 && len < s.left ? a + static_cast<u32>(len) : 0);
}

void strstr(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 a = arg32(ctx, GPR_A0), b = arg32(ctx, GPR_A1);
  const GuestSpan h = span(rdram, a), n = span(rdram, b);
  if (!h.p || !n.p) {
    std::fprintf(stderr, "strstr error: Invalid address provided. Haystack: 0x%x (host ptr valid: %d), Needle: 0x%x (host ptr valid: %d)\n",
                 a, h.p ? 1 : 0, b, n.p ? 1 : 0);
    return setReturn32(ctx, 0);
  }
  const std::string_view hay(reinterpret_cast<const char*>(h.p), boundedLength(h));
  const std::string_view needle(reinterpret_cast<const char*>(n.p), boundedLength(n));
  // An empty needle matches at offset 0, so the haystack address comes back, as C specifies.
  const size_t at = hay.find(needle);
  setReturnU32(ctx, at == std::string_view::npos ? 0 : a + static_cast<u32>(at));
}

void __divdi3(u8*, R5900Context* ctx, PS2Runtime*) {
  const s64 n = static_cast<s64>(arg64(ctx, GPR_A0)), d = static_cast<s64>(arg64(ctx, GPR_A1));
  u64 q;
  if (d == 0) {
    q = 0;
  } else if (n == INT64_MIN && d == -1) {
    q = 0x8000000000000000ull;
  } else {
    q = static_cast<u64>(n / d);
  }
  ctx->gpr[GPR_V0].d[0] = q;
  ctx->gpr[GPR_V0].d[1] = 0;
  // v1 repeats the upper half of the quotient: -7 / 2 gives -3, so v0 is 0xFFFFFFFFFFFFFFFD and v1
  // is 0xFFFFFFFF.
  ctx->gpr[GPR_V1].d[0] = d == 0 ? 0 : q >> 32;
  ctx->gpr[GPR_V1].d[1] = 0;
}

void __ieee754_rem_pio2f(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const float x = ctx->fpr[12];
  const float twoOverPi = 0.63661975f, halfPi = 1.5707964f;
  // n is the nearest whole number of quarter turns. For x = 3.0 the product is about 1.91, so n =
  // 2 and the remainder is 3.0 - 2 * 1.5707964, about -0.1416.
  const float n = std::nearbyint(x * twoOverPi);
  // fma rounds once, so the product loses no bits before the nearly equal values are subtracted.
  const float y0 = std::fma(-n, halfPi, x);
  const float y1 = 0.0f;
  const u32 at = arg32(ctx, GPR_A0);
  if (rdram) {
    // The remainder is two floats at a0 and a0 + 4. Each is stored only if its address maps; the
    // second is 0 here.
    if (guestPointer(rdram, at)) writeGuestSpan(rdram, at, &y0, 4);
    if (guestPointer(rdram, at + 4)) writeGuestSpan(rdram, at + 4, &y1, 4);
  }
  setReturn32(ctx, static_cast<s32>(n));
}

void __kernel_cosf(u8*, R5900Context* ctx, PS2Runtime*) { ctx->fpr[0] = std::cos(ctx->fpr[12] + ctx->fpr[13]); }
// The second float is a small correction to the angle, added only when a0 is non-zero; the cosine
// above always adds it.
void __kernel_sinf(u8*, R5900Context* ctx, PS2Runtime*) {
  ctx->fpr[0] = std::sin(ctx->fpr[12] + (arg32(ctx, GPR_A0) != 0 ? ctx->fpr[13] : 0.0f));
}
void atan(u8*, R5900Context* ctx, PS2Runtime*) { setDouble(ctx, std::atan(argDouble(ctx))); }
void cos(u8*, R5900Context* ctx, PS2Runtime*) { setDouble(ctx, std::cos(argDouble(ctx))); }
void sin(u8*, R5900Context* ctx, PS2Runtime*) { setDouble(ctx, std::sin(argDouble(ctx))); }
void floor(u8*, R5900Context* ctx, PS2Runtime*) { setDouble(ctx, std::floor(argDouble(ctx))); }
void fabs(u8*, R5900Context* ctx, PS2Runtime*) { setDouble(ctx, std::fabs(argDouble(ctx))); }

void srand(u8*, R5900Context* ctx, PS2Runtime*) {
  std::srand(arg32(ctx, GPR_A0));
  setReturn32(ctx, 0);
}
// The mask keeps results within 0 to 32767 whatever range the host's rand has. The sequence itself
// is the host library's.
void rand(u8*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, std::rand() & 0x7FFF); }

void fflush(u8*, R5900Context* ctx, PS2Runtime*) {
  const s32 handle = static_cast<s32>(arg32(ctx, GPR_A0));
  // Handle 0 flushes all output streams of the host process, not only those in the table.
  if (handle == 0) return setReturn32(ctx, std::fflush(nullptr));
  std::FILE* f = findLibcFile(handle);
  if (!f) {
    std::fprintf(stderr, "fflush error: Invalid file handle 0x%x\n", static_cast<u32>(handle));
    return setReturn32(ctx, -1);
  }
  setReturn32(ctx, std::fflush(f));
}

// Writes version, next handle and count, then for each stream the handle, path, mode and position,
// with a length before each text. loadLibcState must read the same order. The lock is held
// throughout, so the count matches the entries that follow.
void saveLibcState(std::vector<u8>& out) {
  LibcFileTable& t = libcFiles();
  std::lock_guard<std::mutex> g(t.lock);
  appendU32(out, 1);
  appendU32(out, t.nextHandle);
  appendU32(out, static_cast<u32>(t.files.size()));
  for (const auto& [handle, stream] : t.files) {
    appendU32(out, static_cast<u32>(handle));
    auto n = t.names.find(handle);
    const std::string path = n == t.names.end() ? std::string() : n->second.path;
    const std::string mode = n == t.names.end() ? std::string() : n->second.mode;
    appendU32(out, static_cast<u32>(path.size()));
    appendBytes(out, path.data(), path.size());
    appendU32(out, static_cast<u32>(mode.size()));
    appendBytes(out, mode.data(), mode.size());
    long pos = stream ? std::ftell(stream.get()) : 0;
    // ftell returns -1 on failure, which is stored as position 0.
    appendU64(out, static_cast<u64>(pos > 0 ? pos : 0));
  }
}

// Takes effect completely or not at all: every field is parsed first, the files are opened into
// local maps, and only then is the table replaced. On failure the table and the cursor stay as
// they were.
bool loadLibcState(const u8* data, u64 size, u64& cursor) {
  if (!blockStartValid(data, size, cursor)) return false;
  BlockReader r{data, size, cursor};
  u32 version, nextHandle, count;
  // The count is capped before it sizes the vector, so a damaged value cannot demand a huge
  // allocation. The version is tested first, as the later fields depend on it.
  if (!r.u32v(version) || version != 1 || !r.u32v(nextHandle) || !r.u32v(count) || count > 4096) return false;
  struct Entry {
    s32 handle;
    LibcName name;
    u64 position;
  };
  std::vector<Entry> entries(count);
  for (Entry& e : entries) {
    u32 handle, pathLength, modeLength;
    // Each length is limited before its bytes are read, and a position with the top bit set is
    // refused.
    if (!r.u32v(handle) || !r.u32v(pathLength) || pathLength > 4096 || !r.bytes(e.name.path, pathLength) ||
        !r.u32v(modeLength) || modeLength > 64 || !r.bytes(e.name.mode, modeLength) || !r.u64v(e.position) ||
        static_cast<s64>(e.position) < 0)
      return false;
    e.handle = static_cast<s32>(handle);
  }
  // A state is external input: it may only reopen files under our roots.
  const GuestPathRoots roots = currentGuestPathRoots();
  std::unordered_map<s32, HostStream> files;
  std::unordered_map<s32, LibcName> names;
  for (const Entry& e : entries) {
    // Normalising resolves ".." before the check; otherwise a path could begin with a root and
    // still lead out of it.
    if (e.name.path.empty() || !isInsideAnyRoot(roots, std::filesystem::path(e.name.path).lexically_normal()))
      return false;
    // Writing modes reopen with r+b, because the saved w would empty the file. If that fails, w+b
    // creates it.
    const bool writes = e.name.mode.find_first_of("wa+") != std::string::npos;
    HostStream f(std::fopen(e.name.path.c_str(), writes ? "r+b" : "rb"));
    if (!f && writes) f.reset(std::fopen(e.name.path.c_str(), "w+b"));
    if (!f) return false;  // the streams opened so far close with the maps
    // Streams open at position 0, so no seek is needed for it. The upper bound keeps the cast
    // valid where long has 32 bits.
    if (e.position >= 1 && e.position <= 0x7FFFFFFF && std::fseek(f.get(), static_cast<long>(e.position), SEEK_SET) != 0)
      return false;
    files[e.handle] = std::move(f);
    names[e.handle] = e.name;
  }
  LibcFileTable& t = libcFiles();
  {
    std::lock_guard<std::mutex> g(t.lock);
    // Assigning over the old map closes the streams it held.
    t.files = std::move(files);
    t.names = std::move(names);
    // A zero is raised to 1, which keeps handle 0 free for its meaning in fflush.
    t.nextHandle = nextHandle ? nextHandle : 1;
  }
  cursor = r.pos;
  return true;
}

size_t libcOpenStreamCount() {
  LibcFileTable& t = libcFiles();
  std::lock_guard<std::mutex> g(t.lock);
  return t.files.size();
}

}  // namespace ps2_stubs
