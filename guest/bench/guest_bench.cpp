// Translated guest programs against the same sources built natively.
#include "guest/bench/guest_vs_native.h"

using velquor_guest_bench::guestVersusNative;

// The arguments after the program name say whether a build without auto-vectorisation runs too,
// and give the long scale. The difference of the two runs is divided by that scale less one, here
// 11, so it must stay above 1.
BENCHMARK_CAPTURE(guestVersusNative, crc32_16MiB, "guest_bench_crc32", false, 12)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guestVersusNative, sort_1M, "guest_bench_sort", false, 10)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guestVersusNative, bytecode_interpreter, "guest_bench_interp", false, 3)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guestVersusNative, stack_interpreter, "guest_bench_interp_stack", false, 3)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guestVersusNative, calling_interpreter, "guest_bench_interp_call", false, 3)->UseManualTime()->Iterations(5);
// With true, each iteration also runs guest_bench_matmul_native_scalar; if that fails, the
// benchmark is skipped with an error.
BENCHMARK_CAPTURE(guestVersusNative, matmul_256, "guest_bench_matmul", true, 25)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
