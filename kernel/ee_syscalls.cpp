// Kernel call dispatch: overrides, the number table and the report of
// numbers that are not kernel calls here.
#include "kernel/ee_syscalls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/ee_syscall_handlers.h"
#include "platform/runtime_log.h"

namespace ps2_syscalls {

// True means the call has been dealt with and the built-in must not run; false lets syscallTable
// go on to it. A handler address of 0 counts as no override.
bool dispatchSyscallOverride(EeScheduler& s, u32 number, u8* rdram, R5900Context* ctx) {
  if (!ctx) return false;
  u32 handler = 0;
  if (!s.host.lookupSyscallOverride(static_cast<s32>(number), handler) || handler == 0) return false;
  s.enterKernel(ctx, rdram);
  // An override that issues its own call number reaches the built-in instead of starting itself
  // again without end.
  if (s.hasActiveInvocation(CALLBACK_SYSCALL_OVERRIDE, number)) return false;
  if (!s.host.hasGuestFunction(handler)) {
    setV0(*ctx, -1);
    return true;
  }
  GuestCallbackRecord r;
  r.kind = CALLBACK_SYSCALL_OVERRIDE;
  // The tag is what the active-invocation test above looks for while the handler runs.
  r.tag = number;
  r.context = *ctx;
  r.context.pc = handler;
  r.context.gpr[GPR_SP].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(s.acquireInvocationStack())));
  r.context.gpr[GPR_RA].d[0] = 0;
  // Only v0 goes back to the caller, as the full register; the handler's other register changes
  // are dropped with its context.
  r.onReturn = [](const R5900Context& done, R5900Context& caller) { caller.gpr[GPR_V0] = done.gpr[GPR_V0]; };
  // Control must not come back here, since no return value follows; the caller resumes through
  // onReturn.
  s.invokeGuestCallback(std::move(r));
}

bool syscallTable(EeScheduler& kernel, s32 number, u8* rdram, R5900Context* ctx) {
  // The number is unsigned for the tag and converted back for the lookup: -52 travels as
  // 0xFFFFFFCC and becomes -52 again.
  if (dispatchSyscallOverride(kernel, static_cast<u32>(number), rdram, ctx)) return true;
  EeKernelCall fn = builtinSyscall(number);
  if (!fn) return false;
  fn(kernel, rdram, ctx);
  return true;
}

void reportUnimplementedSyscall(R5900Context* ctx, u32 encoded) {
  const u32 v0 = ctx->gpr[GPR_V0].w[0], v1 = ctx->gpr[GPR_V1].w[0];
  const u32 a0 = ctx->gpr[GPR_A0].w[0], a1 = ctx->gpr[GPR_A1].w[0];
  const u32 a2 = ctx->gpr[GPR_A2].w[0], a3 = ctx->gpr[GPR_A3].w[0];
  // The number encoded in the instruction wins; when it is 0, the one in v1 is used.
  const u32 chosen = encoded ? encoded : v1;
  RUNTIME_LOG("[Syscall TODO] encoded=0x%x v1=0x%x v0=0x%x a0=0x%x a1=0x%x a2=0x%x a3=0x%x pc=0x%x\n",
              encoded, v1, v0, a0, a1, a2, a3, ctx->pc);
  std::fprintf(stderr,
               "Warning: Unimplemented PS2 syscall called. PC=0x%x, RA=0x%x, Encoded=0x%x, v0=0x%x, v1=0x%x, "
               "Chosen=0x%x\n",
               ctx->pc, ctx->gpr[GPR_RA].w[0], encoded, v0, v1, chosen);
  std::fprintf(stderr, "  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", a0, a1, a2, a3);
  // The counters are shared by all callers for the life of the process, so the mutex must be held
  // while one is raised and read.
  static std::mutex hitsMutex;
  static std::unordered_map<u32, u64> hits;
  {
    std::lock_guard<std::mutex> lock(hitsMutex);
    const u64 n = ++hits[chosen];
    // This line appears on hits 1, 5000, 10000 and so on for each number; the warnings above
    // appear on every call.
    if (n == 1 || n % 5000 == 0) {
      std::fprintf(stderr, "  -> Unknown syscallId=0x%x hits=%llu\n", chosen, static_cast<unsigned long long>(n));
    }
  }
  setV0(*ctx, 0);
}

}  // namespace ps2_syscalls

// --- EeScheduler hooks ------------------------------------------------------------

bool EeScheduler::hasActiveInvocation(u8 kind, u64 tag) {
  EeThread* t = currentThread();
  if (!t) return false;
  // The whole frame stack is searched, not just its top, so an override is found even beneath
  // other callbacks.
  for (const auto& f : t->frames) {
    if (f.kind == kind && f.tag == tag) return true;
  }
  return false;
}

std::vector<EeExitHandler> EeScheduler::takeExitHandlers(s32 id) {
  auto it = exitHandlers.find(id);
  if (it == exitHandlers.end()) return {};
  // The list is moved out before its entry is erased, so a second call for the same id returns an
  // empty list.
  std::vector<EeExitHandler> list = std::move(it->second);
  exitHandlers.erase(it);
  return list;
}

void EeScheduler::eraseExitHandlers(s32 id) { exitHandlers.erase(id); }

// Replaces the thread's whole list; nothing is appended.
void EeScheduler::setExitHandlers(s32 id, std::vector<EeExitHandler> list) { exitHandlers[id] = std::move(list); }

std::map<s32, std::vector<EeExitHandler>> EeScheduler::exitHandlerTable() const {
  return {exitHandlers.begin(), exitHandlers.end()};
}

void EeScheduler::replaceExitHandlers(const std::map<s32, std::vector<EeExitHandler>>& table) {
  // Clearing first means threads missing from the given table end up without handlers.
  exitHandlers.clear();
  for (const auto& entry : table) exitHandlers.emplace(entry.first, entry.second);
}

void EeScheduler::forEachThreadContext(const std::function<void(s32, const R5900Context&)>& visit) const {
  std::vector<s32> ids;
  ids.reserve(threads.size());
  for (const auto& entry : threads) ids.push_back(entry.first);
  // Sorting gives visits in ascending id order regardless of how threads stores them. The visitor
  // must not remove threads, because at() throws for an id that is gone.
  std::sort(ids.begin(), ids.end());
  for (s32 id : ids) visit(id, threads.at(id).context);
}
