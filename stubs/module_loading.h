// sceSifLoadElf / sceSifLoadElfPart (an EE executable read from the host
// and placed straight into guest memory) and sceSifLoadModule /
// sceSifLoadModuleBuffer (IOP modules handed to the IOP side), with the
// process-wide registry of loaded modules.
#pragma once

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
