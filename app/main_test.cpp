// Runs the real program to check what leaves the process: streams and exit codes.
#include "config/cli.h"

#include "config/test_env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testing/built_files.h"

#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

using app::testing::TempFolder;

std::string programPath() {
  return velquor_testing::buildDir() + "/bin/velquor-quendaro-halvren";
}

// code stays -1 when the program was ended by a signal instead of exiting.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

class Program : public app::testing::EnvTest {
 protected:
  TempFolder dir;
  void SetUp() override {
    EnvTest::SetUp();
    // Keep the player's own settings out of the runs.
    ::setenv("VELQUOR_SETTINGS_PATH", (dir.path + "/none.ini").c_str(), 1);
  }

  // Forks, points the child's stdout and stderr at two files, and execs the program. The child
  // inherits this process's environment, so setenv calls made before run() reach it. With files
  // instead of pipes the child can't block on a full pipe while the parent waits, and O_TRUNC
  // clears the text of the previous run.
  RunResult run(const std::vector<std::string>& args) {
    const std::string outPath = dir.path + "/out";
    const std::string errPath = dir.path + "/err";
    // Kept in a named local because argv holds a pointer into it, not a copy, until execv has run.
    const std::string program = programPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    RunResult r;
    // The paths and the argument array are built before the fork, so the child makes only plain
    // system calls before it becomes the program. A failed exec shows up as exit code 127.
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto out = platform::readFile(outPath);
    auto err = platform::readFile(errPath);
    if (out) r.out.assign(out->begin(), out->end());
    if (err) r.err.assign(err->begin(), err->end());
    return r;
  }

  // The expected text comes from the same function the program uses. It contains the settings
  // path, so it must be built under the same environment as the run it is compared with.
  static std::string usage() {
    std::ostringstream text;
    printUsage(text);
    return text.str();
  }
};

TEST_F(Program, HelpPrintsUsageOnStandardOutput) {
  ASSERT_TRUE(platform::isRegularFile(programPath())) << programPath();
  // The first element spells out its type because auto can't deduce one from bare braces. With
  // "--help" first, the unknown option after it is not reported.
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "--bogus"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage());
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Program, ErrorsPrintTheirLineAndUsageOnStandardError) {
  // Both streams are compared whole, so exactly one error line may precede the usage. "--bogus"
  // before "--help" still exits with 1, unlike the opposite order in the help test, and 1.35 lies
  // just above the upper limit of 1.3.
  const struct { std::vector<std::string> args; std::string line; } cases[] = {
      {{"--bogus"}, "[cli] Unknown option: --bogus\n"},
      {{"--bogus", "--help"}, "[cli] Unknown option: --bogus\n"},
      {{"--gamma", "1.35"}, "[cli] Out-of-range value for --gamma: '1.35' (expected 0.8..1.3)\n"},
      {{"--res", "2560x1440", "--iso="}, "[cli] Empty file path for --iso=\n"},
      {{"a.elf", "b.elf"}, "[cli] Unexpected extra positional argument: b.elf\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line + usage());
  }
}

TEST_F(Program, SettingsFileIsReadBeforeTheCommandLine) {
  // An unreadable value in the file never stops start-up; only the command line can.
  const std::string ini = dir.path + "/settings.ini";
  ASSERT_TRUE(platform::atomicWriteFile(ini, std::string("[display]\ngamma=7\nfps=abc\n").data(), 22));
  ::setenv("VELQUOR_SETTINGS_PATH", ini.c_str(), 1);
  const RunResult r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  // Usage that names this file shows that VELQUOR_SETTINGS_PATH chose it.
  EXPECT_NE(r.out.find("Settings file: " + ini + " (CLI flags always override)\n"), std::string::npos);
}

// The test title with its entry word replaced.
std::string patchedTitle(const std::string& folder, uint32_t entry) {
  auto bytes = platform::readFile(velquor_testing::buildDir() + "/bin/velquor_test_title.elf");
  // The entry word fills bytes 24 to 27 of a 32-bit ELF header, so a shorter file can't be patched
  // and gives an empty path.
  if (!bytes || bytes->size() < 28) return {};
  // Writes the word little-endian: 0x00200000 becomes 00 00 20 00.
  for (int i = 0; i < 4; ++i) (*bytes)[24 + i] = static_cast<uint8_t>(entry >> (8 * i));
  const std::string path = folder + "/entry-" + std::to_string(entry) + ".elf";
  platform::atomicWriteFile(path, bytes->data(), bytes->size());
  return path;
}

TEST_F(Program, AWrongBootFileIsNamedWithWhatThisProgramRuns) {
  VELQUOR_BUILT_FILE_OR_SKIP(title, "bin/velquor_test_title.elf");
  VELQUOR_BUILT_FILE_OR_SKIP(other, "bin/guest_memory.elf");
  ::setenv("VELQUOR_HEADLESS", "1", 1);
  ::setenv("VELQUOR_MAX_VSYNCS", "30", 1);
  // Stops before the CRC digits, so a rebuilt title with another checksum still matches.
  const std::string runs = "velquor_test_title.elf (CRC-32 0x";
  const std::string expected = "Usage: velquor-quendaro-halvren [options] [elf_path]\nRun with --help for the options.\n";
  const std::string noBoot = "[cli] No boot file: expected the path of an ELF to run (the default game/quendaro-pal/QIRN.03E is not there)\n";
  // The first two cases have no positional argument and need the default boot file to be absent;
  // if it existed, start-up would go on to load it. In the second, the ELF path is consumed as the
  // value of --mc0. The patched titles differ from the real one only in their entry word.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each on stderr
    int code;                        // -1: not checked (the foreign file runs)
  } cases[] = {
      {{}, {noBoot + expected}, 1},
      {{"--mc0", other}, {noBoot + "[cli] --mc0 takes the memory-card folder, so '" + other + "' was taken as one"}, 1},
      {{patchedTitle(dir.path, 0)}, {": its entry 0x00000000 is not translated code of this program, which runs " + runs}, 1},
      {{patchedTitle(dir.path, 0x200000)}, {": its entry 0x00200000 is not translated code of this program, which runs " + runs}, 1},
      {{other}, {"Warning: " + other + " has CRC-32 0x", "; this program's code was translated from " + runs}, -1},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    SCOPED_TRACE(c.args.empty() ? std::string("(no arguments)") : c.args.back());
    if (c.code >= 0) EXPECT_EQ(r.code, c.code);
    for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
  // The counterpart to the cases above: the program's own title must reach exit code 0 with no
  // checksum warning.
  const RunResult own = run({title});
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(own.err.find("CRC-32"), std::string::npos) << own.err;
}

}  // namespace
}  // namespace app
