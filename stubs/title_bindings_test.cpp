// The title's address binding list: every body exists in a listed header
// under the ps2_stubs namespace and every address is bound once.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "stubs/libvu0.h"
#include "stubs/reporting_stubs.h"
#include "tools/ee_translate/sdk_bindings.h"

namespace {

std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(VELQUOR_TEST_SOURCE_DIR) + "/" + relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TitleSdkBindings, EveryBodyIsDeclaredAndAddressesAreUnique) {
  const ee_translate::SdkBindingList list = ee_translate::parseBindingList(readSource("stubs/title_sdk.bindings"));
  EXPECT_TRUE(list.bodies.empty());
  std::string headers;
  for (const std::string& h : list.headers) headers += readSource(h);
  ASSERT_FALSE(headers.empty());
  std::set<std::string> bodies;
  for (const auto& [address, body] : list.addresses) {
    ASSERT_EQ(body.rfind("ps2_stubs::", 0), 0u) << body;
    const std::string name = body.substr(11);
    const bool declared = headers.find("void " + name + "(") != std::string::npos ||
                          headers.find("X(" + name + ")") != std::string::npos;
    EXPECT_TRUE(declared) << name;
    bodies.insert(name);
  }
  // 32 C library, 2 formatted output, 6 file, 4 loading, 12 libdma, 14 libgraph,
  // 10 packet, 41 VU0, 2 IPU/print, 18 reporting, 19 memory-card, 7 disc, 8 disc-stream and 21 movie bodies.
  EXPECT_EQ(bodies.size(), 196u);
  EXPECT_EQ(list.addresses.size(), 206u);  // eight bodies sit at two addresses, one at three
  EXPECT_EQ(list.addresses.at(0x10DEE8), "ps2_stubs::sceDmaSend");
  EXPECT_EQ(list.addresses.at(0x1198D8), "ps2_stubs::printf");
  EXPECT_EQ(list.addresses.at(0x132778), "ps2_stubs::sprintf");
  EXPECT_EQ(list.addresses.at(0x12CCC0), "ps2_stubs::sceMcSync");
  EXPECT_EQ(list.addresses.at(0x12C0F8), "ps2_stubs::cdHleComplete");
  EXPECT_EQ(list.addresses.at(0x116088), "ps2_stubs::sceMpegGetPicture");
}

}  // namespace
