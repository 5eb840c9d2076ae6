/*
 * Serves guest file and device calls from host files. handleImport dispatches on the export
 * number; an open turns the guest path into a host path and files the host handle under a fresh
 * descriptor, which reads, seeks and closes then look up. Device calls keep a list of guest
 * drivers and run their set-up and tear-down through the executor. State loading is staged:
 * parseState reopens files into a Staged without touching the live tables, and the caller must
 * then commit or discard it, since a Staged does not close its handles by itself.
 */
#include "iop/emu/kernel/iop_ioman.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "iop/emu/iop_emulator.h"
#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_state_io.h"
#include "iop/emu/r3000_interpreter.h"
#include "iop/iop_host.h"

namespace halx::iop {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMinusOne = 0xFFFFFFFF;
constexpr uint32_t kPathLimit = 512;
constexpr uint32_t kDeviceNameLimit = 64;
constexpr size_t kMaxDevices = 16;
constexpr uint32_t kStateVersion = 1;

// The part of a device path below the disc root, or empty when it would
// climb out of it.
std::string discRelative(const std::string& guestPath) {
  std::string rel = guestPath;
  // "cdrom0:\DATA\FILE.BIN;1" loses its device name here, then its version suffix, and comes out
  // as "DATA/FILE.BIN".
  if (const size_t colon = rel.find(':'); colon != std::string::npos) rel = rel.substr(colon + 1);
  if (const size_t version = rel.find(';'); version != std::string::npos) rel.resize(version);
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  // Leading slashes must go, since joining an absolute path to the root would replace the root. A
  // path of slashes alone becomes empty.
  rel.erase(0, rel.find_first_not_of('/'));
  const fs::path p(rel);
  if (rel.empty() || p.has_root_name() || p.has_root_directory()) return {};
  for (const fs::path& element : p) {
    if (element == ".." || element.has_root_name()) return {};
  }
  return rel;
}

}  // namespace

IopIoman::~IopIoman() { closeAll(files_); }

void IopIoman::closeAll(std::map<uint32_t, IopOpenFile>& files) {
  for (auto& [descriptor, file] : files) {
    // Handle 0 means no open host file. Zeroing it afterwards keeps a second pass over the same
    // map from closing it twice.
    if (file.hostHandle) host_->closeHostFile(file.hostHandle);
    file.hostHandle = 0;
  }
}

void IopIoman::reset() {
  closeAll(files_);
  files_.clear();
  devices_.clear();
  nextDescriptor_ = 3;
}

std::string IopIoman::resolveHostPath(const std::string& guestPath) {
  if (guestPath.empty()) return {};
  if (std::string mapped = host_->resolveGuestPath(guestPath); !mapped.empty()) return mapped;
  const std::string rel = discRelative(guestPath);
  const std::string root = host_->configuredPath(kIopPathDiscRoot);
  if (rel.empty() || root.empty()) return {};
  const fs::path joined = fs::path(root) / rel;
  std::error_code ec;
  // The existence test takes any kind of entry, so a directory resolves too. An error from the
  // lookup counts as missing.
  return fs::symlink_status(joined, ec).type() != fs::file_type::not_found && !ec ? joined.string() : std::string();
}

uint32_t IopIoman::read(IopOpenFile& file, uint32_t address, int32_t length) {
  if (length < 0) return kMinusOne;
  if (length == 0) return 0;
  // Nothing longer fits in IOP RAM, so the host buffer never needs to be larger.
  if (static_cast<uint32_t>(length) > kIopMaxReadBuffer) return kMinusOne;
  std::vector<uint8_t> buffer(static_cast<size_t>(length));
  uint64_t got = 0;
  if (!host_->readHostFile(file.hostHandle, static_cast<int64_t>(file.position), buffer.data(), buffer.size(), got)) {
    return kMinusOne;
  }
  if (got == 0) return 0;
  if (got > buffer.size() || !memory_->writeBlock(address, buffer.data(), static_cast<uint32_t>(got))) return kMinusOne;
  // The position moves only after the copy into IOP memory has succeeded, so a failed read can be
  // repeated from the same place.
  file.position += got;
  return static_cast<uint32_t>(got);
}

