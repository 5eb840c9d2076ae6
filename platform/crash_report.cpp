/*
 * Prints a report when a fatal signal arrives and then lets the signal end the process.
 * installCrashFilter sets crashFilter as the handler; on a signal it works out the faulting
 * instruction, names its module, lists the frames through printFrame, flushes both output streams
 * and raises the signal again. The tag set at installation is read only in the handler.
 */
#include "platform/crash_report.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "platform/threads.h"

namespace platform {
namespace {

// Holds the caller's pointer, not a copy of the text.
const char* crashTag = "ZELK";

void printFrame(unsigned index, void* address) {
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_sname) {
    std::fprintf(stderr, "  #%02u %p %s + 0x%llX\n", index, address, info.dli_sname,
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address) -
                                                 reinterpret_cast<uintptr_t>(info.dli_saddr)));
  } else if (info.dli_fname) {
    // Without a symbol the offset counts from the module's load base, so it stays the same
    // wherever the module is loaded.
    std::fprintf(stderr, "  #%02u %p %s + 0x%llX\n", index, address, info.dli_fname,
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address) -
                                                 reinterpret_cast<uintptr_t>(info.dli_fbase)));
  } else {
    std::fprintf(stderr, "  #%02u %p ? + 0x0\n", index, address);
  }
}

void crashFilter(int sig, siginfo_t* info, void* raw) {
  void* pc = nullptr;
  bool writing = false;
#if defined(__x86_64__)
  if (raw) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(raw);
    pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
    writing = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;  // page-fault error code: write access
  }
#endif
  // Other processors, or a missing context, fall back on the fault address, which for a bad data
  // access is not the instruction's.
  if (!pc && info) pc = info->si_addr;
  Dl_info module{};
  const bool found = pc && dladdr(pc, &module) != 0 && module.dli_fname;
  const unsigned long long offset =
      found ? reinterpret_cast<uintptr_t>(pc) - reinterpret_cast<uintptr_t>(module.dli_fbase) : 0;
  std::fprintf(stderr, "\n[CRASH][%s] Exception 0x%08lX at %p (%s + 0x%llX)\n", crashTag,
               static_cast<unsigned long>(sig), pc, found ? module.dli_fname : "<unknown>", offset);
  if (sig == SIGSEGV && info) {
    std::fprintf(stderr, "[CRASH] Access violation %s address 0x%llX\n", writing ? "writing" : "reading",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info->si_addr)));
    if (isStackOverflowAddress(info->si_addr))
      std::fprintf(stderr, "[CRASH] Stack overflow on thread %s: its %zu MiB host stack is used up (guest calls nest "
                           "one host call each: a guest recursion too deep)\n",
                   currentThreadName().c_str(), recordedStackBytes() >> 20);
  }
  void* frames[24];
  const int count = backtrace(frames, 24);
  for (int i = 0; i < count; ++i) printFrame(static_cast<unsigned>(i), frames[i]);
  std::fflush(stderr);
  std::fflush(stdout);
  // Default action again, so the process ends with the signal.
  signal(sig, SIG_DFL);
  // On Linux the signal stays blocked while its handler runs, so this one takes effect when the
  // handler returns.
  raise(sig);
}

}  // namespace

void installCrashFilter(const char* tag) {
  // A null or empty tag leaves the earlier one in place.
  if (tag && *tag) crashTag = tag;
  struct sigaction action {};
  action.sa_sigaction = crashFilter;
  // On the alternate stack where the thread has one: an overflowed stack
  // has no room left for the filter.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &action, nullptr);
  prepareThreadForCrashReports();
}

}  // namespace platform
