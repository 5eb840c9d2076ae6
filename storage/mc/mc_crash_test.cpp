// Kills a child at random points while it replaces card files, and checks
// after every kill that each card file and each backup holds one whole
// content, never a torn or empty one.
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/mc/mc_crash_content.h"
#include "storage/mc/mc_store.h"
#include "storage/test_support.h"

namespace storage {
namespace {

using namespace testing;

constexpr uint32_t kFiles = 3;
constexpr int kKills = 200;

TEST(CardCrashSafety, KilledReplacesLeaveOldOrNewContent) {
  // A kill ends the process, not the machine: what reached the page cache
  // survives, so memory-backed storage tests the same ordering, only faster.
  ScratchDir dir("/dev/shm");
  const fs::path root = dir.path / "mc0";
  for (uint32_t i = 0; i < kFiles; ++i) {
    writeText(root / "SAVE" / ("FILE" + std::to_string(i) + ".DAT"), crashContent(i, 0));
  }
  std::mt19937 rng(12345);
  // Each kill waits for a random number of finished replaces, then a random
  // time, so it lands anywhere in a replace whatever the machine's speed.
  std::uniform_int_distribution<int> replaces(1, 3);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  std::vector<uint64_t> lastSeen(kFiles, 0);
  for (int kill = 0; kill < kKills; ++kill) {
    const std::string first = std::to_string(uint64_t{1} + kill * uint64_t{1000000});
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    // posix_spawn rather than fork: forking a sanitizer-sized address space
    // costs more than the whole replace loop.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, progress[0]);
    const std::string files = std::to_string(kFiles);
    const std::string fd = std::to_string(progress[1]);
    char* const args[] = {const_cast<char*>(VELQUOR_MC_CRASH_HELPER), const_cast<char*>(root.c_str()),
                          const_cast<char*>(files.c_str()), const_cast<char*>(first.c_str()),
                          const_cast<char*>(fd.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, VELQUOR_MC_CRASH_HELPER, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    ::close(progress[1]);
    char byte;
    for (int n = replaces(rng); n > 0 && ::read(progress[0], &byte, 1) == 1; --n) {
    }
    ::usleep(static_cast<useconds_t>(delayUs(rng)));
    ::kill(child, SIGKILL);
    ::close(progress[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "helper exited on its own with " << WEXITSTATUS(status);

    bool advanced = false;
    for (uint32_t i = 0; i < kFiles; ++i) {
      const fs::path file = root / "SAVE" / ("FILE" + std::to_string(i) + ".DAT");
      auto rec = parseCrashContent(readText(file));
      ASSERT_TRUE(rec) << file << " is torn after kill " << kill << " (" << fs::file_size(file) << " bytes)";
      EXPECT_EQ(rec->file, i);
      EXPECT_GE(rec->generation, lastSeen[i]);  // never back to an older content
      advanced |= rec->generation > lastSeen[i];
      lastSeen[i] = rec->generation;
    }
    size_t visible = 0;
    for (const auto& e : fs::directory_iterator(root / "SAVE")) visible += !isHiddenCardName(e.path().filename().string());
    EXPECT_EQ(visible, kFiles);  // only leftover temporaries, which listings hide, may be extra
    size_t backups = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / ".backups/SAVE", ec)) {
      const std::string name = e.path().filename().string();
      if (isHiddenCardName(name)) continue;  // a staging copy cut short is never published
      ASSERT_TRUE(parseCrashContent(readText(e.path()))) << name << " is torn after kill " << kill;
      ++backups;
    }
    EXPECT_LE(backups, kFiles * MemoryCardStore::kBackupsKept) << "after kill " << kill;
    EXPECT_TRUE(advanced) << "no replace finished before kill " << kill;
  }
}

}  // namespace
}  // namespace storage
