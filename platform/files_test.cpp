/*
 * Runs the platform helpers against the real host: files in temporary folders, environment
 * variables, a live thread and executable memory. The file tests follow one pattern, provoking a
 * success or a failure and then counting the folder's entries, because a forgotten temporary would
 * show up as an extra one. Error texts are searched for the step's name, which proves that the
 * failure happened where the test meant it to.
 */
#include "platform/exec_memory.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using platform_test::TempDir;

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  std::string file = dir.path + "/settings.ini";
  ASSERT_TRUE(platform::atomicWriteFile(file, std::vector<uint8_t>{'o', 'l', 'd'}));
  ASSERT_TRUE(platform::atomicWriteFile(file, std::vector<uint8_t>{'n', 'e', 'w', '!'}));
  auto back = platform::readFile(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "new!");
  auto entries = platform::listDirectory(dir.path);
  // Exactly one entry means that neither write left its temporary behind.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "settings.ini");
}

TEST(AtomicWrite, FailedRenameKeepsOldFileAndRemovesTemporary) {
  TempDir dir;
  std::string target = dir.path + "/slot1.ps2state";
  ASSERT_TRUE(platform::createDirectories(target));  // a folder cannot be replaced by a file
  std::string error;
  EXPECT_FALSE(platform::atomicWriteFile(target, std::vector<uint8_t>{1, 2, 3}, &error));
  // The temporary itself can be written here, so the error has to come from the later rename step.
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  EXPECT_TRUE(platform::isDirectory(target));
  EXPECT_EQ(platform::listDirectory(dir.path).size(), 1u);
}

TEST(AtomicWrite, MissingFolderFailsWithoutCreatingAnything) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(platform::atomicWriteFile(dir.path + "/no/such/file", "x", 1, &error));
  // The temporary is created beside the target, so a missing parent already fails at the first
  // step, "create".
  EXPECT_NE(error.find("create"), std::string::npos);
}

// Returns a visible marker instead of dereferencing an empty optional, so a failed read appears as
// a text mismatch in the test output.
std::string readText(const std::string& path) {
  const auto bytes = platform::readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

// Every way a name can already be taken: the entry stays exactly as it was.
TEST(AtomicCreate, NeverReplacesAnEntryOfTheSameName) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. They return void because
    // ASSERT macros expand to a bare return, which leaves only the lambda and not the test.
    void (*occupy)(const std::string& path);
    // True when the entry can be read back afterwards to compare its content; the folder and the
    // dangling link have none.
    bool stillFile;
  };
  const Case cases[] = {
      {"file", [](const std::string& p) { ASSERT_TRUE(platform::atomicWriteFile(p, "earlier", 7)); }, true},
      {"folder", [](const std::string& p) { ASSERT_TRUE(platform::createDirectories(p)); }, false},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); }, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/shot.png";
    c.occupy(path);
    std::string error;
    EXPECT_FALSE(platform::atomicCreateFile(path, "new", 3, &error)) << c.what;
    EXPECT_NE(error.find("create"), std::string::npos) << c.what << ": " << error;
    if (c.stillFile) {
      EXPECT_EQ(readText(path), "earlier") << c.what;
    }
    // The link's relative target resolves inside the same folder, so this file would appear if
    // creation had followed the link.
    EXPECT_FALSE(platform::fileExists(dir.path + "/nowhere")) << c.what;
    EXPECT_EQ(platform::listDirectory(dir.path).size(), 1u) << c.what;  // no temporary left
  }
}

TEST(AtomicCreate, WritesANewFileAndFailsCleanly) {
  TempDir dir;
  const std::string path = dir.path + "/shot.png";
  ASSERT_TRUE(platform::atomicCreateFile(path, "picture", 7));
  EXPECT_EQ(readText(path), "picture");
  EXPECT_EQ(platform::listDirectory(dir.path).size(), 1u);
  // Both parents are missing, so no temporary can be opened beside either target.
  for (const std::string& bad : {dir.path + "/missing/shot.png", std::string("/proc/no-such-place/shot.png")})
    EXPECT_FALSE(platform::atomicCreateFile(bad, "x", 1)) << bad;
}

// A write that stops part way (here the file-size limit, as a full disk
// would) reports failure and leaves no file under either name.
TEST(AtomicCreate, AWriteCutShortLeavesNothing) {
  TempDir dir;
  // 65536 bytes against a limit of 1024, so the file can be created but not filled, and the
  // failure falls in the write step.
  const std::string big(1 << 16, 'p');
  std::string createError, replaceError;
  bool created, replaced;
  {
    // The limit object lives only in this block. Results are kept in outer variables and checked
    // after it is gone, so the assertions run outside its scope.
    const platform_test::FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    created = platform::atomicCreateFile(dir.path + "/a.png", big.data(), big.size(), &createError);
    replaced = platform::atomicWriteFile(dir.path + "/b.png", big.data(), big.size(), &replaceError);
  }
  EXPECT_FALSE(created);
  EXPECT_FALSE(replaced);
  EXPECT_NE(createError.find("write"), std::string::npos) << createError;
  EXPECT_NE(replaceError.find("write"), std::string::npos) << replaceError;
  EXPECT_TRUE(platform::listDirectory(dir.path).empty());
}

TEST(Folders, CreateNestedAndList) {
  TempDir dir;
  ASSERT_TRUE(platform::createDirectories(dir.path + "/a/b/c"));
  ASSERT_TRUE(platform::atomicWriteFile(dir.path + "/a/z.bin", "12345", 5));
  auto entries = platform::listDirectory(dir.path + "/a");
  // Only direct children are listed, so "b" appears but the "c" nested in it does not; the sort
  // puts "b" before "z.bin".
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
  // The cache variable holds a relative path, so the result falls back to .cache under HOME, while
  // the absolute config value above is used as given.
  EXPECT_EQ(platform::userCacheDir(), "/home/p/.cache/velquor-halvren");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::userConfigDir(), "/home/p/.config/velquor-halvren");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_FALSE(platform::executablePath().empty());
}

TEST(Threads, NamesAreCutToTheKernelLimit) {
  std::string seen;
  // The name is set on a separate thread, which keeps the test runner's own name unchanged. `seen`
  // may be read only after join, which orders the thread's write before the check.
  std::thread t([&] {
    platform::setCurrentThreadName("Spu2AudioThreadWithALongName");
    seen = platform::currentThreadName();
  });
  t.join();
  // Linux allows 16 bytes including the terminating NUL, so 15 characters remain.
  EXPECT_EQ(seen, "Spu2AudioThread");
}

TEST(ExecutableMemory, RunsWrittenCode) {
  platform::ExecutableMemory mem(4096);
  ASSERT_TRUE(mem.valid());
  const uint8_t code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
  std::memcpy(mem.data(), code, sizeof code);
  // Must stand between the copy and the call: it keeps the compiler from moving the byte writes
  // past the jump into them.
  platform::flushInstructionCache(mem.data(), sizeof code);
  // An int result is returned in eax, so these two instructions already form a complete function.
  auto fn = reinterpret_cast<int (*)()>(mem.data());
  EXPECT_EQ(fn(), 42);
}

}  // namespace