uint32_t IopIoman::addDevice(uint32_t descriptor, uint32_t gp, IopGuestExecutor& executor) {
  if (!descriptor || devices_.size() >= kMaxDevices) return kMinusOne;
  // The descriptor's first word points to the name and the word at +16 to the ops table, which
  // starts with the set-up and tear-down routines.
  const uint32_t nameAddress = memory_->read32(descriptor), ops = memory_->read32(descriptor + 16);
  const std::string name = nameAddress ? memory_->readCString(nameAddress, kDeviceNameLimit) : std::string();
  if (!nameAddress || !ops || name.empty()) return kMinusOne;
  devices_.push_back({descriptor, gp, name});
  // A zero set-up entry is allowed and counts as success; a negative set-up result refuses the
  // device.
  if (const uint32_t setup = memory_->read32(ops)) {
    if (static_cast<int32_t>(executor.call(setup, descriptor, 0, 0, 0, gp)) < 0) {
      devices_.pop_back();
      return kMinusOne;
    }
  }
  return 0;
}

uint32_t IopIoman::deleteDevice(uint32_t nameAddress, IopGuestExecutor& executor) {
  const std::string name = memory_->readCString(nameAddress, kDeviceNameLimit);
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const IopDeviceEntry& d) { return d.name == name; });
  if (it == devices_.end()) return kMinusOne;
  // Copied because erase invalidates the iterator, while the tear-down still needs the descriptor
  // and the gp recorded at registration.
  const IopDeviceEntry entry = *it;
  devices_.erase(it);
  const uint32_t ops = memory_->read32(entry.descriptor + 16);
  if (ops) {
    if (const uint32_t teardown = memory_->read32(ops + 4)) executor.call(teardown, entry.descriptor, 0, 0, 0, entry.gp);
  }
  return 0;
}

// Only the cdrom device answers, and only its disc-type query.
void IopIoman::deviceControl(const IopCpuContext& ctx) {
  const std::string name = memory_->readCString(ctx.gpr[kRegA0], 128);
  const uint32_t sp = ctx.gpr[kRegSp];
  // The fifth and sixth arguments lie on the guest stack, above the 16 bytes the MIPS calling
  // convention reserves for a0 to a3.
  const uint32_t buffer = memory_->read32(sp + 16), length = memory_->read32(sp + 20);
  if (name.size() < 5 || !buffer || length < 4) return;
  for (size_t k = 0; k < 5; ++k) {
    if (std::tolower(static_cast<unsigned char>(name[k])) != "cdrom"[k]) return;
  }
  memory_->write32(buffer, ctx.gpr[kRegA1] == 0x4325 ? 2 : 0);
}

bool IopIoman::handleImport(uint16_t exportNumber, IopCpuContext& ctx, IopGuestExecutor& executor) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2];
  uint32_t& v0 = ctx.gpr[kRegV0];
  const auto file = files_.find(a0);
  switch (exportNumber) {
    case 4: {
      const std::string guestPath = memory_->readCString(a0, kPathLimit);
      const std::string hostPath = resolveHostPath(guestPath);
      const uint64_t handle = hostPath.empty() ? 0 : host_->openHostFile(hostPath);
      if (!handle) return (v0 = kMinusOne), true;
      // Opens stop at the record limit because parseState accepts no more files than that. The
      // host file is already open at this point, so it has to be closed again.
      if (files_.size() >= kIopStateRecordLimit) {
        host_->closeHostFile(handle);
        return (v0 = kMinusOne), true;
      }
      IopOpenFile opened{handle, 0, 0, a1, guestPath};
      if (!host_->hostFileSize(handle, opened.size)) opened.size = 0;
      v0 = nextDescriptor_++;
      files_[v0] = std::move(opened);
      return true;
    }
    case 5:
      if (file == files_.end()) return (v0 = kMinusOne), true;
      if (file->second.hostHandle) host_->closeHostFile(file->second.hostHandle);
      files_.erase(file);
      v0 = 0;
      return true;
    case 6: v0 = file == files_.end() ? kMinusOne : read(file->second, a1, static_cast<int32_t>(a2)); return true;
    case 7: v0 = a0 == 1 || a0 == 2 ? a2 : kMinusOne; return true;
    case 8: {
      if (file == files_.end() || a2 > 2) return (v0 = kMinusOne), true;
      IopOpenFile& f = file->second;
      // a2 picks the base: 0 the start, 1 the current position, 2 the end. The signed offset
      // clamps at 0 but has no upper bound: 100 from the end of an 8-byte file gives 108.
      const int64_t from = a2 == 0 ? 0 : a2 == 1 ? static_cast<int64_t>(f.position) : static_cast<int64_t>(f.size);
      f.position = static_cast<uint64_t>(std::max<int64_t>(from + static_cast<int32_t>(a1), 0));
      v0 = static_cast<uint32_t>(f.position);
      return true;
    }
    case 9: v0 = 0; return true;
    case 20: v0 = addDevice(a0, ctx.gpr[kRegGp], executor); return true;
    case 21: v0 = deleteDevice(a0, executor); return true;
    case 29:
    case 31:
      deviceControl(ctx);
      v0 = 0;
      return true;
    default: return false;
  }
}

