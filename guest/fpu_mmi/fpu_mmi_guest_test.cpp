// Translated guest programs against the console's results: the inline
// assembly fixture prints words measured on the console, the plain float
// program must print what the same source prints natively.
#include <gtest/gtest.h>

#include "guest/guest_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using velquor_guest_test::binDir;
using velquor_guest_test::run;
using velquor_guest_test::RunResult;

TEST(FpuMmiGuest, EveryEncodingTranslatesAndCompiles) {
  const RunResult r = run(binDir() + "guest_fpu_mmi_encodings");
  EXPECT_EQ(r.code, 0);
}

// Programs built as usual, and with the generic copy of vector code alone
// (what hosts without AVX2 run).
const char* const kHostCopies[] = {"", "_generic"};

// Also with 40-cycle slices: float registers and FCR31 live in host locals
// and cross nearly every back edge through a resume point.
TEST(FpuMmiGuest, PlainFloatCodeMatchesNative) {
  const RunResult native = run(binDir() + "guest_fpu_mmi_floats_native");
  ASSERT_GT(native.out.size(), 0u);
  for (const char* copy : kHostCopies)
    for (const char* env : {"", "VELQUOR_GUEST_SLICE=40 "}) {
      const RunResult guest = run(env + binDir() + "guest_fpu_mmi_floats" + copy);
      EXPECT_EQ(guest.out, native.out) << env << copy;
      EXPECT_EQ(guest.code, 0) << env << copy;
    }
}

// Runs of VU0 multiply-adds give the words of the same instructions one
// at a time, for operands of every class.
TEST(FpuMmiGuest, Vu0RunsMatchSingleInstructions) {
  for (const char* copy : kHostCopies) {
    const RunResult r = run(binDir() + "guest_fpu_mmi_vu0_runs" + copy);
    EXPECT_EQ(r.out, "vu0-runs 6005 cases, 0 lanes differ\n") << copy;
    EXPECT_EQ(r.code, 0) << copy;
  }
}

// Every root the compiler emits inline reads the register it names.
TEST(FpuMmiGuest, InlineSquareRootsMatchNative) {
  const RunResult native = run(binDir() + "guest_fpu_mmi_roots_native");
  ASSERT_GT(native.out.size(), 0u);
  const RunResult guest = run(binDir() + "guest_fpu_mmi_roots");
  EXPECT_EQ(guest.out, native.out);
  EXPECT_EQ(guest.code, 0);
}

// Upper halves and VU0 registers survive integer writes, calls and, with
// 40-cycle slices, the scheduler at every back edge of the loops; VU0
// registers reach a microprogram and come back from it while general and
// float registers stay live across its calls.
TEST(FpuMmiGuest, WholeRegistersSurviveWritesCallsAndSlices) {
  const char* want =
      "addiu-keeps-upper ok\nlui-then-pcpyud ok\nlui-then-pcpyld ok\ncall-keeps-whole ok\npaddw-loop ok\nvadd-loop ok\n"
      "vcallms-loop ok\nvcallms-keeps-whole ok\nvcallms-keeps-count ok\nvcallms-keeps-float ok\n";
  for (const char* copy : kHostCopies)
    for (const char* env : {"", "VELQUOR_GUEST_SLICE=40 "}) {
      const RunResult r = run(env + binDir() + "guest_fpu_mmi_registers" + copy);
      EXPECT_EQ(r.out, want) << env << copy;
      EXPECT_EQ(r.code, 0) << env << copy;
    }
}

// Row loops over quadwords give every byte and leave every register as
// written, where one test before the loop lets its accesses go untested
// (aligned rows in RAM), where it does not (a mirror, misaligned rows), and
// with 40-cycle slices that resume at the loop's head.
TEST(FpuMmiGuest, QuadwordRowLoopsMatchTheirBytes) {
  const char* want =
      "rows ok\none-trip ok\nbuilt-limits ok\nuncached-mirror ok\nmisaligned-row ok\nmisaligned-store ok\n"
      "downwards ok\ndownwards-mirror ok\nshifted-row ok\nshifted-row-mirror ok\n";
  for (const char* copy : kHostCopies)
    for (const char* env : {"", "VELQUOR_GUEST_SLICE=40 "}) {
      const RunResult r = run(env + binDir() + "guest_fpu_mmi_row_loops" + copy);
      EXPECT_EQ(r.out, want) << env << copy;
      EXPECT_EQ(r.code, 0) << env << copy;
    }
}

