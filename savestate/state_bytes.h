// Little-endian record writing and bounds-checked reading for every state
// chunk. Values are stored in host order (the host is little-endian), with
// no padding.
//
// The reader tests the remaining length before every field; a failed read
// leaves it failed for good and yields zero, so a loader may read a whole
// record and test ok() once. Writer and reader share the field(), flag(),
// strictFlag() and bytes() spellings, so one template can list a record's
// fields for both directions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/int_types.h"

namespace savestate {

static_assert(std::endian::native == std::endian::little, "state chunks are written in host order");

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<u8>& out) : out_(out) {}

  template <typename T>
  void put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const size_t at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &value, sizeof(T));
  }
  template <typename T>
  void field(const T& value) {
    put<T>(value);
  }
  void flag(bool value) { put<u8>(value ? 1 : 0); }
  void strictFlag(bool value) { flag(value); }
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const u8*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void tag(const char (&t)[5]) { bytes(t, 4); }
  // A u32 length, then the bytes.
  void blob(const u8* data, size_t n) {
    put<u32>(u32(n));
    bytes(data, n);
  }
  void blob(const std::vector<u8>& b) { blob(b.data(), b.size()); }
  void text(std::string_view s) { blob(reinterpret_cast<const u8*>(s.data()), s.size()); }
  size_t size() const { return out_.size(); }

 private:
  std::vector<u8>& out_;
};

class ByteReader {
 public:
  ByteReader(const u8* data, size_t size, size_t position) : data_(data), size_(size), pos_(position) {
    if (!data_ || pos_ > size_) ok_ = false;
  }

  template <typename T>
  T get() {
    T v{};
    get(v);
    return v;
  }
  // v is untouched when the reader fails.
  template <typename T>
  bool get(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!need(sizeof(T))) return false;
    std::memcpy(&v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  template <typename T>
  bool field(T& v) {
    return get(v);
  }
  // Any non-zero byte reads as set.
  u8 flag() { return get<u8>() ? 1 : 0; }
  bool flag(bool& v) {
    u8 b = 0;
    if (!get(b)) return false;
    v = b != 0;
    return true;
  }
  // A byte other than 0 or 1 fails the reader.
  bool strictFlag() {
    const u8 b = get<u8>();
    if (b > 1) ok_ = false;
    return b == 1;
  }
  bool strictFlag(bool& v) {
    v = strictFlag();
    return ok_;
  }
  bool bytes(void* out, size_t n) {
    if (!need(n)) return false;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool tag(const char (&t)[5]) {
    if (!need(4)) return false;
    if (std::memcmp(data_ + pos_, t, 4) != 0) ok_ = false;
    pos_ += 4;
    return ok_;
  }
  // The next n bytes in place; null (and failed) when fewer are left.
  const u8* skip(size_t n) {
    if (!need(n)) return nullptr;
    const u8* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  // A u32 length of at most `limit`, then the bytes; out is untouched on failure.
  bool blob(std::vector<u8>& out, u64 limit) {
    u32 n = 0;
    const u8* p = lengthPrefixed(limit, n);
    if (!p) return false;
    out.assign(p, p + n);
    return true;
  }
  bool text(std::string& out, u64 limit) {
    u32 n = 0;
    const u8* p = lengthPrefixed(limit, n);
    if (!p) return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool fail() { return ok_ = false; }
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  const u8* data() const { return data_; }

 private:
  bool need(size_t n) {
    if (!ok_ || size_ - pos_ < n) return ok_ = false;
    return true;
  }
  const u8* lengthPrefixed(u64 limit, u32& n) {
    n = get<u32>();
    if (!ok_ || n > limit) {
      ok_ = false;
      return nullptr;
    }
    return skip(n);
  }

  const u8* data_;
  size_t size_;
  size_t pos_;
  bool ok_ = true;
};

}  // namespace savestate