void IopIoman::saveState(std::vector<uint8_t>& out) const {
  StateWriter w(out);
  w.u32(kStateVersion);
  w.u32(nextDescriptor_);
  w.u32(static_cast<uint32_t>(devices_.size()));
  for (const IopDeviceEntry& d : devices_) {
    w.u32(d.descriptor);
    w.u32(d.gp);
    w.string(d.name);
  }
  w.u32(static_cast<uint32_t>(files_.size()));
  for (const auto& [descriptor, f] : files_) {
    w.u32(descriptor);
    w.string(f.guestPath);
    w.u64(f.position);
    w.u64(f.size);
    w.u32(f.mode);
    // A host handle means nothing to a later run, so just the fact that one was open is saved;
    // parseState reopens the file from guestPath.
    w.u8(f.hostHandle ? 1 : 0);
  }
}

bool IopIoman::parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& s) {
  StateReader r(data, size, cursor);
  // Closes whatever an earlier parse left in s, whose handles would be lost by the assignment
  // below.
  discardStaged(s);
  s = Staged{};
  if (r.u32() != kStateVersion) return false;
  s.nextDescriptor = r.u32();
  const uint32_t devices = r.count(256);
  for (uint32_t k = 0; k < devices && r.ok(); ++k) {
    IopDeviceEntry d;
    d.descriptor = r.u32();
    d.gp = r.u32();
    r.string(d.name, 4096);
    s.devices.push_back(std::move(d));
  }
  const uint32_t files = r.count(kIopStateRecordLimit);
  for (uint32_t k = 0; k < files && r.ok(); ++k) {
    const uint32_t descriptor = r.u32();
    IopOpenFile f;
    r.string(f.guestPath, 4096);
    f.position = r.u64();
    f.size = r.u64();
    f.mode = r.u32();
    const bool hadHandle = r.u8() != 0;
    // Checked before opening, so that a record cut short does not open a file from half-read
    // fields.
    if (!r.ok()) break;
    if (hadHandle && !f.guestPath.empty()) {
      const std::string hostPath = resolveHostPath(f.guestPath);
      f.hostHandle = hostPath.empty() ? 0 : host_->openHostFile(hostPath);
      // One file that cannot be reopened fails the whole load, and the discard below closes those
      // opened before it.
      if (!f.hostHandle) r.fail();
      uint64_t fresh = 0;
      if (f.hostHandle && host_->hostFileSize(f.hostHandle, fresh)) f.size = fresh;
    }
    const uint64_t handle = f.hostHandle;
    // A repeated descriptor keeps its first record. The handle was copied out beforehand because f
    // may have been moved from, and a rejected one is closed here as no map owns it.
    if (!s.files.emplace(descriptor, std::move(f)).second && handle) host_->closeHostFile(handle);
  }
  if (!r.ok()) {
    discardStaged(s);
    return false;
  }
  cursor = r.position();
  return true;
}

void IopIoman::discardStaged(Staged& s) {
  closeAll(s.files);
  s.files.clear();
}

void IopIoman::commitState(Staged&& s) {
  closeAll(files_);
  files_ = std::move(s.files);
  // s must not keep the handles it has handed over, or a later discardStaged would close files now
  // in use.
  s.files.clear();
  devices_ = std::move(s.devices);
  nextDescriptor_ = s.nextDescriptor;
}

}  // namespace halx::iop
