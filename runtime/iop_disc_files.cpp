/*
 * Maps cdrom paths found in a disc image to text tokens, and tokens back to byte ranges; both
 * directions share one locked map, so extent() knows a token once resolve() has stored it.
 */
#include "runtime/iop_disc_files.h"

#include "runtime/boot/guest_paths.h"
#include "storage/cd/cd_paths.h"

std::string IopDiscFiles::resolve(std::string_view guestPath, const std::filesystem::path& image) {
  if (image.empty() || ps2_stubs::parseIopDevicePath(guestPath).kind != ps2_stubs::IopDeviceKind::Cdrom) return {};
  std::lock_guard lock(lock_);
  storage::IsoFileExtent found;
  if (!index_.lookup(image, guestPath, found)) return {};
  // Never a host path: it has no folder and names the device it came from.
  std::string token = "disc image:" + storage::normalizeCdPath(guestPath);
  // The sector number is widened to 64 bits before the multiply, so the byte offset may exceed 4
  // GiB.
  tokens_[token] = {image, uint64_t{found.lbn} * storage::kCdSectorSize, found.size};
  return token;
}

bool IopDiscFiles::extent(std::string_view token, IopDiscExtent& out) const {
  std::lock_guard lock(lock_);
  const auto it = tokens_.find(std::string(token));
  if (it == tokens_.end()) return false;
  out = it->second;
  return true;
}
