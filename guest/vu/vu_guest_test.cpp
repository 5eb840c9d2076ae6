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

// The console's rules: VIF0 expands every format as VIF1 does (payload
// byte n of format f is 0x83 + 0x25 n + 0x11 f; V3's w is masked), V2
// repeats x and y into z and w, VIF registers read what the codes set, VPS
// is 1 while an UNPACK waits for its data, and the EFU's reciprocals of
// zero give 0x7FFFFFFF, its roots take the magnitude. EATAN(3) and
// EATAN(0xDEADBEEF) are one unit above the console's 0x3F9FE0BA and
// 0x3FC90FD9: the series is the console's, its rounding inside is not.
TEST(VuGuest, VifUnpacksRegistersAndEfuEdges) {
  const RunResult r = run("VELQUOR_TURBO=1 VELQUOR_HEADLESS=1 " + binDir() + "guest_vif_console 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "vif0 s-32 f2cda883.f2cda883.f2cda883.f2cda883\n"
            "vif0 s-16 ffffb994.ffffb994.ffffb994.ffffb994\n"
            "vif0 s-8 ffffffa5.ffffffa5.ffffffa5.ffffffa5\n"
            "vif0 v2-32 caa5805b.3611ecc7.caa5805b.3611ecc7\n"
            "vif0 v2-16 00004722.fffffdd8.00004722.fffffdd8\n"
            "vif0 v2-8 0000000e.ffffffe9.0000000e.ffffffe9\n"
            "vif0 v3-32 eeeeeeee.a27d5833.0ee9c49f.7a55300b\n"
            "vif0 v3-16 eeeeeeee.ffffd5b0.ffff8b66.0000411c\n"
            "vif0 v3-8 eeeeeeee.00000077.00000052.0000002d\n"
            "vif0 v4-32 7a55300b.e6c19c77.522d08e3.be99744f\n"
            "vif0 v4-16 0000633e.000019f4.ffffcfaa.ffff8560\n"
            "vif0 v4-8 ffffffe0.ffffffbb.ffffff96.00000071\n"
            "vif0 v4-5 00000080.00000048.000000e0.00000010\n"
            "vif1 v2-16 ffff8001.fffffffe.ffff8001.fffffffe\n"
            "vif0 row=11111111.22222222.33333333.44444444 col=55555555.66666666.77777777.88888888 "
            "mask=a5a5f00f mode=2 cycle=0204 code=01000204\n"
            "vif1 row=11111111.22222222.33333333.44444444 col=55555555.66666666.77777777.88888888 "
            "mask=a5a5f00f mode=2 cycle=0204 code=01000204\n"
            "vps waiting=1 num=4 code=62040000 then vps=0 num=0\n"
            "efu eatan(3)=3f9fe0bb eatan(deadbeef)=3fc90fda ercpr(0)=7fffffff ercpr(-0)=7fffffff ersqrt(0)=7fffffff "
            "ersqrt(-4)=3f000000 esqrt(-9)=40400000 erleng(0)=7fffffff ersadd(0)=7fffffff eatanxy(1,1)=3f490fdb "
            "eatan(1)=3f490fdb\n");
}

}  // namespace
