// Card entries over files and folders: init, open/close, seek, read/write,
// flush, mkdir, chdir, delete, rename, sync; and the IOP side's dispatch.
#include "storage/mc/mc_ops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "storage/mc/mc_frame.h"

namespace storage {

using namespace mcframe;

namespace {

constexpr int kDescriptorTries = 65536;

// Both callers hold s.mutex. Open files are dropped and no record stays pending, so a sceMcSync
// straight after answers -1. With keepFormatted set, an unformatted port stays unformatted.
void resetStore(MemoryCardStore& s, bool keepFormatted) {
  s.closeAllCardFiles();
  s.nextFd = 1;
  s.lastCmd = 0;
  s.lastResult = 0;
  s.pending = false;
  for (auto& p : s.ports) {
    p.currentDir.assign(1, '/');
    if (!keepFormatted) p.formatted = true;
  }
}

// Numbers go up from nextFd, so a descriptor just closed does not normally come back at once. With
// nextFd = 5 and 5 and 6 open, both are passed over, 7 is returned and nextFd becomes 8. INT32_MAX
// wraps to 1 instead of overflowing.
int32_t pickDescriptor(MemoryCardStore& s) {
  int32_t candidate = s.nextFd;
  for (int i = 0; i < kDescriptorTries; ++i) {
    if (candidate < 1) candidate = 1;
    s.nextFd = candidate == INT32_MAX ? 1 : candidate + 1;
    if (!s.openFiles.count(candidate)) return candidate;
    candidate = s.nextFd;
  }
  return mc::kTooManyOpen;
}

OpenCardFile* findStream(MemoryCardStore& s, int32_t fd) {
  auto it = s.openFiles.find(fd);
  return it == s.openFiles.end() || !it->second.file ? nullptr : &it->second;
}

int32_t openFile(MemoryCardStore& s, const GuestCall& a, const std::string& name) {
  const int32_t flags = asInt(a.a3);
  NamedEntry e;
  if (int32_t r = resolveEntry(s, a, name, e); r != mc::kOk) return r;
  if (e.card == "/") return mc::kRefused;
  createRoot(s, e.port);
  std::error_code ec;
  const bool existed = fs::exists(e.host, ec);
  if (existed && fs::is_directory(e.host, ec)) return mc::kRefused;
  if (!existed && !(flags & mc::kOpenCreate)) return mc::kNoEntry;
  if (!fs::is_directory(e.host.parent_path(), ec)) return mc::kNoEntry;

  const int32_t access = flags & mc::kAccessMask;
  OpenCardFile f;
  f.port = e.port;
  f.flags = flags;
  f.hostPath = e.host;
  // Plain reading uses the card file itself; the other modes work on a temporary that takes its
  // place at close. The create flag is enough by itself, so read access with kOpenCreate also gets
  // a temporary.
  f.writesThroughTemp = access == 2 || access == 3 ||
                        (flags & (mc::kOpenAppend | mc::kOpenCreate | mc::kOpenTruncate)) != 0;
  if (f.writesThroughTemp) {
    auto opened = s.openThroughTemp(e.host, flags);
    if (!opened) return existed ? mc::kRefused : mc::kNoEntry;
    f.file = std::move(opened->stream);
    f.tempPath = opened->tempPath;
    f.dirty = opened->dirty;
  } else {
    f.file = openCardHostFile(e.host, "rb");
    if (!f.file) return existed ? mc::kRefused : mc::kNoEntry;
  }
  int32_t fd = s.openFiles.size() >= MemoryCardStore::kMaxOpenFiles ? mc::kTooManyOpen : pickDescriptor(s);
  // By now the stream, and perhaps a temporary, exist, but f never reaches the table, so no later
  // close would deal with them. Close the stream and remove the temporary here.
  if (fd < 0) {
    f.file.reset();
    if (f.writesThroughTemp) fs::remove(f.tempPath, ec);
    return fd;
  }
  s.openFiles.emplace(fd, std::move(f));
  return fd;
}

// A failed write is kept in the entry so that the close keeps the card file
// whole; the stream's flag is cleared for the guest's next call.
int32_t failedTransfer(OpenCardFile& f, bool writing) {
  if (writing) {
    recordFailedWrite(f);
  } else {
    // transfer judges each call by ferror, so a flag left set would make the next good read look
    // failed.
    std::clearerr(f.file.get());
  }
  return mc::kRefused;
}

// Read (toGuest) or write `size` bytes between a e.card file and guest memory.
int32_t transfer(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a, bool toGuest) {
  const int32_t size = asInt(a.a2);
  // Tested before the descriptor: -5 on an unknown descriptor answers 0, while 1 answers kNoEntry.
  // It also keeps a negative size from turning huge in the unsigned casts below.
  if (size < 1) return 0;
  OpenCardFile* f = findStream(s, asInt(a.a0));
  if (!f) return mc::kNoEntry;
  uint8_t* buffer = m.span(a.a1, static_cast<uint32_t>(size));
  if (!buffer) return mc::kRefused;
  std::FILE* file = f->file.get();
  const size_t n = toGuest ? std::fread(buffer, 1, static_cast<size_t>(size), file)
                           : std::fwrite(buffer, 1, static_cast<size_t>(size), file);
  if (std::ferror(file)) return failedTransfer(*f, !toGuest);
  if (!toGuest) {
    if (n > 0) f->dirty = true;
    // A small block may sit whole in the stream buffer, where fwrite already counts it as written.
    // Flushing now makes a full disk show up in this call, and lets a read follow a write on the
    // same stream.
    if (std::fflush(file) != 0) return failedTransfer(*f, true);
  }
  return static_cast<int32_t>(n);
}

// `folder` is filled on every path, because sceMcChdir writes it out even after a failure: "/"
// when the port is refused, the unchanged folder when a later step fails, the new one on success.
// checkPort must pass before port indexes s.ports.
int32_t changeDir(MemoryCardStore& s, const GuestCall& a, const std::string& name, std::string& folder) {
  const int32_t port = asInt(a.a0);
  folder.assign(1, '/');
  if (int32_t r = checkPort(s, a.a0, a.a1, false); r != mc::kOk) return r;
  folder = s.ports[port].currentDir;
  if (!s.ports[port].formatted) return mc::kNotFormatted;
  createRoot(s, port);
  std::string card = s.ports[port].currentDir;
  fs::path host = s.cardHostPath(port, card);
  if (a.a2 != 0 && !name.empty()) {
    if (int32_t r = resolveName(s, port, name, &card, &host); r != mc::kOk) return mc::kNoEntry;
  }
  std::error_code ec;
  if (!fs::is_directory(host, ec)) return mc::kNoEntry;
  s.ports[port].currentDir = folder = card;
  return mc::kOk;
}

int32_t makeDir(MemoryCardStore& s, const GuestCall& a, const std::string& name) {
  NamedEntry e;
  if (int32_t r = resolveEntry(s, a, name, e); r != mc::kOk) return r;
  createRoot(s, e.port);
  if (e.card == "/") return mc::kOk;
  std::error_code ec;
  if (fs::exists(e.host, ec)) return fs::is_directory(e.host, ec) ? mc::kOk : mc::kRefused;
  if (fs::create_directory(e.host, ec) && !ec) return mc::kOk;
  // Permission and read-only errors are the host's trouble, so they are reported there too. A
  // missing parent is not: create_directory makes one level, and "/X/Y" without "/X" answers
  // kNoEntry below.
  if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system ||
      ec == std::errc::operation_not_permitted)
    s.reportFolderFault(e.host.parent_path(), "cannot be written: " + ec.message());
  std::error_code probe;
  return fs::is_directory(e.host.parent_path(), probe) ? mc::kRefused : mc::kNoEntry;
}

int32_t deleteEntry(MemoryCardStore& s, const GuestCall& a, const std::string& name) {
  NamedEntry e;
  if (int32_t r = resolveEntry(s, a, name, e); r != mc::kOk) return r;
  if (e.card == "/") return mc::kNoEntry;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder is removed without listing its
  // target, and a dangling link still counts as an entry.
  const auto status = fs::symlink_status(e.host, ec);
  if (ec || !fs::exists(status)) return mc::kNoEntry;
  if (fs::is_directory(status)) {
    // Looked into first so that a filled folder answers kNotEmpty; remove would fail too, but as
    // kRefused. A folder that cannot be listed also answers kNotEmpty.
    fs::directory_iterator it(e.host, ec);
    if (ec || it != fs::directory_iterator()) return mc::kNotEmpty;
  }
  return fs::remove(e.host, ec) && !ec ? mc::kOk : mc::kRefused;
}

int32_t renameEntry(MemoryCardStore& s, const GuestCall& a, const std::string& name, const std::string& newName) {
  NamedEntry e;
  if (int32_t r = resolveEntry(s, a, name, e); r != mc::kOk) return r;
  if (e.card == "/") return mc::kRefused;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(e.host, ec))) return mc::kNoEntry;
  return renameEntryTo(s, e, newName);
}

}  // namespace

