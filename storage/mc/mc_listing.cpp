// Card listing, card information, the set-info rename and formatting.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "storage/cd/cd_paths.h"
#include "storage/mc/mc_frame.h"
#include "storage/mc/mc_ops.h"

namespace storage {

using namespace mcframe;

namespace {

constexpr size_t kDirEntryBytes = 64;
constexpr size_t kNameBytes = 32;
constexpr uint16_t kFileAttributes = 0x8093;
constexpr uint16_t kFolderAttributes = 0x80A3;
// Fixed answers: neither space figure depends on what the host folder holds.
constexpr int32_t kFreeSpace = 8192;
constexpr int32_t kEntSpace = 1024;
constexpr int32_t kCardType = 2;

// One listing entry as the guest receives it: two 8-byte dates, the size at 16, attributes at 20
// and the name at 32. Bytes not set stay zero, which also ends the name.
struct DirRecord {
  uint8_t bytes[kDirEntryBytes] = {};
};

// Writes host local time, with byte 0 left zero and the year low byte first: 2024 is 0x07E8,
// stored as E8 07. A time that cannot be converted leaves eight zero bytes.
void putDate(uint8_t* p, int64_t seconds) {
  std::memset(p, 0, 8);
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!::localtime_r(&t, &local)) return;
  p[1] = static_cast<uint8_t>(local.tm_sec);
  p[2] = static_cast<uint8_t>(local.tm_min);
  p[3] = static_cast<uint8_t>(local.tm_hour);
  p[4] = static_cast<uint8_t>(local.tm_mday);
  p[5] = static_cast<uint8_t>(local.tm_mon + 1);
  const auto year = static_cast<uint16_t>(local.tm_year + 1900);
  p[6] = static_cast<uint8_t>(year);
  p[7] = static_cast<uint8_t>(year >> 8);
}

DirRecord makeRecord(std::string_view name, int64_t seconds, bool folder, uint32_t size) {
  DirRecord r;
  putDate(r.bytes, seconds);
  std::memcpy(r.bytes + 8, r.bytes, 8);
  const uint32_t stored = folder ? 0 : size;
  for (int i = 0; i < 4; ++i) r.bytes[16 + i] = static_cast<uint8_t>(stored >> (8 * i));
  const uint16_t attr = folder ? kFolderAttributes : kFileAttributes;
  r.bytes[20] = static_cast<uint8_t>(attr);
  r.bytes[21] = static_cast<uint8_t>(attr >> 8);
  // Copies at most 31 bytes, so a longer name is cut and the field keeps its final zero.
  std::memcpy(r.bytes + 32, name.data(), std::min(name.size(), kNameBytes - 1));
  return r;
}

// stat follows links, so a link to a folder is listed as a folder. An entry whose stat fails still
// gets a record, dated now.
DirRecord hostRecord(const fs::path& path, const std::string& name, int64_t now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return makeRecord(name, now, false, 0xFFFFFFFFu);
  const bool folder = S_ISDIR(st.st_mode);
  return makeRecord(name, st.st_mtim.tv_sec, folder, static_cast<uint32_t>(st.st_size));
}

// Folder part and name pattern of a listing's relative path.
void splitPattern(const std::string& rel, std::string& folder, std::string& pattern) {
  const size_t slash = rel.find_last_of('/');
  folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  pattern = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Runs under the card mutex taken by recorded. The port check must come first, because the port
// then indexes the card's state and selects its root.
int32_t listDir(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a, const std::string& name) {
  const int32_t port = asInt(a.a0);
  if (int32_t r = checkPort(s, a.a0, a.a1, true); r != mc::kOk) return r;
  createRoot(s, port);
  const std::string card = s.normaliseCardPath(port, name.empty() ? "." : name);
  const bool wildcard = card.find_first_of("*?") != std::string::npos;
  const std::string rel = card.substr(1);
  if (hasHiddenCardComponent(fs::path(rel))) return mc::kNoEntry;

  std::string folderPart, pattern;
  std::error_code ec;
  if (!wildcard && fs::is_directory(s.cardHostPath(port, card), ec)) {
    folderPart = rel;
    pattern.assign(1, '*');
  } else {
    splitPattern(rel, folderPart, pattern);
  }
  if (pattern.empty()) pattern.assign(1, '*');
  fs::path folder = s.memoryCardRoot(port);
  if (!folderPart.empty()) {
    // Parent steps are folded away before the containment check, so the check sees the folder that
    // will really be read.
    folder = (folder / folderPart).lexically_normal();
    if (!s.isInsideCardRoot(port, folder)) return mc::kNoEntry;
  }
  if (!fs::is_directory(folder, ec)) return mc::kNoEntry;

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<DirRecord> records;
  for (const char* dot : {".", ".."}) {
    if (wildcardMatch(pattern, dot)) records.push_back(makeRecord(dot, now, true, 0));
  }
  // Sorting on the lower-cased name, then the listed one, makes the result independent of the
  // host's directory order.
  std::vector<std::pair<std::string, std::string>> names;  // lower-cased, as listed
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (isHiddenCardName(n) || !wildcardMatch(pattern, n)) continue;
    names.emplace_back(toLowerAscii(n), std::move(n));
  }
  if (ec) return mc::kRefused;
  std::sort(names.begin(), names.end());
  for (const auto& [lower, n] : names) records.push_back(hostRecord(folder / n, n, now));

  // t0 caps the records, with a negative value taken as 0: five matches and a limit of 3 return 3.
  // A null table address gets the count without any records.
  const int32_t limit = std::max(asInt(a.t0), 0);
  const auto count = static_cast<uint32_t>(std::min<size_t>(records.size(), static_cast<size_t>(limit)));
  if (count == 0 || a.t1 == 0) return static_cast<int32_t>(count);
  uint8_t* table = m.span(a.t1, count * static_cast<uint32_t>(kDirEntryBytes));
  if (!table) return mc::kRefused;
  for (uint32_t i = 0; i < count; ++i) std::memcpy(table + i * kDirEntryBytes, records[i].bytes, kDirEntryBytes);
  return static_cast<int32_t>(count);
}

int32_t setFileInfo(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a, const std::string& name) {
  NamedEntry e;
  if (int32_t r = resolveEntry(s, a, name, e); r != mc::kOk) return r;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link with a missing target still counts as an
  // entry.
  if (!fs::exists(fs::symlink_status(e.host, ec))) return mc::kNoEntry;
  if (!(a.t0 & 0x10)) return mc::kOk;
  if (a.a3 == 0) return mc::kRefused;
  const uint8_t* field = m.span(a.a3 + 32, kNameBytes);
  if (!field) return mc::kRefused;
  // The guest may fill all 32 bytes without a terminator, so the length is bounded by the field.
  const std::string newName(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), kNameBytes));
  if (newName.find_first_of("/\\:") != std::string::npos) return mc::kRefused;
  return renameEntryTo(s, e, newName);
}

