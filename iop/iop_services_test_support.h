// A fake host that also records memory-card operations (answering from a
// queue, else the op number) and RPC notices, and places little-endian words
// in EE memory.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "iop/emu/iop_test_support.h"

namespace halx::iop::test {

class ServiceHost : public FakeIopHost {
 public:
  struct Notice {
    uint32_t sid, function;
    EeSpan send, receive;
  };
  std::vector<MemoryCardOpRequest> cardOps;
  std::deque<int32_t> cardResults;
  std::vector<Notice> notices;

  int32_t memoryCardOp(const MemoryCardOpRequest& r) override {
    cardOps.push_back(r);
    if (cardResults.empty()) return r.op;
    const int32_t v = cardResults.front();
    cardResults.pop_front();
    return v;
  }
  void notifyRpc(uint32_t sid, uint32_t function, EeSpan send, EeSpan receive) override {
    notices.push_back({sid, function, send, receive});
  }
  void putWords(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      std::memcpy(ee.data() + address, &w, 4);
      address += 4;
    }
  }
  uint32_t word(uint32_t address) const {
    uint32_t w;
    std::memcpy(&w, ee.data() + address, 4);
    return w;
  }
};

}  // namespace halx::iop::test
