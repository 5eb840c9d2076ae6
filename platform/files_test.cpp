#include "platform/exec_memory.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/threads.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/velquor-platform-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  std::string file = dir.path + "/settings.ini";
  ASSERT_TRUE(platform::atomicWriteFile(file, std::vector<uint8_t>{'o', 'l', 'd'}));
  ASSERT_TRUE(platform::atomicWriteFile(file, std::vector<uint8_t>{'n', 'e', 'w', '!'}));
  auto back = platform::readFile(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "new!");
  auto entries = platform::listDirectory(dir.path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "settings.ini");
}

TEST(AtomicWrite, FailedRenameKeepsOldFileAndRemovesTemporary) {
  TempDir dir;
  std::string target = dir.path + "/slot1.ps2state";
  ASSERT_TRUE(platform::createDirectories(target));  // a folder cannot be replaced by a file
  std::string error;
  EXPECT_FALSE(platform::atomicWriteFile(target, std::vector<uint8_t>{1, 2, 3}, &error));
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  EXPECT_TRUE(platform::isDirectory(target));
  EXPECT_EQ(platform::listDirectory(dir.path).size(), 1u);
}

TEST(AtomicWrite, MissingFolderFailsWithoutCreatingAnything) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(platform::atomicWriteFile(dir.path + "/no/such/file", "x", 1, &error));
  EXPECT_NE(error.find("create"), std::string::npos);
}

TEST(Folders, CreateNestedAndList) {
  TempDir dir;
  ASSERT_TRUE(platform::createDirectories(dir.path + "/a/b/c"));
  ASSERT_TRUE(platform::atomicWriteFile(dir.path + "/a/z.bin", "12345", 5));
  auto entries = platform::listDirectory(dir.path + "/a");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_TRUE(entries[0].isDirectory);
  EXPECT_EQ(entries[1].name, "z.bin");
  EXPECT_EQ(entries[1].size, 5u);
  EXPECT_EQ(platform::fileSize(dir.path + "/a/z.bin"), 5u);
  EXPECT_FALSE(platform::readFile(dir.path + "/a/b"));  // folders are not files
}

TEST(Paths, XdgVariablesChooseTheFolders) {
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  ::setenv("XDG_CACHE_HOME", "relative", 1);  // relative values are ignored by the XDG rules
  ::setenv("HOME", "/home/p", 1);
  EXPECT_EQ(platform::userConfigDir(), "/x/cfg/velquor-halvren");
  EXPECT_EQ(platform::userCacheDir(), "/home/p/.cache/velquor-halvren");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::userConfigDir(), "/home/p/.config/velquor-halvren");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_FALSE(platform::executablePath().empty());
}

TEST(Threads, NamesAreCutToTheKernelLimit) {
  std::string seen;
  std::thread t([&] {
    platform::setCurrentThreadName("Spu2AudioThreadWithALongName");
    seen = platform::currentThreadName();
  });
  t.join();
  EXPECT_EQ(seen, "Spu2AudioThread");
}

TEST(ExecutableMemory, RunsWrittenCode) {
  platform::ExecutableMemory mem(4096);
  ASSERT_TRUE(mem.valid());
  const uint8_t code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
  std::memcpy(mem.data(), code, sizeof code);
  platform::flushInstructionCache(mem.data(), sizeof code);
  auto fn = reinterpret_cast<int (*)()>(mem.data());
  EXPECT_EQ(fn(), 42);
}

}  // namespace
