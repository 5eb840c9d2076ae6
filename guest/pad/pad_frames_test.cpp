// A translated guest program reads port 0 through libpad once per VBlank
// under the whole runtime, paced; the scripted input shows in its frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "guest/guest_run.h"

namespace {

// Runs the pad program with idle or scripted input and compares its printed frames with fixed
// texts. The program prints a frame only when it differs from the last one shown, so the number of
// frames is one plus the number of changes. run() splits the output for the frame tests and
// bytes() builds the expected text; the last test reads the dynamic loader's trace instead.
struct FrameLine {
  int vblank;
  std::string bytes;  // the 32 bytes in upper-case hex, blank-separated
};

struct PadRun {
  int code = -1;
  std::vector<std::string> head;  // lines before the first frame
  std::vector<FrameLine> frames;
};

PadRun run(const std::string& env, const std::string& args = "") {
  const auto r = velquor_guest_test::run(env + " VELQUOR_HEADLESS=1 VELQUOR_TURBO=0 " +
                                         velquor_guest_test::binDir() + "guest_pad_frames -- " + args +
                                         " 2>/dev/null");
  PadRun out;
  out.code = r.code;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("vblank ", 0) == 0) {
      const size_t colon = line.find(':');
      // In "vblank 30: 00 73" the number starts at offset 7 and atoi stops at the colon; colon + 2
      // also skips the blank, so the text starts at "00".
      out.frames.push_back({std::atoi(line.c_str() + 7), line.substr(colon + 2)});
    } else {
      // A "read failed at vblank" line lands here too, as it starts with another word.
      out.head.push_back(line);
    }
  }
  return out;
}

std::string bytes(const std::string& first, int zeroBytes) {
  std::string s = first;
  for (int k = 0; k < zeroBytes; ++k) s += " 00";
  return s;
}

// The state reads 5 once right after the main mode command and 6 on the next query.
const std::vector<std::string> kHead = {"states 6 5 6", "read at 0x1fffff0: 0, untouched 1",
                                        "read at 0x70003ff0: 0, untouched 1"};

TEST(GuestPadFrames, IdleFrameStatesAndRefusedBuffers) {
  const PadRun r = run("");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.head, kHead);
  // The guest fills its comparison copy with 0xEE, so the first frame is printed even when idle.
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].bytes, bytes("00 73 FF FF 80 80 80 80", 24));
}

TEST(GuestPadFrames, ScriptedInputHoldsFromItsFirstToItsLastVBlank) {
  for (const bool pressure : {false, true}) {
    const PadRun r = run("VELQUOR_INPUT_SCRIPT=v30-60:CROSS+LX=0", pressure ? "pressure" : "");
    EXPECT_EQ(r.code, 0);
    // Idle, held, released. CROSS clears bit 0x40 of the fourth byte (FF to BF), and LX=0 turns
    // the seventh from 80 to 00.
    ASSERT_EQ(r.frames.size(), 3u) << pressure;
    const std::string mode = pressure ? "79" : "73";
    // Pressure bytes: RIGHT LEFT UP DOWN TRIANGLE CIRCLE CROSS ...
    const std::string held = pressure ? bytes("00 79 FF BF 80 80 00 80 00 00 00 00 00 00 FF", 17)
                                      : bytes("00 73 FF BF 80 80 00 80", 24);
    EXPECT_EQ(r.frames[0].bytes, bytes("00 " + mode + " FF FF 80 80 80 80", 24));
    EXPECT_EQ(r.frames[1].bytes, held);
    EXPECT_EQ(r.frames[2].bytes, r.frames[0].bytes);
    EXPECT_NEAR(r.frames[1].vblank, 30, 1) << "pressed";
    EXPECT_NEAR(r.frames[2].vblank, 61, 1) << "released after VBlank 60";
  }
}

}  // namespace

namespace {

// A headless run never polls devices: neither SDL nor hidapi is loaded.
TEST(GuestPadFrames, HeadlessRunsLoadNeitherSdlNorHidapi) {
  // The order of the redirections matters: stderr goes to the captured output first, then stdout
  // alone is dropped.
  const auto r = velquor_guest_test::run("LD_DEBUG=libs VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " +
                                         velquor_guest_test::binDir() + "guest_pad_frames 2>&1 >/dev/null");
  EXPECT_EQ(r.code, 0);
  // Without this check an empty trace would pass the two searches below.
  EXPECT_NE(r.out.find("calling init"), std::string::npos) << "the loader's trace is there";
  EXPECT_EQ(r.out.find("libSDL2"), std::string::npos);
  EXPECT_EQ(r.out.find("libhidapi"), std::string::npos);
}

}  // namespace
