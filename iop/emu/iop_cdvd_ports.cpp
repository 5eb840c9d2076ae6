/*
 * Serves the guest's cdvd imports on the host. The argument registers and gp go into the service,
 * its answer goes to v0, and a callback it left pending becomes an alarm on the IOP clock. Paths
 * are accepted for the service only when they name the cdrom device.
 */
#include "iop/emu/iop_cdvd_ports.h"

#include "iop/emu/iop_emulator_impl.h"
#include "iop/iop_device_path.h"

namespace halx::iop {

namespace {

// A cdvd call's answer waits this long, so it runs after the export returned.
constexpr uint64_t kCdvdCallbackDelay = 128;

}  // namespace

std::optional<std::string> IopCdvdPorts::cdRelativePath(std::string_view path) {
  const IopDevicePath parsed = parseIopDevicePath(path);
  if (parsed.kind != kIopDeviceCdrom) return std::nullopt;
  return parsed.relativePath;
}

bool IopEmulator::Impl::serveCdvd(uint16_t number, IopCpuContext& ctx) {
  const std::optional<uint32_t> v0 =
      cdvd->handleImport(number, {ctx.gpr[kRegA0], ctx.gpr[kRegA1], ctx.gpr[kRegA2], ctx.gpr[kRegGp]});
  // An empty result leaves v0 untouched and arms no alarm.
  if (!v0) return false;
  ctx.gpr[kRegV0] = *v0;
  const storage::IopCdvdPendingCallback callback = cdvd->takePendingCallback();
  // A call made at cycle 1000 gets its callback alarm at cycle 1128.
  if (callback.pending) addAlarm(cycle + kCdvdCallbackDelay, {callback.function, callback.gp, callback.reason});
  return true;
}

}  // namespace halx::iop