// Does not go through recorded, so init leaves sceMcSync nothing to collect. IOP op 0 still
// answers 0, because resetStore clears lastResult.
int32_t sceMcInit(MemoryCardStore& s, GuestMemoryView&, const GuestCall&) {
  {
    std::lock_guard lock(s.mutex);
    resetStore(s, false);
  }
  createRoot(s, 0);
  createRoot(s, 1);
  return 0;
}

int32_t mcResetState(MemoryCardStore& s, GuestMemoryView&, const GuestCall&) {
  std::lock_guard lock(s.mutex);
  resetStore(s, true);
  return 0;
}

int32_t sceMcOpen(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  const std::string name = m.text(a.a2);
  return recorded(s, 2, [&] { return openFile(s, a, name); });
}

int32_t sceMcClose(MemoryCardStore& s, GuestMemoryView&, const GuestCall& a) {
  return recorded(s, 3, [&] {
    auto it = s.openFiles.find(asInt(a.a0));
    if (it == s.openFiles.end()) return mc::kNoEntry;
    // atomicReplace needs the entry, so it comes before the erase. The entry goes even when the
    // replacement fails, and a second close answers kNoEntry.
    const int32_t r = s.atomicReplace(it->second);
    s.openFiles.erase(it);
    return r;
  });
}

