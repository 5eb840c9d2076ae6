/*
 * Answers the save-state calls with fixed-form blocks: the SIF and libsd blocks are a bare version
 * number, and the movie and sound calls do nothing. The IOP block carries real state when the
 * runtime has an spu2StandIn. Each loader reads through its own position and moves the caller's
 * offset only on success, so the blocks can be read one after another from a shared offset.
 */
#include "runtime/state/pending_owners.h"

#include "runtime/ps2_runtime.h"
#include "runtime/spu2_source.h"
#include "savestate/state_bytes.h"

namespace machine_state {
namespace {

constexpr u32 kPlaceholderVersion = 1;
constexpr u32 kIopChunkVersion = 1;

void savePlaceholder(std::vector<u8>& out) { savestate::ByteWriter(out).put<u32>(kPlaceholderVersion); }

// Reads one u32 and accepts just the version that savePlaceholder writes. A short read fails
// through ok().
bool loadPlaceholder(const u8* data, size_t size, size_t& offset) {
  savestate::ByteReader in(data, size, offset);
  if (in.get<u32>() != kPlaceholderVersion || !in.ok()) return false;
  offset = in.position();
  return true;
}

}  // namespace

bool isMoviePlaybackActive(PS2Runtime&) { return false; }
void resetMpegState(PS2Runtime&) {}
void stopSoundPlayer(PS2Runtime&) {}

void saveIopChunk(PS2Runtime& rt, std::vector<u8>& out) {
  savestate::ByteWriter o(out);
  o.put<u32>(kIopChunkVersion);
  // Records whether SPU2 state follows. Without it the block ends here, after the version and the
  // flag.
  o.flag(rt.spu2StandIn != nullptr);
  if (!rt.spu2StandIn) return;
  o.put<u64>(rt.spu2StandIn->eeCycleRemainder());
  rt.spu2StandIn->spu2().saveState(out);
}

bool loadIopChunk(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  savestate::ByteReader in(data, size, offset);
  const u32 version = in.get<u32>();
  const bool hasSpu2 = in.strictFlag();
  if (!in.ok() || version != kIopChunkVersion || hasSpu2 != (rt.spu2StandIn != nullptr)) return false;
  if (hasSpu2) {
    const u64 remainder = in.get<u64>();
    size_t at = in.position();
    // A remainder of 8 or more is refused before loadState runs, so 7 is the largest that loads.
    // It is set once the SPU2 has accepted its own state.
    if (!in.ok() || remainder >= 8 || !rt.spu2StandIn->spu2().loadState(data, size, at)) return false;
    rt.spu2StandIn->setEeCycleRemainder(remainder);
    offset = at;
    return true;
  }
  offset = in.position();
  return true;
}

void saveSifRpcState(std::vector<u8>& out) { savePlaceholder(out); }
bool loadSifRpcState(const u8* data, size_t size, size_t& offset) { return loadPlaceholder(data, size, offset); }
void saveSifCommandState(std::vector<u8>& out) { savePlaceholder(out); }
bool loadSifCommandState(const u8* data, size_t size, size_t& offset) {
  return loadPlaceholder(data, size, offset);
}
void saveLibsdState(std::vector<u8>& out) { savePlaceholder(out); }
bool loadLibsdState(const u8* data, size_t size, size_t& offset) { return loadPlaceholder(data, size, offset); }

}  // namespace machine_state
