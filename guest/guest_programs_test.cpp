// Runs the guest test programs and compares them with the same sources
// built natively: same standard output, same exit code.
#include <gtest/gtest.h>

#include "guest/guest_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/ee_translate/elf_image.h"
#include <fstream>
#include <iterator>

namespace {

using velquor_guest_test::binDir;
using velquor_guest_test::run;
using velquor_guest_test::RunResult;

struct ProgramCase {
  const char* guest;
  const char* native;
  const char* env;  // extra environment for the guest run
};

class GuestVersusNative : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(GuestVersusNative, SameOutputAndExitCode) {
  const ProgramCase& c = GetParam();
  RunResult native = run(binDir() + c.native + " first second");
  RunResult guest = run(std::string(c.env) + " " + binDir() + c.guest + " first second");
  ASSERT_GT(native.out.size(), 0u);
  EXPECT_EQ(guest.out, native.out);
  EXPECT_EQ(guest.code, native.code);
}

// A slice of 40 cycles makes nearly every back edge and call hand the host
// back to the runner, so execution continues through resume points.
INSTANTIATE_TEST_SUITE_P(
    Programs, GuestVersusNative,
    ::testing::Values(ProgramCase{"guest_arith", "guest_arith_native", ""},
                      ProgramCase{"guest_control", "guest_control_native", ""},
                      ProgramCase{"guest_control_likely", "guest_control_native", ""},
                      ProgramCase{"guest_memory", "guest_memory_native", ""},
                      ProgramCase{"guest_formats", "guest_formats_native", ""},
                      ProgramCase{"guest_formats_bound", "guest_formats_native", ""},
                      ProgramCase{"guest_libc_default", "guest_libc_default_native", ""},
                      ProgramCase{"guest_libc_default", "guest_libc_default_native", "VELQUOR_GUEST_SLICE=40"},
                      ProgramCase{"guest_arith", "guest_arith_native", "VELQUOR_GUEST_SLICE=40"},
                      ProgramCase{"guest_control", "guest_control_native", "VELQUOR_GUEST_SLICE=40"},
                      ProgramCase{"guest_memory", "guest_memory_native", "VELQUOR_GUEST_SLICE=40"},
                      ProgramCase{"guest_formats", "guest_formats_native", "VELQUOR_GUEST_SLICE=40"},
                      ProgramCase{"guest_stack", "guest_stack_native", ""},
                      ProgramCase{"guest_stack", "guest_stack_native", "VELQUOR_GUEST_SLICE=40"},
                      ProgramCase{"guest_bases", "guest_bases_native", ""},
                      ProgramCase{"guest_bases", "guest_bases_native", "VELQUOR_GUEST_SLICE=40"},
                      ProgramCase{"guest_calls", "guest_calls_native", ""},
                      ProgramCase{"guest_calls", "guest_calls_native", "VELQUOR_GUEST_SLICE=40"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) {
      std::string n = info.param.guest;
      if (*info.param.env) n += "_tiny_slices";
      return n;
    });

// Fixtures run with the default slice and with a 40-cycle slice, which makes
// nearly every back edge and call return to the runner.
class GuestFixtures : public ::testing::TestWithParam<const char*> {
 protected:
  std::string env() const { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Slices, GuestFixtures, ::testing::Values("", "VELQUOR_GUEST_SLICE=40 "),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "tiny_slices" : "default_slice");
                         });

TEST_P(GuestFixtures, DelaySlotCases) {
  RunResult r = run(env() + binDir() + "guest_delay_slots 2>/dev/null");
  EXPECT_EQ(r.out,
            "condition 1 2\n"
            "ra in slot is the return point\n"
            "fault v0=0 bd=1 code=4 epc-is-branch=1\n"
            "dense entry 1007, at slot 107\n"
            "into the middle: j 16, branch 27\n"
            "after syscall 9\n");
  EXPECT_EQ(r.code, 0);
}

TEST_P(GuestFixtures, EveryEncodingTranslatesAndCompiles) {
  RunResult r = run(env() + binDir() + "guest_decode_zoo");
  EXPECT_EQ(r.code, 0);
}

// R5900 rules checked on hand-written code: LQ/SQ mask the low four address
// bits, integer results replace only the low 64 bits, MULT1 leaves HI/LO,
// the DIV/DIVU/MULTU edge values, LWR/LWL merges, overflow leaves the
// destination and records code 12, 64-bit trap compares, sign-extending
// shifts, a not-taken BEQL skips its slot, MOVZ/MOVN; a switch's table
// load and JR leave the loaded word in its register, through a read-only
// table in two runs (a case behind the JR among them) and a writable one.
TEST_P(GuestFixtures, IntegerSemantics) {
  RunResult r = run(env() + binDir() + "guest_semantics");
  EXPECT_EQ(r.out,
            "lq a7a6a5a4a3a2a1a0\n"
            "sq-masked 1\n"
            "low64-only 5 bfbebdbcbbbab9b8\n"
            "lui-low64 ffffffff80000000 bfbebdbcbbbab9b8\n"
            "muldiv 11 22 ffffffffffffffff ffffffffffffffeb ffffffffffffffeb 1 fffffffffffffffb ffffffff80000000 0 "
            "ffffffffffffffff ffffffff80000000 1 fffffffffffffffe\n"
            "unaligned aaaa000000c43322 ffffffffc4332211 1100bbbb\n"
            "overflow 4d c 58 8000000000000000\n"
            "traps first=0 second=1\n"
            "misc ffffffff80000000 1 0 1 5 2a 2a\n"
            "break-in-slot bd=1 code=9 epc-is-branch=1 v0=1\n"
            "eret 40\n"
            "table-jump 1014 202c 3038 202c 3038 1014 202c\n");
  EXPECT_EQ(r.code, 0);
}

// The host copies the overlay image to 0x800000 and flushes the cache; the
// "MWo3" header activates the translated module, whose code then calls back
// into the main module through the dispatcher.
TEST_P(GuestFixtures, OverlayActivatesFromMemoryAndRuns) {
  RunResult r = run(env() + "VELQUOR_VERBOSE_LOGS=1 " + binDir() + "guest_overlay_host 2>&1");
  const std::string activated = "[overlay] Activated 'testovl.prg' load=0x800000 table=[0x800080, ";
  ASSERT_EQ(r.out.compare(0, activated.size(), activated), 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            "overlay step 0 value 10791\n"
            "overlay step 1 value 82757\n"
            "overlay step 2 value 478892\n"
            "overlay step 3 value 2970394\n"
            "overlay total 3542834\n");
  EXPECT_EQ(r.code, 0);
}

// The word 0x4C4C554E sits one word into reach_bad_word; reaching it ends
// the program with exit code 1 and the fixed message.
TEST_P(GuestFixtures, DataWordInTextRaisesUnhandledOpcode) {
  std::ifstream in(binDir() + "guest_bad_word.elf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto elf = ee_translate::ElfImage::parse(bytes);
  auto fn = elf.symbolAddress("reach_bad_word");
  ASSERT_TRUE(fn.has_value());
  char want[128];
  std::snprintf(want, sizeof want,
                "Error during program execution: Unhandled opcode: 0x13 at 0x%X raw=0x4C4C554E\n", *fn + 4);
  RunResult out = run(env() + binDir() + "guest_bad_word 2>/dev/null");
  EXPECT_EQ(out.out, "before\n");
  EXPECT_EQ(out.code, 1);
  RunResult err = run(env() + binDir() + "guest_bad_word 2>&1 >/dev/null");
  EXPECT_EQ(err.out, want);
}

}  // namespace
