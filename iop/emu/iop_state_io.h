// Little-endian byte writer and bounds-checked reader for the IOP state
// blocks. Every read checks the bytes left first; a reader that failed once
// stays failed, so a parser can read a whole record and test ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace halx::iop {

// The most records of one kind a state block may hold. Every table that is
// saved refuses to grow past it, so any state this system writes loads again.
constexpr uint32_t kIopStateRecordLimit = 4096;

class StateWriter {
 public:
  explicit StateWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put(v); }
  void u32(uint32_t v) { put(v); }
  void u64(uint64_t v) { put(v); }
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void string(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }

 private:
  template <typename T>
  void put(T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(b, sizeof(T));
  }
  std::vector<uint8_t>& out_;
};

class StateReader {
 public:
  StateReader(const uint8_t* data, size_t size, size_t position)
      : data_(data), size_(size), pos_(position), ok_(data != nullptr && position <= size) {}
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  const uint8_t* here() const { return data_ + pos_; }
  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  bool bytes(void* out, size_t n) {
    if (!need(n)) return false;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }
  // A u32 length (at most maxLength) and that many bytes.
  bool string(std::string& out, uint32_t maxLength) {
    const uint32_t n = u32();
    if (!ok_ || n > maxLength || !need(n)) return ok_ = false;
    out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }
  // Reads a count and fails when it exceeds the limit.
  uint32_t count(uint32_t limit) {
    const uint32_t n = u32();
    if (n > limit) ok_ = false;
    return ok_ ? n : 0;
  }
  void fail() { ok_ = false; }

 private:
  bool need(size_t n) {
    if (!ok_ || size_ - pos_ < n) ok_ = false;
    return ok_;
  }
  uint64_t get(size_t n) {
    if (!need(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  bool ok_;
};

}  // namespace halx::iop
