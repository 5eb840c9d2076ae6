#include "stubs/guest_file_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "storage/mc/mc_store.h"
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

// A null buffer with a length, or a null stream, gives -1. A failed
// transfer leaves the stream's error flag for the caller to read and clear.
s64 streamRead(std::FILE* stream, void* buffer, u64 length) {
  if ((!buffer && length) || !stream) return -1;
  const size_t n = std::fread(buffer, 1, length, stream);
  return n < length && std::ferror(stream) ? -1 : static_cast<s64>(n);
}

s64 streamWrite(std::FILE* stream, const void* buffer, u64 length) {
  if ((!buffer && length) || !stream) return -1;
  const size_t n = std::fwrite(buffer, 1, length, stream);
  return n < length && std::ferror(stream) ? -1 : static_cast<s64>(n);
}

// The next call on the stream starts clean.
s64 cleared(std::FILE* stream, s64 result) {
  if (stream) std::clearerr(stream);
  return result;
}

s64 streamTell(std::FILE* stream) {
  if (!stream) return -1;
  const long p = std::ftell(stream);
  return p < 0 ? -1 : p;
}

s64 streamSeek(std::FILE* stream, s64 offset, int whence) {
  if (!stream || offset < INT32_MIN || offset > INT32_MAX) return -1;
  if (std::fseek(stream, static_cast<long>(offset), whence) != 0) return -1;
  return streamTell(stream);
}

// A card file open for writing. Reads and writes go to the card store's
// temporary; close makes it replace the card file. Dropped unclosed (or
// after a failed write) the card file keeps its old content, as the store
// does with its own card files.
class CardOpenFile final : public IPS2OpenFile {
 public:
  CardOpenFile(storage::MemoryCardStore& store, storage::OpenCardFile file) : store_(store), file_(std::move(file)) {}
  ~CardOpenFile() override {
    if (!file_.writesThroughTemp) return;
    file_.dirty = false;
    finish();
  }
  // Every write is flushed at once, so a read carries no buffered bytes: its
  // failure (a read of a write-only open, say) is no failed write.
  s64 read(void* buffer, u64 length) override { return cleared(stream(), streamRead(stream(), buffer, length)); }
  // Flushed at once: bytes left in the stream's buffer would be written out
  // by a later read or seek, whose failure the write's caller never sees.
  s64 write(const void* buffer, u64 length) override {
    errno = 0;
    const s64 n = streamWrite(stream(), buffer, length);
    if (n > 0) file_.dirty = true;
    if (n >= 0 && std::fflush(stream()) != 0) {
      storage::recordFailedWrite(file_);
      return -1;
    }
    return checked(n);
  }
  s64 seek(s64 offset, int whence) override {
    errno = 0;
    return checked(streamSeek(stream(), offset, whence));
  }
  s64 tell() override { return streamTell(file_.file.get()); }
  const fs::path& cardFile() const { return file_.hostPath; }
  s32 close() override { return finish() == storage::mc::kOk ? 0 : -1; }

 private:
  std::FILE* stream() const { return file_.file.get(); }
  // Any error on the temporary taints it: a read or seek may be where the
  // C library wrote buffered bytes out. The store keeps the first one.
  s64 checked(s64 result) {
    if (!stream() || !std::ferror(stream())) return result;
    storage::recordFailedWrite(file_);
    return -1;
  }
  int32_t finish() {
    std::lock_guard<std::mutex> g(store_.mutex);
    const int32_t r = store_.atomicReplace(file_);
    store_.releaseTemp(heldTemp_);
    return r;
  }
  storage::MemoryCardStore& store_;
  storage::OpenCardFile file_;
  const fs::path heldTemp_ = file_.tempPath;
};

// The store's flags that start the temporary with the content the host
// open of `flags` would leave in the card file: emptied, appended to or kept.
// Truncate with append empties the file and appends, as the console's open
// does, where a host mode keeps only one of the two.
int32_t tempOpenFlags(u32 flags) {
  const char* mode = hostOpenMode(flags);
  int32_t f = static_cast<int32_t>(flags & (FIO_READ | FIO_WRITE));
  if (mode[0] == 'w' || (flags & FIO_TRUNCATE)) f |= storage::mc::kOpenTruncate;
  if (mode[0] == 'a' || (flags & FIO_APPEND)) f |= storage::mc::kOpenAppend;
  return f;
}

// Card port 0 is the "mc0:" device. The writer holds its temporary in the
// store until it finishes, so card-call writers are given other ones.
std::unique_ptr<IPS2OpenFile> openCardWriter(storage::MemoryCardStore& store, const fs::path& cardFile, u32 flags) {
  std::lock_guard<std::mutex> g(store.mutex);
  auto opened = store.openThroughTemp(cardFile, tempOpenFlags(flags));
  if (!opened) return nullptr;
  store.holdTemp(opened->tempPath);
  storage::OpenCardFile f;
  f.flags = static_cast<int32_t>(flags);
  f.hostPath = cardFile;
  f.tempPath = opened->tempPath;
  f.file = std::move(opened->stream);
  f.writesThroughTemp = true;
  f.dirty = opened->dirty;
  return std::make_unique<CardOpenFile>(store, std::move(f));
}

