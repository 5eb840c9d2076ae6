// Whether a boot file is the one this program's translated code came from.
// The program runs one executable's code ahead of time; a file whose entry
// has no translated function cannot run at all, and one with another
// CRC-32 runs the program's code over foreign data.
#pragma once

#include <cstdint>
#include <string>

struct GuestModuleTable;

struct BootIdentity {
  std::string refusal;  // non-empty: the file cannot run here
  std::string warning;  // non-empty: it may run, but is not the translated file
};

// `module` is the registered main module; one without a source name (no
// translated code of a known file) accepts every boot file.
BootIdentity checkBootIdentity(const GuestModuleTable& module, const std::string& path, uint32_t entry,
                               uint32_t crc, bool crcValid);
