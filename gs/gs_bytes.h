// Little-endian record writing and bounds-checked reading for the GS state
// chunks. Every read tests the remaining length first; a failed read leaves
// the reader failed and yields zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gs_bytes {

// Appends to a vector owned by the caller, which must outlive the writer.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  template <typename T>
  void put(T value) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    out_.insert(out_.end(), b, b + sizeof(T));
  }
  void flag(bool v) { put<std::uint8_t>(v ? 1 : 0); }
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  // The array reference accepts four-character literals; the terminating zero is not written.
  void tag(const char (&t)[5]) { bytes(t, 4); }

 private:
  std::vector<std::uint8_t>& out_;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, size_t size, size_t position) : data_(data), size_(size), pos_(position) {
    // Starting past the end fails at once, which also keeps size_ - pos_ from wrapping in need.
    if (!data_ || pos_ > size_) ok_ = false;
  }
  template <typename T>
  T get() {
    T v{};
    if (!need(sizeof(T))) return v;
    std::memcpy(&v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::uint8_t flag() { return get<std::uint8_t>() ? 1 : 0; }
  bool tag(const char (&t)[5]) {
    if (!need(4)) return false;
    // A mismatch marks the reader failed, so later reads yield zero and one ok() check can cover a
    // run of fields.
    if (std::memcmp(data_ + pos_, t, 4) != 0) ok_ = false;
    pos_ += 4;
    return ok_;
  }
  bool bytes(void* out, size_t n) {
    if (!need(n)) return false;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // Returns a pointer into the caller's data, not a copy, so it is valid only while that data
  // lives.
  const std::uint8_t* skip(size_t n) {
    if (!need(n)) return nullptr;
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }

 private:
  bool need(size_t n) {
    // Compares with what is left instead of testing pos_ + n, which could overflow for a huge n.
    // The invariant is pos_ <= size_ while ok_ holds.
    if (!ok_ || size_ - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const std::uint8_t* data_;
  size_t size_;
  size_t pos_;
  bool ok_ = true;
};

}  // namespace gs_bytes
