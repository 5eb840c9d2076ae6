/*
 * Compares a boot file's entry address and CRC-32 with the module table and answers in text: a
 * refusal outranks a warning, and both stay empty when the table names no source file.
 */
#include "runtime/boot/boot_identity.h"

#include <cstdio>

#include "runtime/dispatch/guest_function_table.h"

namespace {

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace

BootIdentity checkBootIdentity(const GuestModuleTable& module, const std::string& path, uint32_t entry,
                               uint32_t crc, bool crcValid) {
  BootIdentity id;
  if (!module.sourceName || !*module.sourceName) return id;
  const std::string runs = module.sourceName + std::string(" (CRC-32 ") + hex8(module.sourceCrc) + ")";
  u32 slot = 0;
  // guestSlotIndex runs first because slot holds a usable index only once it succeeds; a null
  // table or an empty slot counts as untranslated.
  const bool translated = guestSlotIndex(module.textStart, module.textEnd, module.slotCount, entry, slot) &&
                          module.table && module.table[slot];
  if (!translated) {
    id.refusal = path + ": its entry " + hex8(entry) + " is not translated code of this program, which runs " + runs;
  } else if (crcValid && crc != module.sourceCrc) {
    id.warning = "Warning: " + path + " has CRC-32 " + hex8(crc) + "; this program's code was translated from " +
                 runs + ", so it may not run as that file would";
  }
  return id;
}
