// The SIF guest program under the whole runtime: its trace is fixed by
// guest time alone, paced or not.
#include <gtest/gtest.h>

#include <string>

#include "guest/guest_run.h"

namespace {

const char* const kTrace =
    "bind 0 bound 1 queued 1\n"
    "server fno 3 size 16 first 7 busy 1\n"
    "waiting call 0 reply 300 busy 0\n"
    "server fno 4 size 16 first 7 busy 1\n"
    "end function param 5 busy 1\n"
    "no-wait call 0 reply 400 sema 0\n"
    "server fno 5 size 16 first 7 busy 1\n"
    "untranslated end function 0 reply 500 sema 1\n"
    "bind nobody 0 server 0\n"
    "fallback 0 'unanswered' then 0xaa\n"
    "fallback onto itself 0 first 0\n"
    "dma ids 1 2 stat -1 back 0 equal 1 size 256 free 0\n"
    "dma refused 0\n"
    "reg4 0x20000 set 0 get 9 after exit 0x20000 0\n"
    "dbcman loaded 1 bind 0 placeholder 1\n"
    "dbcman version 0 0x310\n"
    "voice status 1 start 0 0x1104400 0x1104800 0x1104c00 0x1105000 0x1105400 stop 0x1105400 after 0x0\n";

// EE batches of 40 cycles reach the IOP and the timers between a few
// instructions: the same trace.
TEST(GuestSifCalls, ServersFallbacksDmaRegistersDbcmanAndLibsd) {
  for (const char* env : {"VELQUOR_TURBO=1", "VELQUOR_TURBO=0", "VELQUOR_TURBO=1 VELQUOR_GUEST_SLICE=40"}) {
    const velquor_guest_test::RunResult r = velquor_guest_test::run(
        std::string(env) + " VELQUOR_HEADLESS=1 " + velquor_guest_test::binDir() + "guest_sif_calls 2>/dev/null");
    EXPECT_EQ(r.code, 0) << env;
    EXPECT_EQ(r.out, kTrace) << env;
  }
}

// The IRX server's printf lines come through the IOP log (verbose runs,
// both streams unbuffered); the interpreter alone gives the JIT's trace.
TEST(GuestSifCalls, AnIrxServerAnswersWithTheJitOnAndOff) {
  const std::string trace =
      "loaded 1 missing -1\n"
      "bind 0\n"
      "[halxIOP] [IOP printf] irx server: call 1\n"
      "call 1: 0 -> 2 4 6 0x80000000 signals 1\n"
      "[halxIOP] [IOP printf] irx server: another call\n"
      "call 2: 0 -> 2 4 6 0x80000000 signals 1\n";
  for (const char* env : {"", "HALX_DISABLE_IOP_JIT= ", "VELQUOR_GUEST_SLICE=40 ",
                          "HALX_DISABLE_IOP_JIT= VELQUOR_GUEST_SLICE=40 "}) {
    const velquor_guest_test::RunResult r = velquor_guest_test::run(
        std::string(env) + "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_VERBOSE_LOGS=1 " +
        velquor_guest_test::binDir() +
        "guest_sif_irx 2>&1 | grep -E '^(loaded|bind|call|\\[halxIOP\\] \\[IOP printf\\])'");
    EXPECT_EQ(r.out, trace) << env;
  }
}

// Threads, a semaphore, an event flag, a vblank wait and a timer on the
// emulated IOP, paced by the EE's VBlanks: one trace, JIT on or off.
TEST(GuestSifCalls, AnIrxThreadsModuleRunsTheSameWithTheJitOnAndOff) {
  const std::string item = "[halxIOP] [IOP printf] producer: item ready\n[halxIOP] [IOP printf] consumer: took item\n";
  const std::string trace = "[halxIOP] [IOP printf] start: threads started\n"
                            "[halxIOP] [IOP] loaded IRX id=1 entry=0x10198 base=0x10000 start=0\n"
                            "loaded 1\n" + item + item + item +
                            "[halxIOP] [IOP printf] producer: after vblank\n"
                            "[halxIOP] [IOP printf] consumer: flag set\n"
                            "[halxIOP] [IOP printf] consumer: timer counts\n"
                            "done\n";
  for (const char* env : {"VELQUOR_TURBO=1 ", "HALX_DISABLE_IOP_JIT= VELQUOR_TURBO=1 ", "VELQUOR_TURBO=0 "}) {
    const velquor_guest_test::RunResult r = velquor_guest_test::run(
        std::string(env) + "VELQUOR_HEADLESS=1 VELQUOR_VERBOSE_LOGS=1 " + velquor_guest_test::binDir() +
        "guest_sif_irx_threads 2>&1 | grep -E '^(loaded|done|\\[halxIOP\\] \\[IOP)'");
    EXPECT_EQ(r.out, trace) << env;
  }
}

// The SPU2 module's DMA on channel 4 completes on the IOP clock the EE's
// batches drive: its interrupt handler prints.
TEST(GuestSifCalls, AnIrxSpu2DmaCompletesUnderTheRuntime) {
  const std::string trace = "[halxIOP] [IOP printf] spu2: dma started\n"
                            "loaded 1\n"
                            "[halxIOP] [IOP printf] spu2: dma done\n";
  for (const char* env : {"", "HALX_DISABLE_IOP_JIT= "}) {
    const velquor_guest_test::RunResult r = velquor_guest_test::run(
        std::string(env) + "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_VERBOSE_LOGS=1 VELQUOR_MAX_VSYNCS=20 " +
        velquor_guest_test::binDir() + "guest_sif_irx_spu2 2>&1 | grep -E '^(loaded|\\[halxIOP\\] \\[IOP printf)'");
    EXPECT_EQ(r.out, trace) << env;
  }
}

}  // namespace

namespace {

// An importer loaded before its exporter finds no library (its calls are
// unhandled imports); loaded again after the exporter registered "mylib",
// its calls run the exporter's code. The same with the IOP JIT off.
TEST(GuestSifCalls, AnImporterReachesTheLibraryItsExporterRegistered) {
  // Two calls of the unserved export, one line.
  const std::string trace = "[halxIOP:warning] [IOP] unhandled import mylib:4 version=0x101 pc=0x10094\n"
                            "[halxIOP] [IOP printf] importer: no answer\n"
                            "[halxIOP] [IOP] loaded IRX id=1 entry=0x10000 base=0x10000 start=1\n"
                            "importer first 1\n"
                            "[halxIOP] [IOP printf] exporter: registered\n"
                            "[halxIOP] [IOP] loaded IRX id=2 entry=0x10134 base=0x10100 start=0\n"
                            "exporter 1\n"
                            "[halxIOP] [IOP printf] importer: library answered\n"
                            "[halxIOP] [IOP] loaded IRX id=3 entry=0x10300 base=0x10300 start=1\n"
                            "importer 1\n";
  for (const char* env : {"", "HALX_DISABLE_IOP_JIT= "}) {
    const velquor_guest_test::RunResult r = velquor_guest_test::run(
        std::string(env) + "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_VERBOSE_LOGS=1 " +
        velquor_guest_test::binDir() +
        "guest_sif_irx_pair 2>&1 | grep -E '^(importer|exporter|\\[halxIOP(:warning)?\\] \\[IOP)'");
    EXPECT_EQ(r.code, 0) << env;
    EXPECT_EQ(r.out, trace) << env;
  }
}

}  // namespace
