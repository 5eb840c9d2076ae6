// Entry of a guest program built to run under the whole runtime (EE kernel,
// host loop, automated runs): the program's own main, booting the guest ELF
// that sits beside the executable when no boot path is given.
#include <string>
#include <vector>

#include "app/app_main.h"
#include "platform/files.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string beside = platform::executablePath() + ".elf";
  bool hasPath = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') hasPath = true;
  }
  if (!hasPath && platform::isRegularFile(beside)) args.push_back(beside.data());
  args.push_back(nullptr);
  return app::velquorMain(static_cast<int>(args.size()) - 1, args.data());
}