int32_t sceMcSeek(MemoryCardStore& s, GuestMemoryView&, const GuestCall& a) {
  return recorded(s, 4, [&] {
    OpenCardFile* f = findStream(s, asInt(a.a0));
    if (!f) return mc::kNoEntry;
    const int origin = a.a2 == 1 ? SEEK_CUR : a.a2 == 2 ? SEEK_END : SEEK_SET;
    // The offset is signed: 0xFFFFFFFF is -1, which with origin 2 on a five-byte file lands on 4.
    if (::fseeko(f->file.get(), static_cast<off_t>(asInt(a.a1)), origin) != 0) return mc::kRefused;
    const off_t at = ::ftello(f->file.get());
    return at < 0 || at > INT32_MAX ? mc::kRefused : static_cast<int32_t>(at);
  });
}

int32_t sceMcRead(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  return recorded(s, 5, [&] { return transfer(s, m, a, true); });
}

int32_t sceMcWrite(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  return recorded(s, 6, [&] { return transfer(s, m, a, false); });
}

int32_t sceMcFlush(MemoryCardStore& s, GuestMemoryView&, const GuestCall& a) {
  // 10 is the number sceMcSync hands out, while mcEntries lists this call under 7. The two
  // numberings are separate: mkdir is 11 here and 14 there.
  return recorded(s, 10, [&] {
    OpenCardFile* f = findStream(s, asInt(a.a0));
    if (!f) return mc::kNoEntry;
    if (std::fflush(f->file.get()) != 0) return failedTransfer(*f, true);
    // fsync covers what fflush has already passed to the host, so the order matters. For a file
    // written through a temporary, this reaches the temporary, not the card file.
    return ::fsync(::fileno(f->file.get())) == 0 ? mc::kOk : mc::kRefused;
  });
}

