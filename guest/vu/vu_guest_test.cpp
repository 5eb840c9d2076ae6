// Guest programs that drive the vector units, against their known results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "guest/guest_run.h"

namespace {

using velquor_guest_test::binDir;
using velquor_guest_test::run;
using velquor_guest_test::RunResult;

TEST(VuGuest, Vu0RoutineStartedByVcallms) {
  const RunResult r = run(binDir() + "guest_vu_vcallms");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "sum 41300000 41b00000 42040000 42300000\n"        // 11 22 33 44
            "product 41200000 42200000 42b40000 43200000\n");  // 10 40 90 160
}

// Whole frames must not depend on which executor ran the microprogram: the
// same program with translated VU code and with the interpreter forced
// leaves byte-identical dumps of its final picture, which holds every
// frame's triangles (nothing is cleared) and stays still while it is dumped.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VuGuest, Vu1TransformPictureEqualUnderJitAndInterpreter) {
  const std::string base = ::testing::TempDir() + "vu1_transform_" + std::to_string(::getpid());
  std::string picture[2];
  for (int forced = 0; forced < 2; ++forced) {
    const std::string dir = base + (forced ? "/interp" : "/jit");
    std::filesystem::create_directories(dir);
    const RunResult r = run("env -u VELQUOR_TURBO VELQUOR_HEADLESS=1 VELQUOR_SCREENSHOT_DIR=" + dir +
                            " VELQUOR_SCREENSHOT_VSYNC_EVERY=150 " + binDir() + "guest_vu1_transform" +
                            (forced ? " --vu-interpreter" : "") + " 2>&1");
    EXPECT_EQ(r.code, 0) << forced;
    EXPECT_NE(r.out.find("vu1 transform: 120 frames\n"), std::string::npos) << r.out;
    // The fan covers about a third of the screen: the microprogram drew.
    const size_t at = r.out.find("nonBlack=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(std::atoi(r.out.c_str() + at + 9), 25) << r.out;
    picture[forced] = fileBytes(dir + "/frame_000150.png");
  }
  ASSERT_FALSE(picture[0].empty());
  EXPECT_TRUE(picture[0] == picture[1]);
  std::filesystem::remove_all(base);
}

}  // namespace
