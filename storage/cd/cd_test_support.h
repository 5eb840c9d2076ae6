// A scratch folder with an empty CD root and a module state on it; a fake
// RDRAM; a stream host whose VBlanks the test advances and whose parked
// reader comes back as an exception; a movie port that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "storage/cd/cd_stream.h"
#include "storage/test_support.h"

namespace storage::testing {

constexpr uint32_t kRdram = 0x2000000;

struct CdRootTest : ::testing::Test {
  ScratchDir dir;
  fs::path root = dir.path / "disc";
  CdModuleState cd;
  void SetUp() override {
    fs::create_directories(root);
    cd.paths.cdRoot = root;
  }
};

// RDRAM only; ranges must lie whole inside it.
struct FakeRdram : GuestMemoryView {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRdram, 0xEE);
  uint8_t* span(uint32_t addr, uint32_t size) override {
    return uint64_t{addr} + size <= kRdram ? bytes.data() + addr : nullptr;
  }
  void put(uint32_t addr, const std::string& s) { std::memcpy(&bytes[addr], s.c_str(), s.size() + 1); }
  uint32_t word(uint32_t addr) const {
    uint32_t v;
    std::memcpy(&v, &bytes[addr], 4);
    return v;
  }
  bool all(uint32_t addr, uint32_t n, uint8_t v) const {
    return std::all_of(bytes.begin() + addr, bytes.begin() + addr + n, [v](uint8_t b) { return b == v; });
  }
  std::string text(uint32_t addr, size_t n) const { return {reinterpret_cast<const char*>(&bytes[addr]), n}; }
};

// Every call in order, and the bytes fed.
struct RecordingMoviePort : MovieStreamPort {
  std::vector<std::string> calls;
  std::string fed;
  bool refuse = false;  // answers 0 as an ended stream would
  uint64_t acceptAtMost = ~uint64_t{0};
  void mpegOnStreamStart() override { calls.push_back("start"); }
  uint64_t mpegFeedStreamData(const uint8_t* bytes, uint64_t length) override {
    const uint64_t taken = refuse ? 0 : std::min(length, acceptAtMost);
    calls.push_back("feed " + std::to_string(length) + " " + std::to_string(taken));
    fed.append(reinterpret_cast<const char*>(bytes), taken);
    return taken;
  }
  void mpegOnStreamRead(uint32_t bytes, bool ended) override {
    calls.push_back("read " + std::to_string(bytes) + (ended ? " ended" : ""));
  }
  void mpegOnStreamEnd() override { calls.push_back("end"); }
};

// The parked reader, thrown out of parkReader.
struct ParkedReader {
  uint64_t deadline;
  CdStreamRequest request;
};

struct FakeStreamHost : CdStreamHost {
  bool clock = true;
  uint64_t vblanks = 100;
  RecordingMoviePort port;
  bool hasClock() const override { return clock; }
  uint64_t vblankCount() const override { return vblanks; }
  [[noreturn]] void parkReader(uint64_t deadline, const CdStreamRequest& request) override {
    throw ParkedReader{deadline, request};
  }
  MovieStreamPort& movies() override { return port; }
};

}  // namespace storage::testing
