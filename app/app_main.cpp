/*
 * Takes the program from environment and command line to a process exit code. Settings go into the
 * environment first, then the command line is parsed, the boot file is located, and the runtime is
 * wired, initialized, loaded and run, in that order. Bad usage, a missing default file, a caught
 * exception and a normal finish leave through exitNow, while a failed initialize or loadELF
 * returns 1 and lets the locals be destroyed.
 */
#include "app/app_main.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "config/boot_path.h"
#include "config/cli.h"
#include "ui/disc_titles.h"
#include "config/env_access.h"
#include "config/settings_file.h"
#include "platform/crash_report.h"
#include "runtime/dispatch/title_profile.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "sif/sdk_binding.h"
#include "ui/debugger/debug_overlay.h"
#include "ui/windowed_session.h"

namespace app {
namespace {

// _Exit need not flush open streams, so both iostreams and every stdio stream are flushed here
// first.
[[noreturn]] void exitNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);  // no exit handlers or destructors: nothing may run after this
}

// Debugger overlay state handed to its hooks; lives in main's frame.
using RuntimeDebuggerState = debugger::DebugUiState;

}  // namespace

void terminateHandler() {
  std::cerr << "[terminate] unhandled exception" << std::endl;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing gives access to the type behind an exception_ptr. The system_error catch must
      // stand before std::exception, its base, or the code and category would not be printed.
      std::rethrow_exception(current);
    } catch (const std::system_error& e) {
      std::cerr << "[terminate] std::system_error code=" << e.code().value() << " category=" << e.code().category().name()
                << " message=" << e.what() << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "[terminate] std::exception: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "[terminate] non-std exception" << std::endl;
    }
  }
  std::abort();
}

int velquorMain(int argc, char** argv) {
  // Serves exceptions that the catch blocks below can't reach, such as one leaving another thread
  // or a noexcept function.
  std::set_terminate(terminateHandler);
  // An installed title profile named the crash report already.
  if (!installedTitleVolumeName()) platform::installCrashFilter("ZELK");
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // Both variables are read before settings.ini can fill them. A headless run skips that file
  // unless its path was given explicitly.
  const bool headless = isEnvFlagSet("VELQUOR_HEADLESS");
  const bool explicitSettings = envText("VELQUOR_SETTINGS_PATH").has_value();
  try {
    // settings.ini fills only unset variables; the command line then overrides.
    if (!headless || explicitSettings) loadSettingsIntoEnvironment(settingsFilePath());

    std::string elfArgument;
    bool helpRequested = false;
    if (!parseCommandLine(argc, argv, elfArgument, helpRequested, std::cerr)) {
      printUsage(std::cerr);
      exitNow(1);
    }
    if (helpRequested) {
      printUsage(std::cout);
      exitNow(0);
    }
    const std::filesystem::path bootPath = resolveBootPath(elfArgument, argc > 0 ? argv[0] : nullptr);
    const std::string bootPathText = bootPath.string();
    std::error_code missing;
    // Only the default path is checked here; a path named by the user goes on to loadELF, whose
    // failure is reported there. The error_code overload keeps a file system error from throwing.
    if (elfArgument.empty() && !std::filesystem::is_regular_file(bootPath, missing)) {
      reportMissingBootFile(kDefaultBootPath);
      exitNow(1);
    }
    const std::string title = app::windowTitleFor(bootPath.filename().string());

    ps2_stubs::SdkBinding sdk;  // outlives the runtime
    // Large (guest tables and caches): kept off the stack.
    auto runtime = std::make_unique<PS2Runtime>();
    RuntimeDebuggerState debuggerState;
    if (isEnvFlagSet("HALX_DEBUG_UI")) debugger::registerDebugUi(*runtime, debuggerState);
    runtime->attachSdk(&sdk);
    runtime->host().services = platformHostServices();
    // Set after the whole services value is assigned, since that assignment would overwrite it.
    runtime->host().services.windowedPass = menu::makeWindowedPass;
    if (!runtime->initialize(title.c_str())) {
      std::cerr << "Failed to initialize PS2 runtime" << std::endl;
      return 1;
    }
    if (!runtime->loadELF(bootPathText)) {
      std::cerr << "Failed to load ELF file: " << bootPathText << std::endl;
      return 1;
    }
    runtime->run();
    const int code = runtime->exitCode();
    runtime.release();  // never destroyed on the normal path
    exitNow(code);
  } catch (const std::exception& e) {
    std::cerr << "[main] fatal exception: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[main] fatal exception: unknown" << std::endl;
  }
  // Reached only from the catch blocks; unwinding has by then destroyed the runtime and after it
  // the SDK binding, if they were built.
  exitNow(1);
}

}  // namespace app
