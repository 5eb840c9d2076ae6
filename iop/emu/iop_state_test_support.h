// Shared checks for the staged state blocks of the IOP's parts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace halx::iop::test {

// Parses `block` into `into`, commits it and checks that it saves back the
// same bytes; every shorter prefix must be refused.
template <typename Object>
void expectBlockRoundTrip(const std::vector<uint8_t>& block, Object& into) {
  auto staged = std::make_unique<typename Object::Staged>();
  for (size_t cut = 0; cut < block.size(); ++cut) {
    size_t cursor = 0;
    EXPECT_FALSE(into.parseState(block.data(), cut, cursor, *staged)) << cut;
  }
  size_t cursor = 0;
  ASSERT_TRUE(into.parseState(block.data(), block.size(), cursor, *staged));
  EXPECT_EQ(cursor, block.size());
  into.commitState(std::move(*staged));
  std::vector<uint8_t> again;
  into.saveState(again);
  EXPECT_EQ(again, block);
}

}  // namespace halx::iop::test
