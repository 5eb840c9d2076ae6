// The SIF command state block: version 1, the DMA counter, the three maps
// (in key order, so a save is one byte string) and the buffers.
#include <algorithm>
#include <vector>

#include "savestate/state_bytes.h"
#include "sif/sif_command.h"
#include "sif/sif_layers.h"

namespace ps2_stubs {

namespace {

constexpr u32 kVersion = 1;
// Bounds each count before its loop runs: 4096 entries pass and 4097 are refused.
constexpr u32 kMaxEntries = 4096;

// Hash maps with equal contents may iterate in different orders, so the keys are sorted to give
// equal states equal bytes.
template <typename Map>
std::vector<typename Map::key_type> sortedKeys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void putRegisters(savestate::ByteWriter& w, const std::unordered_map<u32, u32>& map) {
  w.put<u32>(static_cast<u32>(map.size()));
  for (u32 key : sortedKeys(map)) {
    w.put<u32>(key);
    w.put<u32>(map.at(key));
  }
}

bool getRegisters(savestate::ByteReader& r, std::unordered_map<u32, u32>& map) {
  const u32 count = r.get<u32>();
  if (!r.ok() || count > kMaxEntries) return false;
  for (u32 i = 0; i < count && r.ok(); ++i) {
    // The key is read in its own statement to fix the byte order as key, then value. If a key
    // repeats, the later value wins.
    const u32 key = r.get<u32>();
    map[key] = r.get<u32>();
  }
  return r.ok();
}

// Everything of the block but its locks.
struct Staged {
  // The block is parsed into this copy first, so a refusal halfway through has touched nothing in
  // the live state.
  u32 dmaNextId = 1;
  std::unordered_map<u32, u32> registers, softwareRegisters;
  std::unordered_map<u32, SifCommandHandler> handlers;
  u32 commandBuffer = 0, systemCommandBuffer = 0;
  bool initialised = false;
};

bool parse(savestate::ByteReader& r, Staged& s) {
  // The reads below must mirror saveSifCommandState field by field, since nothing in the block
  // names them.
  if (r.get<u32>() != kVersion || !r.ok()) return false;
  s.dmaNextId = r.get<u32>();
  if (!getRegisters(r, s.registers) || !getRegisters(r, s.softwareRegisters)) return false;
  const u32 handlers = r.get<u32>();
  if (!r.ok() || handlers > kMaxEntries) return false;
  for (u32 i = 0; i < handlers && r.ok(); ++i) {
    const u32 id = r.get<u32>();
    const u32 handler = r.get<u32>();
    s.handlers[id] = {handler, r.get<u32>()};
  }
  s.commandBuffer = r.get<u32>();
  s.systemCommandBuffer = r.get<u32>();
  // A strict flag accepts only 0 or 1, so a byte of 2 fails the whole block.
  s.initialised = r.strictFlag();
  return r.ok();
}

}  // namespace

void saveSifCommandState(SifCommandState& state, std::vector<u8>& out) {
  savestate::ByteWriter w(out);
  w.put<u32>(kVersion);
  {
    // The counter has its own lock, released before the maps' lock is taken, so this function
    // never holds both.
    std::lock_guard lock(state.dmaLock);
    w.put<u32>(state.dmaNextId);
  }
  std::lock_guard lock(state.lock);
  putRegisters(w, state.registers);
  putRegisters(w, state.softwareRegisters);
  w.put<u32>(static_cast<u32>(state.handlers.size()));
  for (u32 id : sortedKeys(state.handlers)) {
    const SifCommandHandler& h = state.handlers.at(id);
    w.put<u32>(id);
    w.put<u32>(h.handler);
    w.put<u32>(h.argument);
  }
  w.put<u32>(state.commandBuffer);
  w.put<u32>(state.systemCommandBuffer);
  w.strictFlag(state.initialised);
}

bool loadSifCommandState(SifCommandState& state, const u8* data, size_t size, size_t& position) {
  savestate::ByteReader r(data, size, position);
  Staged s;
  if (!parse(r, s)) return false;
  {
    std::lock_guard lock(state.dmaLock);
    // A stored 0 becomes 1, so numbering doesn't restart from 0.
    state.dmaNextId = s.dmaNextId ? s.dmaNextId : 1;
  }
  std::lock_guard lock(state.lock);
  state.registers = std::move(s.registers);
  state.softwareRegisters = std::move(s.softwareRegisters);
  state.handlers = std::move(s.handlers);
  state.commandBuffer = s.commandBuffer;
  state.systemCommandBuffer = s.systemCommandBuffer;
  state.initialised = s.initialised;
  // The position moves only after success, to the first byte of whatever follows.
  position = r.position();
  return true;
}

}  // namespace ps2_stubs
