#include "platform/threads.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace platform {
namespace {

// Room for the crash filter's own frames (symbol lookups, formatting).
constexpr size_t kAltStackBytes = 64 * 1024;
// Faults this far below the stack's lowest byte count as an overflow: the
// guard page, and a frame that jumped past it.
constexpr uintptr_t kGuardReach = 256 * 1024;

struct ThreadStackRecord {
  uintptr_t low = 0;
  uintptr_t high = 0;
  std::unique_ptr<char[]> altStack;
};
thread_local ThreadStackRecord t_stack;

void* threadEntry(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  prepareThreadForCrashReports();
  (*body)();
  // The alternate stack is freed with the thread's records: no signal may
  // land on it after that, and a sanitizer's own thread exit unmaps
  // whatever stack is still installed.
#ifndef VELQUOR_SANITIZED
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
#endif
  return nullptr;
}

}  // namespace

void prepareThreadForCrashReports() {
  if (t_stack.altStack) return;
  t_stack.altStack = std::make_unique<char[]>(kAltStackBytes);
#ifndef VELQUOR_SANITIZED
  // Under the sanitizers their own alternate stack stays: they report
  // overflows themselves and unmap it at thread exit.
  stack_t alt{};
  alt.ss_sp = t_stack.altStack.get();
  alt.ss_size = kAltStackBytes;
  sigaltstack(&alt, nullptr);
#endif
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    t_stack.low = reinterpret_cast<uintptr_t>(low);
    t_stack.high = t_stack.low + size;
  }
  pthread_attr_destroy(&attr);
}

bool isStackOverflowAddress(const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  return t_stack.low != 0 && a < t_stack.low + 4096 && a + kGuardReach >= t_stack.low;
}

size_t recordedStackBytes() { return t_stack.high - t_stack.low; }

HostThread::HostThread(size_t stackBytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  const long page = sysconf(_SC_PAGESIZE);
  pthread_attr_setstacksize(&attr, (stackBytes + page - 1) / page * page);
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, threadEntry, owned);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete owned;
    throw std::system_error(error, std::generic_category(), "pthread_create");
  }
  handle_ = thread;
  started_ = true;
}

HostThread::HostThread(HostThread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
  other.started_ = false;
}

HostThread& HostThread::operator=(HostThread&& other) noexcept {
  if (started_) std::terminate();
  handle_ = other.handle_;
  started_ = other.started_;
  other.started_ = false;
  return *this;
}

HostThread::~HostThread() {
  if (started_) std::terminate();
}

void HostThread::join() {
  if (!started_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join");
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

void setCurrentThreadName(const std::string& name) {
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string currentThreadName() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace platform