// Counted word loops give every word and leave every register as written,
// where one test before the loop lets its accesses go untested, where a
// mirror makes it fail, and with 40-cycle slices that resume at the head.
TEST(FpuMmiGuest, WordLoopsMatchTheirWords) {
  const char* want = "upwards ok\none-trip ok\nsource-mirror ok\nstore-mirror ok\ncounted ok\ncounted-one-trip ok\n"
                     "counted-mirror ok\n";
  for (const char* copy : kHostCopies)
    for (const char* env : {"", "VELQUOR_GUEST_SLICE=40 "}) {
      const RunResult r = run(env + binDir() + "guest_fpu_mmi_word_loops" + copy);
      EXPECT_EQ(r.out, want) << env << copy;
      EXPECT_EQ(r.code, 0) << env << copy;
    }
}

// Each line is one instruction class; the words are the console's.
TEST(FpuMmiGuest, ConsoleResults) {
  for (const char* copy : kHostCopies) {
    SCOPED_TRACE(copy);
    const RunResult r = run(binDir() + "guest_fpu_mmi_console" + copy);
    EXPECT_EQ(r.code, 0);
    const char* expected[] = {
        // saturation, exponent-255 encodings, exact zero
        "add 7fffffff 7f800000 7f800000 00000000\n",
        "sub ffffffff 7f000000\n",
        // flush to signed zero, saturation, denormal operand
        "mul 00000000 80000000 7fc00000 80000000\n",
        // DIV by +-0 sets bit 20, by a denormal it does not; 0 / -0
        "div 7fffffff/00100000 ffffffff/00100000 7fffffff/00000000 ffffffff/00100000\n",
        // square root of the magnitude; -0 and denormals give +0
        "sqrt 40000000 00000000 00000000\n",
        "rsqrt 3f000000\n",
        // truncation toward zero, saturation by sign
        ("trunc.w.s 00000001 00000001 00000001 ffffffff 7fffffff 80000000 7fffff80 7fffffff 7fffffff 80000000 "
         "80000000 00000000 00000002 fffffffe\n"),
        "cvt.s.w cf000000 4b800000 bf800000\n",
        // only bit 23 changes
        "compare ffffffff 00900001 00800000 ff7fffff\n",
        // two roundings
        "madd 3a000000\n",
        "sign ff800000 7fffffff 7f800000 ff800000 00000000\n",
        // products and sums four wide: every lane as the scalar rule gives it
        "lanes 00000000 7fc00000 3fc00000 80000000 7fc00000 3fc00000 7fffffff 3fc00000\n",
    };
    std::string want;
    for (const char* line : expected) want += line;
    ASSERT_GE(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(0, want.size()), want);
    // MMI lane edges (words printed w3.w2.w1.w0) and VU0 macro lane rules.
    const char* lanes[] = {
        "mmi-h paddh=ff00021f.00000001.80018000.00008000 paddsh=ff00021f.00000001.80018000.00007fff "
        "psrlh=00010000.00000000.00010001.00010000 psrah=ffff0000.00000000.ffffffff.ffff0000 "
        "psllh=fe000240.00000002.00020000.fffefffe pcgth=0000ffff.0000ffff.00000000.0000ffff "
        "pmaxh=00000120.00000001.00000000.00007fff pminh=ff0000ff.00000000.80018000.ffff0001\n",
        "mmi-b pextlb0=001100ff.007f0080.00010003.00020001 pextub0=000000ff.00010000.00010023.00ab00cd "
        "pextlb=1177ff66.7f558044.01330322.02110100 ppacb=eeccaa88.66442200.ff0023cd.ff800301 "
        "pcpyld=11ff7f80.01030201.77665544.33221100 pcpyld0=00000000.00000000.11ff7f80.01030201 "
        "paddsb=ffeddecc.bccd8080.7f657fc4.34251301 psubub=00110000.00001245.00992a3c.00000001\n",
        "mmi-w paddsw=00000004.00000010.80000001.7fffffff psubw=00000006.ffffffd0.7fffffff.7ffffffe "
        "psraw=00000000.ffffffff.f8000000.07ffffff pextlh0=00008000.00000000.00007fff.0000ffff "
        "ppach=ffff0020.00010001.0005fff0.0000ffff pabsw=00000005.00000010.7fffffff.7fffffff\n",
        "qfsrv k5=14131211.100f0e0d.0c0b0a09.08070605 shift120=00000000.00000000.00000000.0000000f sa=15 "
        "rot32=0f0e0d0c.0b0a0908.07060504.03020100 sa0=0f0e0d0c.0b0a0908.07060504.03020100 mtsa-ff=15\n",
        "vu0 vmul=40800000.40400000.40000000.00000000 vadd=40000000.40000000.40000000.7fffffff "
        "vsubx=ff7fffff.ff7fffff.ff7fffff.ff7fffff vmadd=40e00000.3a000000.3a000000.3a000000 "
        "acc=40e00000.bf800000.bf800000.bf800000 vftoi0=80000000.80000000.fffffffe.00000002 "
        "vftoi12=80000000.00001000.fffff800.00001800 vitof12=c9000000.39800000.bf800000.3fc00000 "
        "vitof0=cf000000.3f800000.c5800000.45c00000\n",
        " matrix=3f800000.42580000.423c0000.42200000 clip=234567 fbrst=c0c,0 vi0=0 vi5=2345 q=40000000\n",
        // two CLIP judgements shifted in; R from 0x00400001 (masked), two RNEXTs; RINIT and RXOR keep
        // the exponent of 1.0; a VU0 data quadword at 0xFFF wraps to 0xFF0
        "vu0-extra clip=000240 rnext=3f800006.3f800006.3f800006.3f800006 rinit=00000000.40400000.3f800000.3f800000 "
        "rxor=3f800000.3f800000.3f800000.3f800000 sqi-lqd=00000004.00000000.00000000.00000001 vi2=fff vi4=beef\n",
    };
    std::string rest;
    for (const char* line : lanes) rest += line;
    EXPECT_EQ(r.out.substr(want.size()), rest);
  }
}

