/*
 * Builds a small guest module whose filled slots all lead to hooks the tests supply, and wires a
 * runtime and a scheduler around it. The table and the hooks are shared by the whole process, so
 * SetUp clears both before it fills and registers the slots. A test sets its hooks first and then
 * starts the scheduler.
 */
#include "kernel/kernel_test_support.h"

#include <cstdlib>

namespace {

GuestFunction g_table[(kModuleEnd - kModuleStart) / 4];
GuestHook g_hooks[8];
const u32 kEntries[8] = {kFnMain, kFnA, kFnB, kFnC, kFnHandler, kFnHandler2, kFnHandler3, 0};

template <int N>
void guestFn(u8*, R5900Context* ctx, PS2Runtime*) {
  // For kFnA a pc of 0x100420 gives (0x100420 - 0x100400) / 0x10 = step 2.
  const u32 step = (ctx->pc - kEntries[N]) / kResumeOffset;
  if (g_hooks[N]) {
    g_hooks[N](*ctx, step);
  } else {
    ctx->pc = 0;
  }
}

template <int N>
void fillSlots() {
  // Fills 64 slots, one per resume point; the table entries between them stay null.
  for (u32 pc = kEntries[N]; pc < kEntries[N] + 0x400; pc += kResumeOffset) {
    g_table[(pc - kModuleStart) / 4] = &guestFn<N>;
  }
}

}  // namespace

void KernelTest::SetUp() {
  ::setenv("VELQUOR_TURBO", "1", 1);
  ::unsetenv("VELQUOR_VSYNC_HZ");
  for (auto& h : g_hooks) h = nullptr;
  for (auto& s : g_table) s = nullptr;
  fillSlots<0>();
  fillSlots<1>();
  fillSlots<2>();
  fillSlots<3>();
  fillSlots<4>();
  fillSlots<5>();
  fillSlots<6>();
  registerMainModule({kModuleStart, kModuleEnd, (kModuleEnd - kModuleStart) / 4, g_table});
  sched.reset();  // a scheduler must never outlive its runtime
  rt = std::make_unique<PS2Runtime>();
  ASSERT_TRUE(rt->initialize());
  heap.configureGuestHeap(0x200000, 0x1000000);
  sched = std::make_unique<EeScheduler>(*rt, rt->budget(), rt->kernelBinding(), heap);
  rt->attachKernel(sched.get());
}

void KernelTest::TearDown() {
  // Detach before destroying, so the runtime holds no pointer to a dead scheduler.
  rt->attachKernel(nullptr);
  sched.reset();
  rt.reset();
  for (auto& h : g_hooks) h = nullptr;
  ::unsetenv("VELQUOR_TURBO");
}

void KernelTest::setHook(u32 entry, GuestHook hook) {
  // The eighth entry is no function; an unknown address sets nothing.
  for (int i = 0; i < 7; ++i) {
    if (kEntries[i] == entry) g_hooks[i] = std::move(hook);
  }
}

void KernelTest::startOnly() {
  R5900Context boot;
  boot.reset();
  boot.pc = kFnMain;
  boot.gpr[GPR_SP].d[0] = 0x1F00000;
  boot.gpr[GPR_GP].d[0] = 0x180000;
  sched->start(rt->rdram(), boot);
}

void KernelTest::runScheduler() {
  startOnly();
  sched->run();
}

std::string KernelTest::joined() const {
  std::string out;
  for (const auto& l : log) {
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}
