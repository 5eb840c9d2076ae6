// sceSifLoadElf / sceSifLoadElfPart (an EE executable read from the host
// and placed straight into guest memory) and sceSifLoadModule /
// sceSifLoadModuleBuffer (IOP modules handed to the IOP side), with the
// process-wide registry of loaded modules.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/iop_module_port.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {

// The IOP side's module loading, as the runtime provides it.
void attachIopModules(PS2Runtime* runtime, IopModulePort* port);

// Reads n bytes at an offset of an EE executable; false on a short read.
using ElfReadAt = std::function<bool(u64 offset, void* out, u64 n)>;
// Places an EE executable's loadable segments into guest memory (through the
// runtime's address translation when there is one). Empty on success, with
// the entry and the register-information gp (0 when none); otherwise the
// reason: not ELF32 little-endian MIPS, a segment out of range or at an
// address that does not translate, a short read.
std::string placeEeElf(const ElfReadAt& read, u8* rdram, PS2Runtime* runtime, u32& entry, u32& gp);

struct TrackedModule {
  s32 id = 0;
  std::string path;
  std::string key;
  s32 refs = 0;
  bool loaded = false;
};

struct SifModuleRegistry {
  std::mutex lock;
  std::unordered_map<s32, TrackedModule> byId;
  std::unordered_map<std::string, s32> byKey;
  s32 nextId = 1;
  u32 moduleLogs = 0;
};
SifModuleRegistry& sifModuleRegistry();

// '\' to '/', ";digits" version removed, leading slashes dropped.
std::string normalizeModulePath(std::string_view path);
s32 registerLoadedModule(const std::string& name, s32 id);

std::string readRdramCString(u8* rdram, u32 address, size_t maxLength);
bool copyGuestBytes(u8* rdram, u32 address, u32 length, u32 limit, std::vector<u8>& out);
std::string resolveGuestLoadPath(const std::string& guestPath);

s32 SifLoadElfPart(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 pathAddress, const std::string& section,
                   u32 execDataAddress);
void SifLoadModule(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifLoadModuleBuffer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

void sceSifLoadElf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElfPart(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModule(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModuleBuffer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
