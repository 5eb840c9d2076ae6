#include "stubs/guest_file_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "stubs/hle_support.h"

namespace ps2_stubs {
namespace fs = std::filesystem;

namespace {

// 1 exists, 0 missing (or a name the host cannot have), -1 unknown.
int pathExists(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  if (!ec) return 1;
  const int e = ec.value();
  if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG || e == EINVAL || e == EHOSTUNREACH || e == ENETUNREACH) return 0;
  return -1;
}

}  // namespace

HostOpenFile::~HostOpenFile() {
  if (stream_) std::fclose(stream_);
}

s64 HostOpenFile::read(void* buffer, u64 length) {
  if ((!buffer && length) || !stream_) return -1;
  const size_t n = std::fread(buffer, 1, length, stream_);
  if (n < length && std::ferror(stream_)) {
    std::clearerr(stream_);
    return -1;
  }
  return static_cast<s64>(n);
}

s64 HostOpenFile::write(const void* buffer, u64 length) {
  if ((!buffer && length) || !stream_) return -1;
  const size_t n = std::fwrite(buffer, 1, length, stream_);
  if (n < length && std::ferror(stream_)) {
    std::clearerr(stream_);
    return -1;
  }
  return static_cast<s64>(n);
}

s64 HostOpenFile::seek(s64 offset, int whence) {
  if (!stream_ || offset < INT32_MIN || offset > INT32_MAX) return -1;
  if (std::fseek(stream_, static_cast<long>(offset), whence) != 0) return -1;
  return tell();
}

s64 HostOpenFile::tell() {
  if (!stream_) return -1;
  const long p = std::ftell(stream_);
  return p < 0 ? -1 : p;
}

s64 MemoryOpenFile::read(void* buffer, u64 length) {
  if (!buffer && length) return -1;
  const u64 left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  const u64 n = std::min(length, left);
  if (n) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<s64>(n);
}

s64 MemoryOpenFile::seek(s64 offset, int whence) {
  s64 base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<s64>(position_); break;
    case 2: base = static_cast<s64>(bytes_.size()); break;
    default: return -1;
  }
  const s64 next = base + offset;
  if (next < 0 || next > static_cast<s64>(bytes_.size())) return -1;
  position_ = static_cast<u64>(next);
  return next;
}

const char* hostOpenMode(u32 flags) {
  const u32 access = flags & 3;
  const bool readable = (flags & FIO_READ) || access == 3;
  const bool writable = (flags & FIO_WRITE) || access == 3;
  const bool append = flags & FIO_APPEND, create = flags & FIO_CREATE, truncate = flags & FIO_TRUNCATE;
  if (readable && writable) return truncate ? "w+b" : append ? "a+b" : "r+b";
  if (writable) return append ? "ab" : (create || truncate) ? "wb" : "r+b";
  return "rb";
}

s32 GuestFileTable::open(std::string_view guestPath, u32 flags, const GuestPathRoots& roots, const Rom0Store& rom0) {
  const IopDevicePath parsed = parseIopDevicePath(guestPath);
  if (parsed.kind == IopDeviceKind::Invalid) return -1;
  std::unique_ptr<IPS2OpenFile> file;
  if (parsed.kind == IopDeviceKind::Rom0) {
    if ((flags & 3) != 1 || (flags & (FIO_CREATE | FIO_TRUNCATE))) return -1;
    std::vector<u8> content;
    if (!rom0.lookup(parsed.rest, content)) return -1;
    file = std::make_unique<MemoryOpenFile>(std::move(content));
  } else {
    fs::path host;
    if (!mapGuestPathToHost(guestPath, roots, host)) return -1;
    const int exists = pathExists(host);
    if (exists < 0) return -1;
    if (exists && (flags & (FIO_CREATE | FIO_EXCLUSIVE)) == (FIO_CREATE | FIO_EXCLUSIVE)) return -1;
    std::FILE* stream = std::fopen(host.string().c_str(), hostOpenMode(flags));
    if (!stream && !exists && (flags & FIO_CREATE) && (flags & 3) == 3 && !(flags & (FIO_APPEND | FIO_TRUNCATE)))
      stream = std::fopen(host.string().c_str(), "w+b");
    if (!stream) return -1;
    file = std::make_unique<HostOpenFile>(stream);
  }
  std::lock_guard<std::mutex> g(lock_);
  const s32 descriptor = std::max<s32>(3, nextDescriptor_);
  nextDescriptor_ = descriptor + 1;
  entries_[descriptor] = GuestFileEntry{std::move(file), parsed.device, std::string(guestPath), flags};
  return descriptor;
}

s32 GuestFileTable::close(s32 descriptor) {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.erase(descriptor) ? 0 : -1;
}

