// Carried VIF stream state: a command cut by a buffer end, an open DIRECT
// and a GIF packet split between DIRECTs.
#include "vu/gif_tag.h"
#include "vu/vif/vif.h"

namespace velquor::vu {

namespace {

constexpr u32 kMaxCommandBytes = 4 + 256 * 16;  // the largest UNPACK
constexpr u32 kMaxGifCarry = 16 + 65536 * 16;

void put32(std::vector<u8>& out, u32 v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<u8>(v >> (8 * k)));
}
void putBytes(std::vector<u8>& out, const std::vector<u8>& bytes) {
  put32(out, static_cast<u32>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

struct Reader {
  const u8* data;
  size_t size;
  size_t pos;
  bool ok = true;
  u32 get32() {
    if (!ok || size - pos < 4) {
      ok = false;
      return 0;
    }
    u32 v = readLe32(data + pos);
    pos += 4;
    return v;
  }
  bool getBool() {
    if (!ok || size - pos < 1 || data[pos] > 1) {
      ok = false;
      return false;
    }
    return data[pos++] == 1;
  }
  std::vector<u8> getBytes(u32 limit) {
    u32 n = get32();
    if (!ok || n > limit || size - pos < n) {
      ok = false;
      return {};
    }
    std::vector<u8> v(data + pos, data + pos + n);
    pos += n;
    return v;
  }
};

}  // namespace

void VifInterpreterBase::saveState(std::vector<u8>& out) const {
  put32(out, 1);
  putBytes(out, carry_);
  saveExtra(out);
}

bool VifInterpreterBase::loadState(const u8* data, size_t size, size_t& offset) {
  if ((!data && size) || offset > size) return false;
  Reader rd{data, size, offset};
  if (rd.get32() != 1) return false;
  std::vector<u8> carry = rd.getBytes(kMaxCommandBytes);
  if (!rd.ok) return false;
  size_t pos = rd.pos;
  if (!loadExtra(data, size, pos)) return false;
  carry_ = std::move(carry);
  offset = pos;
  return true;
}

void Vif1Interpreter::saveExtra(std::vector<u8>& out) const {
  put32(out, directImagePending);
  out.push_back(directImageHl ? 1 : 0);
  put32(out, directRemaining);
  out.push_back(directHl ? 1 : 0);
  putBytes(out, partialQuad_);
  putBytes(out, gifCarry_);
  out.push_back(gifCarryHl_ ? 1 : 0);
}

bool Vif1Interpreter::loadExtra(const u8* data, size_t size, size_t& offset) {
  Reader rd{data, size, offset};
  u32 imagePending = rd.get32();
  bool imageHl = rd.getBool();
  u32 remaining = rd.get32();
  bool hl = rd.getBool();
  std::vector<u8> partial = rd.getBytes(15);
  std::vector<u8> gif = rd.getBytes(kMaxGifCarry);
  bool gifHl = rd.getBool();
  if (!rd.ok || imagePending > 0x7FFF || remaining > 65536 || (remaining == 0 && !partial.empty()))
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
  offset = rd.pos;
  return true;
}

}  // namespace velquor::vu
