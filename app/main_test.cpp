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

  RunResult run(const std::vector<std::string>& args) {
    const std::string outPath = dir.path + "/out";
    const std::string errPath = dir.path + "/err";
    const std::string program = programPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    RunResult r;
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

  static std::string usage() {
    std::ostringstream text;
    printUsage(text);
    return text.str();
  }
};

TEST_F(Program, HelpPrintsUsageOnStandardOutput) {
  ASSERT_TRUE(platform::isRegularFile(programPath())) << programPath();
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "--bogus"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage());
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Program, ErrorsPrintTheirLineAndUsageOnStandardError) {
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
  EXPECT_NE(r.out.find("Settings file: " + ini + " (CLI flags always override)\n"), std::string::npos);
}

}  // namespace
}  // namespace app