// Removes the e.card's visible entries, never through a link; the backups stay.
int32_t format(MemoryCardStore& s, const GuestCall& a, bool formatted) {
  const int32_t port = asInt(a.a0);
  // An unformatted card is accepted, or it could never be formatted.
  if (int32_t r = checkPort(s, a.a0, a.a1, false); r != mc::kOk) return r;
  s.closeCardFilesOfPort(port);
  const fs::path root = s.memoryCardRoot(port);
  std::error_code ec;
  // Names are gathered before anything is removed, so the directory does not change under the
  // iterator.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isHiddenCardName(it->path().filename().string())) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) fs::remove_all(p, ec);  // unlinks links, never their targets
  fs::create_directories(root, ec);
  if (!fs::is_directory(root, ec)) return mc::kNoEntry;
  // The folder the guest was in may just have been deleted, so relative names start from the root
  // again.
  s.ports[port].currentDir.assign(1, '/');
  s.ports[port].formatted = formatted;
  return mc::kOk;
}

}  // namespace

// Greedy match that remembers the latest star and, on a mismatch, lets it take one more character.
// For *.DAT and A.B.DAT, the first dot matches but B is not D, so the star grows to A.B and the
// rest fits. Letters compare case-sensitively.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int32_t sceMcGetInfo(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  int32_t type = 0, free = 0, formatted = 0;
  const int32_t r = recorded(s, 1, [&] {
    if (a.a0 > 1 || a.a1 != 0) return mc::kNoEntry;
    type = kCardType;
    if (!s.ports[a.a0].formatted) return mc::kNotFormatted;
    free = kFreeSpace;
    formatted = 1;
    return mc::kOk;
  });
  // All three words are written on failure too: a bad port gives zeros, an unformatted card its
  // type and two zeros.
  m.writeWord(a.a2, type);
  m.writeWord(a.a3, free);
  m.writeWord(a.t0, formatted);
  return r;
}

int32_t sceMcGetDir(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  const std::string name = m.text(a.a2);
  return recorded(s, 13, [&] { return listDir(s, m, a, name); });
}

int32_t sceMcSetFileInfo(MemoryCardStore& s, GuestMemoryView& m, const GuestCall& a) {
  const std::string name = m.text(a.a2);
  return recorded(s, 14, [&] { return setFileInfo(s, m, a, name); });
}

int32_t sceMcGetEntSpace(MemoryCardStore& s, GuestMemoryView&, const GuestCall&) {
  return recorded(s, 18, [] { return kEntSpace; });
}

int32_t sceMcFormat(MemoryCardStore& s, GuestMemoryView&, const GuestCall& a) {
  return recorded(s, 16, [&] { return format(s, a, true); });
}

// Deletes the same entries as sceMcFormat but leaves the card marked unformatted, so listing and
// set-info then return kNotFormatted.
int32_t sceMcUnformat(MemoryCardStore& s, GuestMemoryView&, const GuestCall& a) {
  return recorded(s, 17, [&] { return format(s, a, false); });
}

}  // namespace storage
