// Carried VIF stream state: a command cut by a buffer end, an open DIRECT
// and a GIF packet split between DIRECTs.
#include "savestate/state_bytes.h"
#include "vu/gif_tag.h"
#include "vu/vif/vif.h"

namespace halx::vu {

namespace {

constexpr u32 kMaxCommandBytes = 4 + 256 * 16;  // the largest UNPACK
constexpr u32 kMaxGifCarry = 16 + 65536 * 16;

using savestate::ByteReader;
using savestate::ByteWriter;

}  // namespace

void VifInterpreterBase::saveState(std::vector<u8>& out) const {
  ByteWriter w(out);
  w.put<u32>(1);
  w.blob(carry_);
  saveExtra(out);
}

bool VifInterpreterBase::loadState(const u8* data, size_t size, size_t& offset) {
  ByteReader rd(data, size, offset);
  std::vector<u8> carry;
  if (rd.get<u32>() != 1 || !rd.blob(carry, kMaxCommandBytes)) return false;
  size_t pos = rd.position();
  if (!loadExtra(data, size, pos)) return false;
  carry_ = std::move(carry);
  offset = pos;
  return true;
}

void Vif1Interpreter::saveExtra(std::vector<u8>& out) const {
  ByteWriter w(out);
  w.put<u32>(directImagePending);
  w.flag(directImageHl);
  w.put<u32>(directRemaining);
  w.flag(directHl);
  w.blob(partialQuad_);
  w.blob(gifCarry_);
  w.flag(gifCarryHl_);
}

bool Vif1Interpreter::loadExtra(const u8* data, size_t size, size_t& offset) {
  ByteReader rd(data, size, offset);
  const u32 imagePending = rd.get<u32>();
  const bool imageHl = rd.strictFlag();
  const u32 remaining = rd.get<u32>();
  const bool hl = rd.strictFlag();
  std::vector<u8> partial, gif;
  rd.blob(partial, 15);
  rd.blob(gif, kMaxGifCarry);
  const bool gifHl = rd.strictFlag();
  if (!rd.ok() || imagePending > 0x7FFF || remaining > 65536 || (remaining == 0 && !partial.empty()))
    return false;
  // A held packet is a tag with part of its data.
  if (!gif.empty() && (gif.size() < 16 || gif.size() >= 16 + u64(gifTagDataBytes(gif.data())))) return false;
  directImagePending = imagePending;
  directImageHl = imageHl;
  directRemaining = remaining;
  directHl = hl;
  partialQuad_ = std::move(partial);
  gifCarry_ = std::move(gif);
  gifCarryHl_ = gifHl;
  offset = rd.position();
  return true;
}

}  // namespace halx::vu
