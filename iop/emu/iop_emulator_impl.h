// The emulated IOP's implementation record: memory, CPU, import table, the
// host-served libraries built so far, the module map and the scheduler's
// clock, delayed interrupt lines and alarms. Internal to iop/emu and its tests.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "iop/emu/iop_cdvd_ports.h"
#include "iop/emu/iop_emulator.h"
#include "iop/emu/iop_import_table.h"
#include "iop/emu/iop_jit.h"
#include "iop/emu/iop_memory.h"
#include "iop/emu/kernel/iop_intrman.h"
#include "iop/emu/kernel/iop_ioman.h"
#include "iop/emu/kernel/iop_libraries.h"
#include "iop/emu/kernel/iop_root_counters.h"
#include "iop/emu/kernel/iop_sif.h"
#include "iop/emu/kernel/iop_thread_manager.h"
#include "iop/emu/r3000_interpreter.h"

namespace halx::iop {

constexpr uint32_t kThreadReturnSentinel = 0x1FFFFF00;
constexpr uint32_t kCallReturnSentinel = 0x1FFFFF04;
constexpr uint32_t kDefaultCallBudget = 2000000;
constexpr uint32_t kHandlerCallBudget = 100000;
constexpr int32_t kMaxCallDepth = 64;
constexpr uint64_t kNever = ~uint64_t{0};

struct IopModuleRecord {
  int32_t id = 0;
  std::string path;
  std::string name;
  uint32_t base = 0, span = 0, entry = 0, gp = 0;
  uint8_t resident = 0;
};

struct IopScheduledInterrupt {
  uint32_t line = 0;
  uint64_t dueCycle = 0;
};

struct IopAlarm {
  uint32_t function = 0, gp = 0, argument = 0;
};

struct IopHandlerSlot {
  uint32_t function = 0, gp = 0;
};

class IopEmulator::Impl : public IopGuestExecutor {
 public:
  explicit Impl(IopHost& host);

  uint32_t call(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp) override;
  uint32_t callWithBudget(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                          uint32_t budget) override;

  // Scheduler (iop_scheduler.cpp).
  // `returned`, when given, says whether the function returned within its budget.
  uint32_t callGuest(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp, uint32_t budget,
                     bool* returned = nullptr);
  void runContext(IopCpuContext& ctx, uint64_t budget);
  bool runCompiled(IopCpuContext& ctx, uint64_t budgetLeft);
  void advanceEe(uint64_t eeCycles);
  // The EE's batch end: while the lazy path is open, only adds to pendingEe.
  void advanceFromEe(uint64_t eeCycles);
  [[gnu::noinline]] void advanceCounted(uint64_t eeCycles);
  // Counts pendingEe and closes the lazy path; first in every entry point
  // that reads or writes IOP or SPU2 state.
  void settle() {
    lazyLimitEe = 0;
    if (pendingEe) settlePending();
  }
  void settlePending();
  void openLazyPath();
  void advance(uint64_t iopCycles);
  void runUntilIdle();
  bool scheduleStep(uint64_t limit, uint64_t& nextCounter);
  SifRpcReply handleSifRpc(const SifRpcRequest& request);
  void retryEventFlagWait(IopCpuContext& ctx);
  bool checkInterrupt(IopCpuContext& ctx);
  void scheduleBusInterrupt();
  void fireDueInterrupts();
  void fireDueAlarms();
  void addAlarm(uint64_t dueCycle, const IopAlarm& alarm);
  void syncSpu2();

  // Executor (iop_executor.cpp).
  enum class Outcome { Redirected, Returned };
  bool step(IopCpuContext& ctx);
  Outcome dispatchImport(const IopImportCall& call, IopCpuContext& ctx);
  // cdvdman (iop_cdvd_ports.cpp): the export, then its deferred callback.
  bool serveCdvd(uint16_t number, IopCpuContext& ctx);

  // Loading (iop_module_loader.cpp).
  IopLoadResult loadModuleFile(const std::string& path, const uint8_t* args, uint32_t argLength);
  IopLoadResult loadModuleFromEeBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argLength);
  IopLoadResult loadModuleImage(std::string path, const std::vector<uint8_t>& image, const uint8_t* args,
                                uint32_t argLength);

  // State (iop_emulator_state.cpp).
  void saveState(std::vector<uint8_t>& out);
  bool loadState(const uint8_t* data, size_t size, size_t& position);

  void reset();
  static bool acceptsHostAccess(uint32_t address, uint32_t length);

  IopHost& host;
  IopMemory memory;
  IopSysmem sysmem;
  IopThreadManager threads;
  IopVblank vblank;
  IopSif sif;
  IopStdio stdio;
  IopSysclib sysclib;
  IopHeaplib heaplib;
  IopIntrman intrman;
  IopRootCounters rootCounters;
  IopIoman ioman;
  R3000Interpreter interpreter;
  IopJit jit;
  IopImportTable imports;
  IopLoadcore loadcore;

  std::map<int32_t, IopModuleRecord> modules;
  std::vector<IopScheduledInterrupt> scheduledInterrupts;
  uint64_t earliestInterruptDue = kNever;
  std::multimap<uint64_t, IopAlarm> alarms;
  uint64_t earliestAlarmDue = kNever;
  uint32_t nextModuleId = 1;
  uint32_t moduleArenaCursor = 0x10000;
  uint64_t cycle = 0;
  uint64_t executed = 0;
  uint64_t eeCycleRemainder = 0;
  uint64_t rpcCredit = 0;
  uint64_t lastSpu2Sync = 0;
  // EE cycles taken by an idle IOP but not yet counted, and the bound
  // (0: closed) below which more may wait; see openLazyPath.
  uint64_t pendingEe = 0;
  uint64_t lazyLimitEe = 0;
  IopCpuContext* currentContext = nullptr;
  uint8_t inInterruptDispatch = 0, inAlarmDispatch = 0;
  int32_t callDepth = 0;
  bool callDepthWarned = false;
  // (library, export) pairs already reported as unserved.
  std::set<std::pair<std::string, uint16_t>> unservedImports;
  uint8_t idle = 0;
  uint64_t idleUntil = 0;
  IopHandlerSlot handlerSlots[3];
  IopCdvdPorts cdvdPorts;
  std::unique_ptr<storage::IopCdvd> cdvd;
};

}  // namespace halx::iop
