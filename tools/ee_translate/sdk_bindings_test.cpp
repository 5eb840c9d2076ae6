/*
 * Checks parseBindingList on a small well-formed text that binds one body both by address and by
 * name, and on single lines it must refuse.
 */
#include "tools/ee_translate/sdk_bindings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ee_translate {
namespace {

TEST(SdkBindingList, ParsesAddressesNamesAndHeaders) {
  SdkBindingList l = parseBindingList(
      "# title bindings\n"
      "include stubs/guest_printf.h\n"
      "ps2_stubs::printf 0x1198D8\n"
      "ps2_stubs::sprintf 0x132778 sprintf   # by address and by name\n"
      "\n");
  EXPECT_EQ(l.headers, std::vector<std::string>{"stubs/guest_printf.h"});
  EXPECT_EQ(l.addresses.at(0x1198D8), "ps2_stubs::printf");
  EXPECT_EQ(l.addresses.at(0x132778), "ps2_stubs::sprintf");
  EXPECT_EQ(l.bodies.at("sprintf"), "ps2_stubs::sprintf");
}

TEST(SdkBindingList, RejectsMalformedLines) {
  // In order: no target, an address not divisible by 4, trailing letters, a missing header, and a
  // value one past 32 bits.
  for (const char* bad : {"ps2_stubs::x\n", "ps2_stubs::x 0x1002\n", "ps2_stubs::x 0x12zz\n", "include\n",
                          "ps2_stubs::x 0x100000000\n"})
    EXPECT_THROW(parseBindingList(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace ee_translate
