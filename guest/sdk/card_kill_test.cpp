// Kills a guest program with SIGKILL at random points while it rewrites card
// files through the SDK's card calls: every card file must stay whole (its
// checksum inside holds), each keeps at most five backups, and no temporary
// shows in the card's listing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "guest/guest_run.h"

namespace {
namespace fs = std::filesystem;

using velquor_guest_test::binDir;

constexpr size_t kBytes = 6000;
constexpr int kFiles = 3;

unsigned fnv1a(const unsigned char* p, size_t n) {
  unsigned h = 2166136261u;
  for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

// Empty when the file is whole: the right size, its file number, its checksum.
std::string tornReason(const fs::path& path, int file) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != kBytes) return "size " + std::to_string(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned sum;
  std::memcpy(&sum, p + kBytes - 4, 4);
  if (p[4] != file) return "file number " + std::to_string(p[4]);
  if (sum != fnv1a(p, kBytes - 4)) return "checksum";
  return "";
}

pid_t start(const fs::path& elf, const fs::path& card) {
  const std::string program = binDir() + "guest_sdk_card_rewrite";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VELQUOR_HEADLESS", "1", 1);
    ::setenv("VELQUOR_TURBO", "1", 1);
    ::setenv("VELQUOR_MC0_DIR", card.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(program.c_str(), program.c_str(), elf.c_str(), "--", "rewrite", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(CardKills, EveryFileStaysWholeAcrossAHundredKills) {
  const fs::path base = fs::temp_directory_path() / ("velquor_cardkill_" + std::to_string(::getpid()));
  const fs::path card = base / "card";
  fs::remove_all(base);
  fs::create_directories(card);
  fs::copy_file(binDir() + "guest_sdk_card_rewrite.elf", base / "rewrite.elf");
  std::mt19937 random(12345);
  for (int kill = 0; kill < 100; ++kill) {
    const int delayMs = 15 + static_cast<int>(random() % 120);
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delayMs) + " ms");
    const pid_t pid = start(base / "rewrite.elf", card);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int f = 0; f < kFiles; ++f) {
      const fs::path file = card / "SAVE" / ("FILE" + std::to_string(f));
      if (fs::exists(file)) {
        EXPECT_EQ(tornReason(file, f), "") << file;
      }
    }
    std::map<std::string, int> backups;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(card / ".backups" / "SAVE", ec)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with(".bak")) continue;  // a backup's staging copy, hidden like every temporary
      ++backups[name.substr(0, name.find('.'))];
      EXPECT_EQ(tornReason(e.path(), name[4] - '0'), "") << e.path();
    }
    for (const auto& [name, count] : backups) EXPECT_LE(count, 5) << name;
    if (::testing::Test::HasFailure()) break;  // the first failing case says it all
  }
  // After the kills the card takes one whole generation again (a slow start,
  // as under sanitizers, may have let no kill reach the third file).
  const velquor_guest_test::RunResult listed =
      velquor_guest_test::run("VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_MC0_DIR=" + card.string() + " " + binDir() +
                              "guest_sdk_card_rewrite " + (base / "rewrite.elf").string() + " -- rewrite 1 2>/dev/null");
  EXPECT_EQ(listed.out, "rewrote 1 generations\nlist 5: ./0 ../0 FILE0/6000 FILE1/6000 FILE2/6000\n");
  fs::remove_all(base);
}

}  // namespace
