// Float-heavy, VU0-macro and MMI-heavy translated guest programs against the same
// sources built natively.
#include "guest/bench/guest_vs_native.h"

using velquor_guest_bench::guestVersusNative;

BENCHMARK_CAPTURE(guestVersusNative, vector_transforms, "guest_bench_fpu_vec", true, 8)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guestVersusNative, matrix_multiply_vu0, "guest_bench_fpu_matrix", true, 60)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guestVersusNative, mmi_row_average, "guest_bench_fpu_mmi", true, 40)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