// One SA writer's line: the count it stores, MFSA's answer and QFSRV of the
// 32 bytes 0x00..0x1F shifted right by that many bytes.
std::string saLine(const char* writer, unsigned value, unsigned sa) {
  char line[96];
  unsigned w[4];
  for (unsigned k = 0; k < 4; ++k) {
    w[k] = 0;
    for (unsigned i = 0; i < 4; ++i) w[k] |= (sa + 4 * k + i) << (8 * i);
  }
  std::snprintf(line, sizeof line, "%s %x sa=%u q=%08x.%08x.%08x.%08x\n", writer, value, sa, w[3], w[2], w[1], w[0]);
  return line;
}

TEST(FpuMmiGuest, ConsoleOrderAndShiftAmount) {
  const RunResult r = run(binDir() + "guest_fpu_mmi_console_order");
  EXPECT_EQ(r.code, 0);
  // Console values: denormals are zeros, exponent 255 the largest magnitudes.
  std::string want =
      "cmp 7fffffff 7fffffff 101\n"
      "cmp 00000000 00000001 101\n"
      "cmp 00000001 00000000 101\n"
      "cmp 80000001 00000000 101\n"
      "cmp 80000000 807fffff 101\n"
      "cmp 007fffff 00800000 011\n"
      "cmp 7f800000 7f7fffff 000\n"
      "cmp 7f7fffff 7f800000 011\n"
      "cmp ffffffff ff800000 011\n"
      "cmp ff800000 ffffffff 000\n"
      "cmp ff800001 3f800000 011\n"
      "cmp bf800000 3f800000 011\n"
      // FCR31 crosses calls both ways: condition bit 23, divide-by-zero bit 20.
      "fcr31 calls 1 00800000 00900000\n";
  // MTSA keeps rs & 15, MTSAB (rs ^ imm) & 15, MTSAH ((rs ^ imm) & 7) * 2.
  for (unsigned v = 0; v < 16; ++v) want += saLine("mtsa", v, v);
  for (unsigned v : {16u, 0xFFFFu}) want += saLine("mtsa", v, v & 15);
  for (unsigned v = 0; v < 18; ++v) want += saLine("mtsab", v, v & 15);
  want += saLine("mtsab^1", 4, 5);
  for (unsigned v = 0; v < 10; ++v) want += saLine("mtsah", v, (v & 7) * 2);
  want += saLine("mtsah^1", 4, 10);
  want += "rotate1 f0123456\n";
  want += "rsqrt 3fddb3d7\n";
  want += "rsqrt-steps 1f800000 1f3504f3 3f72b12c\n";
  EXPECT_EQ(r.out, want);
}

}  // namespace
