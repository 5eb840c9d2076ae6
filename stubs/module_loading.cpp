/*
 * Serves the guest's requests to load executables and IOP modules. For an executable, the guest
 * path is resolved to a host file, its header is checked, its segments are copied into guest
 * memory, and the entry point, gp and stack pointer are written to the caller's block. For a
 * module, the path or a hash of the image gives a name, the attached IopModulePort does the load,
 * and the accepted id is recorded in a shared registry guarded by its lock. Failures reach the
 * guest as -1.
 */
#include "stubs/module_loading.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "runtime/boot/io_paths.h"
#include "runtime/ps2_runtime.h"
#include "runtime/boot/guest_paths.h"
#include "stubs/sdk_runtime_state.h"

namespace ps2_stubs {
namespace fs = std::filesystem;

namespace {

constexpr u32 PT_LOAD = 1, PT_MIPS_REGINFO = 0x70000000, SHT_MIPS_REGINFO = 0x70000006;

// memcpy allows fields at unaligned addresses. The bytes are taken in host order, so the host has
// to be little-endian like the file.
template <typename T>
T le(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads `n` bytes at a 64-bit file offset; false on a short read.
bool readAt(std::ifstream& in, u64 offset, void* out, u64 n) {
  // Stream offsets are signed, so a larger value would turn negative in the cast below.
  if (offset > static_cast<u64>(INT64_MAX)) return false;
  // An earlier short read leaves the end and fail bits set, and seeking on a failed stream does
  // nothing, so they are cleared first.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<u64>(in.gcount()) == n;
}

bool readAt(const ElfReadAt& read, u64 offset, void* out, u64 n) { return read(offset, out, n); }

// A configured root wins, then the ELF's directory, then the current directory. leaf is appended
// to the last two only, since a configured root already names the final directory.
std::string baseDirectory(const std::string& root, const std::string& elfDir, const char* leaf) {
  std::string base = root;
  if (base.empty() && !elfDir.empty()) base = leaf ? (fs::path(elfDir) / leaf).string() : elfDir;
  if (base.empty()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return leaf ? leaf : ".";
    base = (leaf ? cwd / leaf : cwd).lexically_normal().string();
  }
  return base;
}

// Looks for the MIPS register-info record in the program headers first and in the section headers
// after that; a failed header read ends only its own loop. The gp value is the last word of the
// 24-byte record. A result of 0 means none was found, and SifLoadElfPart then keeps the guest's
// current gp.
u32 findReginfoGp(const ElfReadAt& in, const u8* header) {
  const u32 phoff = le<u32>(header + 28), shoff = le<u32>(header + 32);
  const u16 phentsize = le<u16>(header + 42), phnum = le<u16>(header + 44);
  const u16 shentsize = le<u16>(header + 46), shnum = le<u16>(header + 48);
  u64 at = 0;
  bool found = false;
  for (u32 i = 0; i < phnum && !found; ++i) {
    u8 ph[32];
    if (!readAt(in, u64{phoff} + u64{i} * phentsize, ph, 32)) break;
    if (le<u32>(ph) == PT_MIPS_REGINFO && le<u32>(ph + 16) >= 24) {
      at = le<u32>(ph + 4);
      found = true;
    }
  }
  for (u32 j = 0; j < shnum && !found; ++j) {
    u8 sh[40];
    if (!readAt(in, u64{shoff} + u64{j} * shentsize, sh, 40)) break;
    if (le<u32>(sh + 4) == SHT_MIPS_REGINFO && le<u32>(sh + 20) >= 24) {
      at = le<u32>(sh + 16);
      found = true;
    }
  }
  u8 reginfo[24];
  if (!found || !readAt(in, at, reginfo, 24)) return 0;
  return le<u32>(reginfo + 20);
}

// Loads every PT_LOAD segment; an empty result means success.
std::string loadSegments(const ElfReadAt& in, const u8* header, u8* rdram, PS2Runtime* runtime, bool& loadedAny) {
  const u32 phoff = le<u32>(header + 28);
  const u16 phentsize = le<u16>(header + 42), phnum = le<u16>(header + 44);
  for (u32 i = 0; i < phnum; ++i) {
    u8 ph[32];
    if (!readAt(in, u64{phoff} + u64{i} * phentsize, ph, 32)) return "failed to read ELF program headers";
    const u32 type = le<u32>(ph), offset = le<u32>(ph + 4), vaddr = le<u32>(ph + 8);
    const u32 filesz = le<u32>(ph + 16), memsz = le<u32>(ph + 20);
    // Entries that occupy no memory are skipped and do not set loadedAny, so a file holding
    // nothing else is reported as having no loadable segments.
    if (type != PT_LOAD || memsz == 0) continue;
    if (filesz > memsz) return "ELF segment filesz > memsz";
    u8* destination;
    // Without a runtime the masked address is used as it is; with one, translateAddress has to
    // accept the address.
    u32 translated = vaddr & PS2_RAM_MASK;
    // An address the guest could not reach is the guest's failure, not the host's.
    if (runtime && !runtime->translateAddress(vaddr, translated)) return "ELF segment address does not translate";
    // Held in 64 bits so that adding memsz cannot wrap past the range checks below.
    const u64 at = translated;
    // The subtraction is unsigned, so addresses below the scratchpad base wrap to large values and
    // one comparison tests both ends.
    if (runtime && vaddr - PS2_SCRATCHPAD_BASE < PS2_SCRATCHPAD_SIZE) {
      if (at + memsz > PS2_SCRATCHPAD_SIZE || !runtime->scratchpad()) return "ELF scratchpad segment out of range";
      destination = runtime->scratchpad() + at;
    } else {
      if (at + memsz > PS2_RAM_SIZE) return "ELF RDRAM segment out of range";
      destination = rdram + at;
    }
    if (filesz > 0 && !readAt(in, offset, destination, filesz)) return "failed to read ELF segment payload";
    // Memory beyond the file data must start at zero: filesz 0x100 with memsz 0x180 clears the
    // last 0x80 bytes.
    std::memset(destination + filesz, 0, memsz - filesz);
    loadedAny = true;
  }
  return {};
}

u32 elfFailureLogs = 0;

// ELF32, little-endian, an executable for MIPS: anything else is refused
// before a byte of it is placed.
const char* headerFault(const u8* header) {
  if (std::memcmp(header, "\x7F" "ELF", 4) != 0) return "not an ELF file";
  if (header[4] != 1) return "not a 32-bit ELF";
  if (header[5] != 1) return "not a little-endian ELF";
  if (le<u16>(header + 16) != 2 || le<u16>(header + 18) != 8) return "not a MIPS executable ELF";
  return nullptr;
}

// Modules loaded through the SIF calls, saturating at 24.
void countModuleLoad() {
  // Takes the registry lock itself, so it must not be called with that lock held; std::mutex is
  // not recursive.
  std::lock_guard<std::mutex> g(sifModuleRegistry().lock);
  if (sifModuleRegistry().moduleLogs < 24) ++sifModuleRegistry().moduleLogs;
}

}  // namespace

// With a null port, both module loads return -1.
void attachIopModules(PS2Runtime* runtime, IopModulePort* port) { sdkState(runtime).iop = port; }

// Returns an empty string on success and a reason otherwise. entry and gp are assigned only after
// all segments are in place, so a failed call leaves the caller's values untouched.
std::string placeEeElf(const ElfReadAt& read, u8* rdram, PS2Runtime* runtime, u32& entry, u32& gp) {
  u8 header[52];
  if (!readAt(read, 0, header, 52)) return "failed to read ELF header";
  if (const char* fault = headerFault(header)) return fault;
  bool loadedAny = false;
  std::string reason = loadSegments(read, header, rdram, runtime, loadedAny);
  if (!reason.empty()) return reason;
  if (!loadedAny) return "ELF has no loadable segments";
  entry = le<u32>(header + 24);
  gp = findReginfoGp(read, header);
  return {};
}

SifModuleRegistry& sifModuleRegistry() {
  static SifModuleRegistry r;
  return r;
}

std::string normalizeModulePath(std::string_view path) {
  std::string r(path);
  std::replace(r.begin(), r.end(), '\\', '/');
  const size_t semi = r.find(';');
  // Only a suffix made up of digits is removed, so "A.IRX;1" becomes "A.IRX" while "A.IRX;x" stays
  // whole. The length test is needed because all_of is true for an empty range and would otherwise
  // strip a bare trailing semicolon.
  if (semi != std::string::npos && semi + 1 < r.size() &&
      std::all_of(r.begin() + static_cast<long>(semi) + 1, r.end(), [](char c) { return c >= '0' && c <= '9'; }))
    r.erase(semi);
  size_t lead = 0;
  while (lead < r.size() && (r[lead] == '/' || r[lead] == '\\')) ++lead;
  return r.substr(lead);
}

// Keeps byId and byKey in step: a key points to one id, the latest registered under it. Keys are
// normalized and lower-cased, so spellings that differ in case or slashes share an entry.
// Repeating the same id and key only adds a reference.
s32 registerLoadedModule(const std::string& name, s32 id) {
  if (name.empty() || id < 1) return -1;
  std::string key = normalizeModulePath(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key.empty()) return -1;
  SifModuleRegistry& r = sifModuleRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto same = r.byId.find(id);
  if (same != r.byId.end()) {
    if (same->second.key == key) {
      same->second.loaded = true;
      ++same->second.refs;
      return id;
    }
    // The id now belongs to another module. Its old key is dropped only if it still points here,
    // because another id may have taken that key over since.
    auto old = r.byKey.find(same->second.key);
    if (old != r.byKey.end() && old->second == id) r.byKey.erase(old);
  }
  auto owner = r.byKey.find(key);
  if (owner != r.byKey.end() && owner->second != id) {
    auto m = r.byId.find(owner->second);
    if (m != r.byId.end()) {
      // The previous holder of this key keeps its record but is marked unloaded with no
      // references.
      m->second.loaded = false;
      m->second.refs = 0;
    }
  }
  r.byKey[key] = id;
  r.byId[id] = TrackedModule{id, name, key, 1, true};
  // Keeps nextId above every id registered here.
  if (id >= r.nextId) r.nextId = id + 1;
  return id;
}

// Stops at a zero byte or after maxLength characters, whichever comes first, so a longer string is
// cut without notice. The mask wraps reads at the end of RAM.
std::string readRdramCString(u8* rdram, u32 address, size_t maxLength) {
  std::string s;
  if (!rdram || address == 0) return s;
  for (size_t k = 0; k < maxLength; ++k) {
    const char c = static_cast<char>(rdram[(address + k) & PS2_RAM_MASK]);
    if (c == 0) break;
    s += c;
  }
  return s;
}

bool copyGuestBytes(u8* rdram, u32 address, u32 length, u32 limit, std::vector<u8>& out) {
  out.clear();
  // An empty copy succeeds before the pointer is looked at, so a call without arguments may pass
  // address 0.
  if (length == 0) return true;
  if (!rdram || address == 0 || length > limit) return false;
  out.assign(length, 0);
  for (u32 k = 0; k < length; ++k) {
    // Each byte's address is looked up separately, so the range need not be contiguous on the
    // host. One failed lookup empties the output and no partial copy is returned.
    const u8* p = guestPointer(rdram, address + k);
    if (!p) {
      out.clear();
      return false;
    }
    out[k] = *p;
  }
  return true;
}

// An empty result means the path is refused. Host, disc and memory card paths are each joined to
// their own base directory.
std::string resolveGuestLoadPath(const std::string& guestPath) {
  if (guestPath.empty()) return {};
  const IopDevicePath parsed = parseIopDevicePath(guestPath);
  const IoPathSettings& s = ioPathSettings();
  switch (parsed.kind) {
    case IopDeviceKind::Host: return joinHostPath(baseDirectory(s.hostRoot, s.elfDirectory, nullptr), parsed.rest);
    case IopDeviceKind::Cdrom: return joinHostPath(baseDirectory(s.cdRoot, s.elfDirectory, nullptr), parsed.rest);
    case IopDeviceKind::Mc0: return joinHostPath(baseDirectory(s.mc0Root, s.elfDirectory, "mc0"), parsed.rest);
    default: return {};  // drive-letter paths never leave the roots either
  }
}

s32 SifLoadElfPart(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 pathAddress, const std::string&,
                   u32 execDataAddress) {
  if (!rdram || !ctx) return -1;
  const std::string path = readRdramCString(rdram, pathAddress, 252);
  if (path.empty()) return -1;
  const std::string host = resolveGuestLoadPath(path);
  if (host.empty()) return -1;
  auto fail = [&](const char* reason) {
    // The cap of 16 covers all calls in the process; once it is reached, failures still return -1
    // but print nothing.
    if (elfFailureLogs < 16) {
      ++elfFailureLogs;
      std::fprintf(stderr, "[SifLoadElfPart] failed path=\"%s\" host=\"%s\" reason=%s\n", path.c_str(), host.c_str(),
                   reason);
    }
    return -1;
  };
  std::ifstream in(host, std::ios::binary);
  if (!in) return fail("failed to open ELF");
  u32 entry = 0, gp = 0;
  const std::string reason =
      placeEeElf([&in](u64 offset, void* out, u64 n) { return readAt(in, offset, out, n); }, rdram, runtime, entry, gp);
  if (!reason.empty()) return fail(reason.c_str());
  if (gp == 0) gp = arg32(ctx, GPR_GP);
  // The block holds the entry point, gp, the caller's current stack pointer and a zero word. An
  // address of 0 means the guest does not want it.
  const u32 exec[4] = {entry, gp, arg32(ctx, GPR_SP), 0};
  if (execDataAddress) {
    if (!guestPointer(rdram, execDataAddress)) return -1;
    writeGuestSpan(rdram, execDataAddress, exec, sizeof exec);
  }
  return 0;
}

void sceSifLoadElf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setReturn32(ctx, SifLoadElfPart(rdram, ctx, runtime, arg32(ctx, GPR_A0), "all", arg32(ctx, GPR_A1)));
}

// a1 holds a string here, so the block address comes from a2, whereas sceSifLoadElf takes it from
// a1.
void sceSifLoadElfPart(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  std::string section = readRdramCString(rdram, arg32(ctx, GPR_A1), 252);
  if (section.empty()) section = "all";
  setReturn32(ctx, SifLoadElfPart(rdram, ctx, runtime, arg32(ctx, GPR_A0), section, arg32(ctx, GPR_A2)));
}

void SifLoadModule(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const std::string path = readRdramCString(rdram, arg32(ctx, GPR_A0), 260);
  if (path.empty()) return setReturn32(ctx, -1);
  std::vector<u8> args;
  const u32 length = arg32(ctx, GPR_A1);
  if (length && (!copyGuestBytes(rdram, arg32(ctx, GPR_A2), length, 0x10000, args))) return setReturn32(ctx, -1);
  IopModulePort* iop = runtime ? sdkState(runtime).iop : nullptr;
  if (!iop) return setReturn32(ctx, -1);
  const auto [accepted, id] = iop->loadModule(path, args.empty() ? nullptr : args.data(), length);
  // Ids below 1 are treated as failures even when accepted, matching what registerLoadedModule
  // refuses.
  if (!accepted || id < 1) return setReturn32(ctx, -1);
  registerLoadedModule(path, id);
  countModuleLoad();
  setReturn32(ctx, id);
}

void SifLoadModuleBuffer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 image = arg32(ctx, GPR_A0);
  if (!rdram || image == 0) return setReturn32(ctx, -1);
  u64 h = 0x14650FB0739D0383ull;
  // A buffer has no path, so the first 2048 bytes are hashed, XOR then multiply for each byte, to
  // make a name. Loading the same bytes again gives the same registry key, whatever address they
  // sit at.
  for (u32 i = 0; i < 2048; ++i) h = (h ^ rdram[(image + i) & PS2_RAM_MASK]) * 0x100000001B3ull;
  char name[40];
  std::snprintf(name, sizeof name, "iopbuf:fnv64:%016llx", static_cast<unsigned long long>(h));
  std::vector<u8> args;
  const u32 length = arg32(ctx, GPR_A1);
  IopModulePort* iop = runtime ? sdkState(runtime).iop : nullptr;
  if (!copyGuestBytes(rdram, arg32(ctx, GPR_A2), length, 0x10000, args) || !iop) return setReturn32(ctx, -1);
  const auto [accepted, id] = iop->loadModuleBuffer(image, args.empty() ? nullptr : args.data(), length);
  if (!accepted || id < 1) return setReturn32(ctx, -1);
  registerLoadedModule(name, id);
  countModuleLoad();
  setReturn32(ctx, id);
}

void sceSifLoadModule(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifLoadModule(rdram, ctx, runtime); }
void sceSifLoadModuleBuffer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  SifLoadModuleBuffer(rdram, ctx, runtime);
}

}  // namespace ps2_stubs
