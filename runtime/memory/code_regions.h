// Ranges of executable guest code with one modified bit per word, so that
// stores into translated code can be noticed.
#pragma once

#include <vector>

#include "platform/int_types.h"
#include "savestate/state_bytes.h"

struct CodeRegion {
  u32 start = 0;  // inclusive
  u32 end = 0;    // exclusive
  std::vector<bool> modifiedBits;
};

class CodeRegions {
 public:
  // Ignores (with a message) an empty or inverted range, one above 32 MiB
  // and a range already registered.
  void add(u32 start, u32 end);
  void markWritten(u32 addr, u32 len);
  bool contains(u32 addr) const;
  bool empty() const { return regions_.empty(); }
  void clear() { regions_.clear(); }
  const std::vector<CodeRegion>& regions() const { return regions_; }

  // The regions' part of the memory's state body: count, then per region
  // start, end, bit count and the bits packed LSB first.
  void save(savestate::ByteWriter& out) const;
  bool load(savestate::ByteReader& in);

 private:
  std::vector<CodeRegion> regions_;
};