s64 GuestFileTable::read(s32 descriptor, void* buffer, u64 length) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(descriptor);
  return it == entries_.end() ? -1 : it->second.file->read(buffer, length);
}

s64 GuestFileTable::write(s32 descriptor, const void* buffer, u64 length) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(descriptor);
  return it == entries_.end() ? -1 : it->second.file->write(buffer, length);
}

s64 GuestFileTable::seek(s32 descriptor, s64 offset, int whence, s64 limit) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(descriptor);
  if (it == entries_.end()) return -1;
  IPS2OpenFile& file = *it->second.file;
  const s64 before = file.tell();
  const s64 target = file.seek(offset, whence);
  if (target > limit && before >= 0) file.seek(before, 0);
  return target;
}

std::vector<OpenFileInfo> GuestFileTable::listOpenFiles() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<OpenFileInfo> out;
  for (const auto& [d, e] : entries_) out.push_back({d, e.device, e.guestPath});
  return out;
}

bool GuestFileTable::hasOpenWriter() {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [d, e] : entries_)
    if (e.flags & FIO_WRITE) return true;
  return false;
}

void GuestFileTable::saveState(std::vector<u8>& out) {
  std::lock_guard<std::mutex> g(lock_);
  appendU32(out, 1);
  appendU32(out, static_cast<u32>(nextDescriptor_));
  appendU32(out, static_cast<u32>(entries_.size()));
  for (const auto& [d, e] : entries_) {
    appendU32(out, static_cast<u32>(d));
    appendU32(out, static_cast<u32>(e.device.size()));
    appendBytes(out, e.device.data(), e.device.size());
    appendU32(out, static_cast<u32>(e.guestPath.size()));
    appendBytes(out, e.guestPath.data(), e.guestPath.size());
    appendU32(out, e.flags);
    const s64 pos = e.file ? e.file->tell() : 0;
    appendU64(out, static_cast<u64>(pos > 0 ? pos : 0));
  }
}

bool GuestFileTable::loadState(const u8* data, u64 size, u64& offset, const GuestPathRoots& roots,
                               const Rom0Store& rom0) {
  if (!blockStartValid(data, size, offset)) return false;
  BlockReader r{data, size, offset};
  u32 version, next, count;
  if (!r.u32v(version) || version != 1 || !r.u32v(next) || !r.u32v(count) || count > 4096) return false;
  struct Saved {
    s32 descriptor;
    std::string device, guestPath;
    u32 flags;
    u64 position;
  };
  std::vector<Saved> saved(count);
  for (Saved& s : saved) {
    u32 d, deviceLength, pathLength;
    if (!r.u32v(d) || !r.u32v(deviceLength) || deviceLength > 256 || !r.bytes(s.device, deviceLength) ||
        !r.u32v(pathLength) || pathLength > 4096 || !r.bytes(s.guestPath, pathLength) || !r.u32v(s.flags) ||
        !r.u64v(s.position) || static_cast<s64>(s.position) < 0)
      return false;
    s.descriptor = static_cast<s32>(d);
  }
  // Files opened here close with `fresh` when any entry fails.
  std::unordered_map<s32, GuestFileEntry> fresh;
  for (Saved& s : saved) {
    const IopDevicePath parsed = parseIopDevicePath(s.guestPath);
    if (parsed.kind == IopDeviceKind::Invalid) return false;
    std::unique_ptr<IPS2OpenFile> file;
    if (parsed.kind == IopDeviceKind::Rom0) {
      std::vector<u8> content;
      if (!rom0.lookup(parsed.rest, content)) return false;
      file = std::make_unique<MemoryOpenFile>(std::move(content));
    } else {
      fs::path host;
      if (!mapGuestPathToHost(s.guestPath, roots, host)) return false;
      const std::string h = host.string();
      std::FILE* stream = nullptr;
      if (s.flags & FIO_WRITE) {
        stream = std::fopen(h.c_str(), "r+b");
        if (!stream && (s.flags & FIO_CREATE)) stream = std::fopen(h.c_str(), "w+b");
      } else {
        stream = std::fopen(h.c_str(), "rb");
      }
      if (!stream) return false;
      file = std::make_unique<HostOpenFile>(stream);
    }
    if (s.position > 0 && file->seek(static_cast<s64>(s.position), 0) < 0) return false;
    fresh[s.descriptor] =
        GuestFileEntry{std::move(file), s.device.empty() ? parsed.device : s.device, s.guestPath, s.flags};
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    entries_ = std::move(fresh);
    nextDescriptor_ = std::max<s32>(3, static_cast<s32>(next));
  }
  offset = r.pos;
  return true;
}

}  // namespace ps2_stubs