int32_t sceMcMkdir(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  const std::string name = m.text(a.a2);
  return recorded(s, 11, [&] { return makeDir(s, a, name); });
}

int32_t sceMcChdir(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  const std::string name = m.text(a.a2);
  std::string folder;
  const int32_t r = recorded(s, 12, [&] { return changeDir(s, a, name, folder); });
  if (a.a3 != 0) {
    if (uint8_t* p = m.span(a.a3, static_cast<uint32_t>(folder.size() + 1))) {
      std::copy(folder.begin(), folder.end(), p);
      p[folder.size()] = 0;
    }
  }
  return r;
}

int32_t sceMcDelete(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  const std::string name = m.text(a.a2);
  return recorded(s, 15, [&] { return deleteEntry(s, a, name); });
}

int32_t sceMcRename(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  const std::string name = m.text(a.a2);
  const std::string newName = m.text(a.a3);
  return recorded(s, 19, [&] { return renameEntry(s, a, name, newName); });
}

int32_t sceMcSync(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  bool pending;
  int32_t cmd, result;
  {
    std::lock_guard lock(s.mutex);
    pending = s.pending;
    cmd = s.lastCmd;
    result = s.lastResult;
    // Copied and cleared under one lock, so two callers cannot both collect the same record. With
    // nothing pending, the output words stay untouched.
    s.pending = false;
  }
  if (!pending) return -1;
  m.writeWord(a.a1, cmd);
  m.writeWord(a.a2, result);
  return 1;
}

std::span<const McEntry> mcEntries() {
  // Static because the returned span still points into the table after the call ends.
  static constexpr McEntry kEntries[] = {
      {"sceMcInit", sceMcInit, 0},
      {"mcResetState", mcResetState, -1},
      {"sceMcGetInfo", sceMcGetInfo, 1},
      {"sceMcOpen", sceMcOpen, 2},
      {"sceMcClose", sceMcClose, 3},
      {"sceMcSeek", sceMcSeek, 4},
      {"sceMcRead", sceMcRead, 5},
      {"sceMcWrite", sceMcWrite, 6},
      {"sceMcFlush", sceMcFlush, 7},
      {"sceMcChdir", sceMcChdir, 8},
      {"sceMcGetDir", sceMcGetDir, 9},
      {"sceMcSetFileInfo", sceMcSetFileInfo, 10},
      {"sceMcDelete", sceMcDelete, 11},
      {"sceMcFormat", sceMcFormat, 12},
      {"sceMcUnformat", sceMcUnformat, 13},
      {"sceMcMkdir", sceMcMkdir, 14},
      {"sceMcGetEntSpace", sceMcGetEntSpace, -1},
      {"sceMcRename", sceMcRename, -1},
      {"sceMcSync", sceMcSync, -1},
  };
  return kEntries;
}

int32_t runMemoryCardOp(MemoryCardStore& store, GuestMemoryView& memory, int32_t op, const uint32_t (&args)[5]) {
  for (const McEntry& e : mcEntries()) {
    // -1 marks entries without an IOP number, so without the op < 0 test op -1 would run
    // mcResetState, the first of them.
    if (e.iopOp != op || op < 0) continue;
    e.run(store, memory, GuestCall{args[0], args[1], args[2], args[3], args[4], 0});
    return store.getMemoryCardStatus().lastResult;
  }
  return -1;
}

}  // namespace storage
