// Entry of a guest program built to run under the whole runtime (EE kernel,
// host loop, automated runs). It boots the guest ELF beside the executable
// when no boot path is given; arguments after "--" become the guest's argv
// (argv[0] is the program's name). "--vu-interpreter" (before "--") runs
// every vector-unit program in the interpreter, as on a host without AVX, so
// tests can compare the two executors over a whole program.
#include <cstring>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/dispatch/title_profile.h"
#include "runtime/process_globals.h"
#include "vu/jit/vu_jit.h"

namespace {

// A guest program of ours is no title: no hooks, the title's save-state
// extension still registered so its saves look like the title's.
const bool profileInstalled = (installTitleProfile(TitleProfile{}), true);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  std::vector<std::string>& guestArgs = guestProgramArguments();
  guestArgs.push_back(argc > 0 ? argv[0] : "guest");
  bool hasPath = false, afterSeparator = false;
  for (int i = 0; i < argc; ++i) {
    if (afterSeparator) {
      guestArgs.push_back(argv[i]);
    } else if (i > 0 && std::strcmp(argv[i], "--") == 0) {
      afterSeparator = true;
    } else if (i > 0 && std::strcmp(argv[i], "--vu-interpreter") == 0) {
      halx::vu::jit::disallowHostJitForTesting();
    } else {
      if (i > 0 && argv[i][0] != '-') hasPath = true;
      args.push_back(argv[i]);
    }
  }
  std::string beside = platform::executablePath() + ".elf";
  if (!hasPath && platform::isRegularFile(beside)) args.push_back(beside.data());
  args.push_back(nullptr);
  return app::velquorMain(static_cast<int>(args.size()) - 1, args.data());
}
