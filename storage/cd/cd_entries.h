// The title's disc calls (sceCd) other than streaming, over the module
// state: search and read of files and sectors, init, status and error.
// Each entry answers its v0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/cd/cd_sources.h"
#include "storage/guest_call.h"

namespace storage {

using CdEntryFn = int32_t (*)(CdModuleState&, GuestMemoryView&, const GuestCall&);

// a0 record address, a1 path: 1 and a 32-byte file record, or 0.
int32_t sceCdSearchFile(CdModuleState&, GuestMemoryView&, const GuestCall&);
// a0 lbn, a1 sectors, a2 buffer: 1 read, 0 failed (guest bytes untouched by
// a rejected guess at the argument order, the named buffer zeroed). The
// buffer must be main memory with room for every sector, else the read fails.
int32_t sceCdRead(CdModuleState&, GuestMemoryView&, const GuestCall&);
int32_t sceCdInit(CdModuleState&, GuestMemoryView&, const GuestCall&);
int32_t sceCdMmode(CdModuleState&, GuestMemoryView&, const GuestCall&);
int32_t sceCdGetError(CdModuleState&, GuestMemoryView&, const GuestCall&);
int32_t sceCdStatus(CdModuleState&, GuestMemoryView&, const GuestCall&);
// Calls that only need the answer 2.
int32_t cdHleComplete(CdModuleState&, GuestMemoryView&, const GuestCall&);

// The 32-byte record at `addr` (RDRAM or scratchpad, whole), else false.
bool writeCdFileRecord(GuestMemoryView& memory, uint32_t addr, std::string_view guestPath,
                       const RegisteredCdFile& file);
// Bytes below 32 other than tab, line feed and return, and bytes above 126, as '.'.
std::string sanitizeForLog(std::string_view text);

}  // namespace storage
