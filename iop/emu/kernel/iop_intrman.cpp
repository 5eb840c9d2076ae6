/*
 * Serves the guest's interrupt management imports and runs the handlers registered through them.
 * Handlers and enable flags live in two separate maps keyed by line, so a line may be registered
 * and enabled in either order, and runHandler needs both before it calls guest code. Saving writes
 * both maps; loading goes through parseState into a staged copy, which commitState then swaps in.
 */
#include "iop/emu/kernel/iop_intrman.h"

#include "iop/emu/iop_emulator.h"
#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_state_io.h"
#include "iop/emu/r3000_interpreter.h"

namespace halx::iop {
namespace {

constexpr uint32_t kStateVersion = 1;
// The imports and parseState share this limit, so a table filled by the guest stays within the
// count accepted on load.
constexpr uint32_t kMaxEntries = kIopStateRecordLimit;
constexpr uint32_t kHandlerBudget = 100000;

}  // namespace

bool IopIntrman::handleImport(uint16_t exportNumber, IopCpuContext& ctx, IopGuestExecutor& executor) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2], a3 = ctx.gpr[kRegA3];
  const int32_t line = static_cast<int32_t>(a0);
  uint32_t& v0 = ctx.gpr[kRegV0];
  const bool served = (exportNumber >= 3 && exportNumber <= 9) || (exportNumber >= 14 && exportNumber <= 18) ||
                      exportNumber == 23 || exportNumber == 24 || exportNumber == 25 || exportNumber == 28 ||
                      exportNumber == 30;
  if (!served) return false;
  // Set after the served test, so v0 is unchanged when the import is declined.
  v0 = 0;
  // A line the state could not hold is refused before anything changes.
  if (((exportNumber == 4 && !handlers_.count(line) && handlers_.size() >= kMaxEntries)) ||
      ((exportNumber == 6 || exportNumber == 7) && !enabled_.count(line) && enabled_.size() >= kMaxEntries)) {
    v0 = 0xFFFFFFFF;
    return true;
  }
  switch (exportNumber) {
    // The caller's gp is kept with the handler, which needs it to reach its module's data when run
    // later.
    case 4: handlers_[line] = {a2, a3, ctx.gpr[kRegGp]}; return true;
    case 5: handlers_.erase(line); return true;
    case 6:
      enabled_[line] = true;
      // Shifting a 32-bit value by 32 or more is undefined, so higher lines are recorded in the
      // map alone.
      if (a0 < 32) memory_->setInterruptMask(memory_->interruptMask() | (1u << a0));
      return true;
    case 7:
      if (a1) memory_->write32(a1, a0);
      if (a0 < 32) memory_->setInterruptMask(memory_->interruptMask() & ~(1u << a0));
      // Disabling stores false instead of erasing, so even a line never enabled takes an entry and
      // counts towards the limit.
      enabled_[line] = false;
      return true;
    case 8: memory_->write32(0x1F801078, 0); return true;
    case 9: memory_->write32(0x1F801078, 1); return true;
    case 14:
      // The guest function is in a0 and its arguments move down one register; its result goes back
      // in v0.
      if (a0) v0 = executor.callWithBudget(a0, a1, a2, a3, 0, ctx.gpr[kRegGp], kHandlerBudget);
      return true;
    case 17:
      // The current value is handed to the guest before zero is written.
      if (a0) memory_->write32(a0, memory_->interruptControl());
      memory_->write32(0x1F801078, 0);
      return true;
    case 18: memory_->write32(0x1F801078, a0 ? 1 : 0); return true;
    default: return true;  // 3, 15, 16, 23, 24, 25, 28, 30
  }
}

bool IopIntrman::runHandler(int32_t line, IopGuestExecutor& executor) {
  const auto on = enabled_.find(line);
  if (on == enabled_.end() || !on->second) return false;
  const auto handler = handlers_.find(line);
  if (handler == handlers_.end() || !handler->second.function) return false;
  // Copied: the handler may re-register its own line while it runs.
  const IopIntrHandler h = handler->second;
  executor.callWithBudget(h.function, h.argument, 0, 0, 0, h.gp, kHandlerBudget);
  return true;
}

void IopIntrman::reset() {
  handlers_.clear();
  enabled_.clear();
}

// Each map is written as a count and then its records, after the version. parseState must read the
// fields in this same order.
void IopIntrman::saveState(std::vector<uint8_t>& out) const {
  StateWriter w(out);
  w.u32(kStateVersion);
  w.u32(static_cast<uint32_t>(handlers_.size()));
  for (const auto& [line, h] : handlers_) {
    w.u32(static_cast<uint32_t>(line));
    w.u32(h.function);
    w.u32(h.argument);
    w.u32(h.gp);
  }
  w.u32(static_cast<uint32_t>(enabled_.size()));
  for (const auto& [line, on] : enabled_) {
    w.u32(static_cast<uint32_t>(line));
    w.u8(on ? 1 : 0);
  }
}

// Fills only the staged copy, so a failed parse leaves the live maps as they were.
bool IopIntrman::parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& s) const {
  StateReader r(data, size, cursor);
  s = {};
  if (r.u32() != kStateVersion) return false;
  const uint32_t handlers = r.count(kMaxEntries);
  // Testing ok each round ends the loop early when the data runs out.
  for (uint32_t k = 0; k < handlers && r.ok(); ++k) {
    const int32_t line = static_cast<int32_t>(r.u32());
    IopIntrHandler h;
    h.function = r.u32();
    h.argument = r.u32();
    h.gp = r.u32();
    s.handlers[line] = h;  // a repeated line takes its last record
  }
  const uint32_t entries = r.count(kMaxEntries);
  for (uint32_t k = 0; k < entries && r.ok(); ++k) {
    const int32_t line = static_cast<int32_t>(r.u32());
    s.enabled[line] = r.u8() != 0;
  }
  if (!r.ok()) return false;
  // Advanced once everything has been read, so the next reader starts after this record.
  cursor = r.position();
  return true;
}

void IopIntrman::commitState(Staged&& s) {
  handlers_ = std::move(s.handlers);
  enabled_ = std::move(s.enabled);
}

}  // namespace halx::iop
