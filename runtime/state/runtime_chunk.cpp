/*
 * Moves the runtime's own tables between the live machine and the RT00 chunk by way of a
 * RuntimeTables copy. Saving gathers and then encodes; loading parses and then applies, so a chunk
 * is checked in full before the machine changes. Encoder and parser must handle the same fields in
 * the same order, since the chunk holds no field names. Gathering and applying take the override,
 * heap and aligned-region mutexes one after another, not nested. The kernel's exit handlers are
 * reached without a lock, so both belong on the game thread.
 */
#include "runtime/state/runtime_chunk.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "runtime/dispatch/guest_function_table.h"
#include "runtime/ps2_runtime.h"
#include "savestate/state_bytes.h"

namespace machine_state {
namespace {

using savestate::ByteReader;
using savestate::ByteWriter;

// The context is saved as raw bytes, so changing its size must stop the build and not silently
// change the chunk's layout.
static_assert(sizeof(R5900Context) == kContextSize);

// Upper limits for counts and lengths read from a chunk, tested before a table is sized or filled.
constexpr u32 kMaxExitThreads = 4096;
constexpr u32 kMaxExitHandlers = 4096;
constexpr u32 kMaxOverrides = 4096;
constexpr u32 kMaxMirrors = 4096;
constexpr u32 kMaxHeapBlocks = 65536;
constexpr u32 kMaxOverlayName = 256;
constexpr u32 kMaxModules = 1024;
constexpr u32 kMaxModuleName = 1024;
constexpr u64 kRdramSize = GuestHeap::kRdramEnd;

// Returns false so that a parser can set the text and fail in one statement. A null error is
// allowed.
bool failWith(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Reads a thread count, then for each thread its id and a counted list of handler and argument
// pairs.
bool parseExitHandlers(ByteReader& in, RuntimeTables& out, std::string* error) {
  const u32 threads = in.get<u32>();
  if (!in.ok() || threads > kMaxExitThreads) return failWith(error, "corrupt RT00 exit handlers in save state");
  for (u32 i = 0; i < threads; ++i) {
    const s32 id = in.get<s32>();
    const u32 count = in.get<u32>();
    if (!in.ok() || count > kMaxExitHandlers) return failWith(error, "corrupt RT00 exit handler vector");
    // At most 4096 entries here. The reads that fill the list are checked together after the loop.
    std::vector<EeExitHandler> list(count);
    for (EeExitHandler& h : list) {
      h.handler = in.get<u32>();
      h.arg = in.get<u32>();
    }
    if (!in.ok()) return failWith(error, "corrupt RT00 exit handler entry");
    // If an id comes twice, the later list replaces the earlier one.
    out.exitHandlers[id] = std::move(list);
  }
  return true;
}

// Overrides are number and handler pairs, and mirrors are RDRAM offsets. Both stay in file order
// here, since the sorting is done when they are gathered.
bool parseSyscallTables(ByteReader& in, RuntimeTables& out, std::string* error) {
  const u32 overrides = in.get<u32>();
  if (!in.ok() || overrides > kMaxOverrides) return failWith(error, "corrupt RT00 syscall overrides");
  for (u32 i = 0; i < overrides; ++i) {
    const s32 number = in.get<s32>();
    const u32 handler = in.get<u32>();
    if (!in.ok()) return failWith(error, "corrupt RT00 syscall override entry");
    out.syscallOverrides.emplace_back(number, handler);
  }
  const u32 mirrors = in.get<u32>();
  if (!in.ok() || mirrors > kMaxMirrors) return failWith(error, "corrupt RT00 syscall mirrors");
  for (u32 i = 0; i < mirrors; ++i) {
    const u32 offset = in.get<u32>();
    // The restore writes kernel mirror words there: aligned words inside RDRAM only.
    if (!in.ok() || (offset & 3) != 0 || u64(offset) + 4 > kRdramSize)
      return failWith(error, "corrupt RT00 syscall mirror address");
    out.mirrorOffsets.push_back(offset);
  }
  return true;
}

// Accepts a heap whose start is not above its end, whose bounds lie within RDRAM and whose blocks
// rise in address without overlapping.
bool parseHeap(ByteReader& in, RuntimeTables& out, std::string* error) {
  out.heapStart = in.get<u32>();
  out.heapHighWater = in.get<u32>();
  out.heapEnd = in.get<u32>();
  out.heapConfiguredBase = in.get<u32>();
  out.heapReady = in.strictFlag();
  const u32 blocks = in.get<u32>();
  if (!in.ok() || blocks > kMaxHeapBlocks || out.heapStart > out.heapEnd || out.heapEnd > kRdramSize ||
      out.heapHighWater > kRdramSize || out.heapConfiguredBase > kRdramSize)
    return failWith(error, "corrupt RT00 guest heap header");
  u64 previousEnd = 0;
  out.heapBlocks.resize(blocks);
  for (GuestHeapBlock& b : out.heapBlocks) {
    b.address = in.get<u32>();
    b.size = in.get<u32>();
    // The chunk's flag means "in use", the reverse of the field: a true flag gives free = 0.
    b.free = in.strictFlag() ? 0 : 1;
    // Added in 64 bits, because address 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and pass the range check.
    const u64 end = u64(b.address) + b.size;
    if (!in.ok() || b.address < previousEnd || end > kRdramSize)
      return failWith(error, "corrupt RT00 guest heap block");
    // Blocks may touch: after one at 0x1000 of size 0x40, the next may start at 0x1040 but not at
    // 0x103C.
    previousEnd = end;
  }
  return true;
}

bool parseOverlayAndModules(ByteReader& in, RuntimeTables& out, std::string* error) {
  out.alignedFloor = in.get<u32>();
  out.alignedTop = in.get<u32>();
  // The result is not tested here: a failed read shows in the ok() check below, together with the
  // module count.
  in.text(out.overlayName, kMaxOverlayName);
  const u32 modules = in.get<u32>();
  if (!in.ok() || modules > kMaxModules || out.alignedFloor > out.alignedTop || out.alignedTop > kRdramSize)
    return failWith(error, "corrupt RT00 overlay/module table");
  out.modules.resize(modules);
  for (LoadedImage& m : out.modules) {
    in.text(m.name, kMaxModuleName);
    m.base = in.get<u32>();
    m.size = in.get<u64>();
    m.loaded = in.strictFlag() ? 1 : 0;
    if (!in.ok()) return failWith(error, "corrupt RT00 module entry");
  }
  return true;
}

}  // namespace

// Each group is copied under its own lock, so it is consistent in itself. Another thread could
// still change a later group between two locks.
RuntimeTables gatherRuntimeTables(PS2Runtime& rt) {
  RuntimeTables t;
  EeScheduler* k = rt.kernel();
  // The boot context mirrors thread 1's, and loading the scheduler chunk
  // syncs it again: take it synced so a restored machine saves the same.
  if (k) k->syncMainContext();
  std::memcpy(t.context.data(), &rt.bootContext(), kContextSize);
  // Exit handlers live in the kernel, which only the game thread touches.
  if (k) t.exitHandlers = k->exitHandlerTable();
  {
    std::lock_guard<std::mutex> lock(rt.syscallOverrides().mutex);
    t.syscallOverrides.assign(rt.syscallOverrides().handlers.begin(), rt.syscallOverrides().handlers.end());
    t.mirrorOffsets.assign(rt.syscallOverrides().mirrorOffsets.begin(), rt.syscallOverrides().mirrorOffsets.end());
  }
  // Sorted so that equal tables encode to equal bytes, whatever order the containers walk their
  // entries in.
  std::sort(t.syscallOverrides.begin(), t.syscallOverrides.end());
  std::sort(t.mirrorOffsets.begin(), t.mirrorOffsets.end());
  {
    std::lock_guard<std::mutex> lock(rt.heap().heapMutex);
    t.heapStart = rt.heap().heapStart;
    t.heapHighWater = rt.heap().heapHighWater;
    t.heapEnd = rt.heap().heapEnd;
    t.heapConfiguredBase = rt.heap().heapConfiguredBase;
    t.heapReady = rt.heap().heapReady != 0;
    t.heapBlocks = rt.heap().heapBlocks;
  }
  {
    std::lock_guard<std::mutex> lock(rt.heap().alignedRegionMutex);
    t.alignedFloor = rt.heap().alignedRegionFloor;
    // The cursor is what the chunk calls the aligned top. applyRuntimeTables puts it back into the
    // same field.
    t.alignedTop = rt.heap().alignedRegionCursor;
  }
  t.overlayName = rt.activeOverlayName();
  t.modules = rt.loadedImages();
  return t;
}

// Appends to out without clearing it. Every variable-length table is preceded by its u32 count,
// which is how the parser knows where it ends.
void encodeRuntimeChunk(const RuntimeTables& t, std::vector<u8>& out) {
  ByteWriter o(out);
  o.put<u32>(kRuntimeChunkVersion);
  o.put<u32>(kContextSize);
  o.bytes(t.context.data(), kContextSize);
  o.put<u32>(u32(t.exitHandlers.size()));
  for (const auto& [id, list] : t.exitHandlers) {
    o.put<s32>(id);
    o.put<u32>(u32(list.size()));
    for (const EeExitHandler& h : list) {
      o.put<u32>(h.handler);
      o.put<u32>(h.arg);
    }
  }
  o.put<u32>(u32(t.syscallOverrides.size()));
  for (const auto& [number, handler] : t.syscallOverrides) {
    o.put<s32>(number);
    o.put<u32>(handler);
  }
  o.put<u32>(u32(t.mirrorOffsets.size()));
  for (u32 offset : t.mirrorOffsets) o.put<u32>(offset);
  o.put<u32>(t.heapStart);
  o.put<u32>(t.heapHighWater);
  o.put<u32>(t.heapEnd);
  o.put<u32>(t.heapConfiguredBase);
  o.flag(t.heapReady);
  o.put<u32>(u32(t.heapBlocks.size()));
  for (const GuestHeapBlock& b : t.heapBlocks) {
    o.put<u32>(b.address);
    o.put<u32>(b.size);
    // Written as "in use", which parseHeap turns back. Both sides must change together.
    o.flag(b.free == 0);
  }
  o.put<u32>(t.alignedFloor);
  o.put<u32>(t.alignedTop);
  o.text(t.overlayName);
  o.put<u32>(u32(t.modules.size()));
  for (const LoadedImage& m : t.modules) {
    o.text(m.name);
    o.put<u32>(m.base);
    o.put<u64>(m.size);
    o.flag(m.loaded != 0);
  }
}

// Checks the version and the context size before reading the context, then runs the section
// parsers in the order the encoder wrote them. The first failure supplies the error text.
bool parseRuntimeChunk(const u8* data, size_t size, RuntimeTables& out, std::string* error) {
  ByteReader in(data, size, 0);
  RuntimeTables t;
  const u32 version = in.get<u32>();
  const u32 contextSize = in.get<u32>();
  if (!in.ok() || version != kRuntimeChunkVersion || contextSize != kContextSize ||
      !in.bytes(t.context.data(), kContextSize))
    return failWith(error, "corrupt RT00 header in save state");
  if (!parseExitHandlers(in, t, error) || !parseSyscallTables(in, t, error) || !parseHeap(in, t, error) ||
      !parseOverlayAndModules(in, t, error))
    return false;
  // Filled in a local until now, so a failed parse leaves the caller's tables alone.
  out = std::move(t);
  return true;
}

// Expects tables that parseRuntimeChunk accepted or that were gathered from a machine, as it
// checks no ranges itself.
void applyRuntimeTables(PS2Runtime& rt, const RuntimeTables& t) {
  std::memcpy(&rt.bootContext(), t.context.data(), kContextSize);
  if (EeScheduler* k = rt.kernel()) k->replaceExitHandlers(t.exitHandlers);
  {
    std::lock_guard<std::mutex> lock(rt.syscallOverrides().mutex);
    // Taken before the clear, so the shared counter moves by the difference and is not
    // overwritten. Going from 5 overrides to 3 adds 3 - 5 = 0xFFFFFFFE, which lowers it by 2.
    const u32 before = u32(rt.syscallOverrides().handlers.size());
    rt.syscallOverrides().handlers.clear();
    // A number listed twice ends up with its last handler. The counter below uses the resulting
    // map's size, so duplicates do not inflate it.
    for (const auto& [number, handler] : t.syscallOverrides) rt.syscallOverrides().handlers[number] = handler;
    rt.syscallOverrides().mirrorOffsets = {t.mirrorOffsets.begin(), t.mirrorOffsets.end()};
    // Wraps correctly for a shrinking table too.
    syscallOverrideCount.fetch_add(u32(rt.syscallOverrides().handlers.size()) - before, std::memory_order_acq_rel);
  }
  {
    std::lock_guard<std::mutex> lock(rt.heap().heapMutex);
    rt.heap().heapStart = t.heapStart;
    rt.heap().heapHighWater = t.heapHighWater;
    rt.heap().heapEnd = t.heapEnd;
    rt.heap().heapConfiguredBase = t.heapConfiguredBase;
    rt.heap().heapReady = t.heapReady ? 1 : 0;
    rt.heap().heapBlocks = t.heapBlocks;
  }
  {
    std::lock_guard<std::mutex> lock(rt.heap().alignedRegionMutex);
    rt.heap().alignedRegionFloor = t.alignedFloor;
    rt.heap().alignedRegionCursor = t.alignedTop;
  }
  rt.loadedImages() = t.modules;
  // An empty name means that no overlay was active. A name that cannot be activated ends the same
  // way, so the overlay from before the load does not stay active.
  if (t.overlayName.empty() || !rt.activateOverlay(t.overlayName)) {
    rt.overlay().active = nullptr;
    // Reset before the aspect is pushed, so the push comes after the overlay's permission is gone.
    rt.overlay().widescreenAllowed = 0;
    rt.pushDisplayAspect();
  }
  // Comes last, once the overrides, modules and overlay are all in place.
  bumpTableGeneration();
}

}  // namespace machine_state
