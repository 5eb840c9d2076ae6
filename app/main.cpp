// Program entry. Grows into the full start-up sequence as the runtime lands.
#include "app/boot_path.h"
#include "app/cli.h"
#include "app/env_access.h"
#include "app/settings_file.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

[[noreturn]] void exitNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);  // no exit handlers or destructors: nothing may run after this
}

}  // namespace

int main(int argc, char** argv) {
  // settings.ini fills only unset variables; the command line then overrides.
  const bool headless = app::isEnvFlagSet("VELQUOR_HEADLESS");
  const bool explicitSettings = app::envText("VELQUOR_SETTINGS_PATH").has_value();
  if (!headless || explicitSettings) app::loadSettingsIntoEnvironment(app::settingsFilePath());

  std::string elfArgument;
  bool helpRequested = false;
  if (!app::parseCommandLine(argc, argv, elfArgument, helpRequested, std::cerr)) {
    app::printUsage(std::cerr);
    exitNow(1);
  }
  if (helpRequested) {
    app::printUsage(std::cout);
    exitNow(0);
  }

  const std::filesystem::path bootPath = app::resolveBootPath(elfArgument, argc > 0 ? argv[0] : nullptr);
  const std::string fileName = bootPath.filename().string();
  (void)app::discSerialKey(fileName);

  std::cerr << "[main] runtime not built yet (boot file: " << bootPath.string() << ")\n";
  return 1;
}