// A card file takes one writer through the file calls: a second, whose
// close would silently drop the first one's whole save, is refused.
bool writesCardFile(const std::unordered_map<s32, GuestFileEntry>& entries, const fs::path& cardFile) {
  for (const auto& [d, e] : entries) {
    const auto* card = dynamic_cast<const CardOpenFile*>(e.file.get());
    if (card && card->cardFile() == cardFile) return true;
  }
  return false;
}

bool isCardWriter(IopDeviceKind kind, u32 flags) { return kind == IopDeviceKind::Mc0 && (flags & FIO_WRITE); }

constexpr u32 kWriteIntent = FIO_WRITE | FIO_APPEND | FIO_CREATE | FIO_TRUNCATE;

// The disc is read-only like the ROM, and the card's hidden entries (its
// backups and temporaries) are no card files.
bool refusedOnDevice(const IopDevicePath& parsed, u32 flags) {
  if (parsed.kind == IopDeviceKind::Cdrom) return (flags & kWriteIntent) != 0;
  return parsed.kind == IopDeviceKind::Mc0 && storage::hasHiddenCardComponent(fs::path(parsed.rest));
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The host side of an open of a mapped guest path.
std::unique_ptr<IPS2OpenFile> openMapped(IopDeviceKind kind, const fs::path& host, bool exists, u32 flags,
                                         storage::MemoryCardStore& cards) {
  if (isCardWriter(kind, flags)) {
    // A missing card file is made only where the host modes would make one.
    if (exists ? !isRegularFile(host) : !(flags & (FIO_APPEND | FIO_CREATE | FIO_TRUNCATE))) return nullptr;
    return openCardWriter(cards, host, flags);
  }
  std::FILE* stream = std::fopen(host.string().c_str(), hostOpenMode(flags));
  if (!stream && !exists && (flags & FIO_CREATE) && (flags & 3) == 3 && !(flags & (FIO_APPEND | FIO_TRUNCATE)))
    stream = std::fopen(host.string().c_str(), "w+b");
  if (!stream) return nullptr;
  return std::make_unique<HostOpenFile>(stream);
}

// A saved file opened again as it is: nothing is created or truncated, and
// a writer writes at its restored position (append is not re-established).
std::unique_ptr<IPS2OpenFile> reopenMapped(IopDeviceKind kind, const fs::path& host, u32 flags,
                                           storage::MemoryCardStore& cards) {
  if (!(flags & FIO_WRITE)) {
    std::FILE* stream = std::fopen(host.string().c_str(), "rb");
    return stream ? std::make_unique<HostOpenFile>(stream) : nullptr;
  }
  if (!isRegularFile(host)) return nullptr;
  if (isCardWriter(kind, flags)) return openCardWriter(cards, host, flags & ~(FIO_APPEND | FIO_CREATE | FIO_TRUNCATE));
  std::FILE* stream = std::fopen(host.string().c_str(), "r+b");
  return stream ? std::make_unique<HostOpenFile>(stream) : nullptr;
}

}  // namespace

HostOpenFile::~HostOpenFile() {
  if (stream_) std::fclose(stream_);
}

s64 HostOpenFile::read(void* buffer, u64 length) { return cleared(stream_, streamRead(stream_, buffer, length)); }
s64 HostOpenFile::write(const void* buffer, u64 length) {
  return cleared(stream_, streamWrite(stream_, buffer, length));
}
s64 HostOpenFile::seek(s64 offset, int whence) { return cleared(stream_, streamSeek(stream_, offset, whence)); }
s64 HostOpenFile::tell() { return streamTell(stream_); }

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

s32 GuestFileTable::open(std::string_view guestPath, u32 flags, const GuestPathRoots& roots, const Rom0Store& rom0,
                         storage::MemoryCardStore& cards) {
  const IopDevicePath parsed = parseIopDevicePath(guestPath);
  if (parsed.kind == IopDeviceKind::Invalid || refusedOnDevice(parsed, flags)) return -1;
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
    if (isCardWriter(parsed.kind, flags) && cardFileBeingWritten(host)) return -1;
    file = openMapped(parsed.kind, host, exists == 1, flags, cards);
    if (!file) return -1;
  }
  std::lock_guard<std::mutex> g(lock_);
  const s32 descriptor = std::max<s32>(3, nextDescriptor_);
  nextDescriptor_ = descriptor + 1;
  entries_[descriptor] = GuestFileEntry{std::move(file), parsed.device, std::string(guestPath), flags};
  return descriptor;
}

bool GuestFileTable::cardFileBeingWritten(const fs::path& cardFile) {
  std::lock_guard<std::mutex> g(lock_);
  return writesCardFile(entries_, cardFile);
}

s32 GuestFileTable::close(s32 descriptor) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(descriptor);
  if (it == entries_.end()) return -1;
  const s32 finished = it->second.file->close();
  entries_.erase(it);
  return finished < 0 ? -1 : 0;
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
                               const Rom0Store& rom0, storage::MemoryCardStore& cards) {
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
      if (refusedOnDevice(parsed, s.flags)) return false;
      fs::path host;
      if (!mapGuestPathToHost(s.guestPath, roots, host)) return false;
      if (isCardWriter(parsed.kind, s.flags) && (writesCardFile(fresh, host) || cardFileBeingWritten(host)))
        return false;
      file = reopenMapped(parsed.kind, host, s.flags, cards);
      if (!file) return false;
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
