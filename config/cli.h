// Command line "[options] [elf_path]". Every option sets one VELQUOR_
// variable; the subsystems read those variables, never the arguments.
#pragma once

#include <iostream>
#include <string>

namespace app {

// True when every argument was accepted or help was requested; false after
// the first error, whose one-line message has been written to `err`.
bool parseCommandLine(int argc, const char* const* argv, std::string& elfPath, bool& helpRequested,
                      std::ostream& err = std::cerr);

void printUsage(std::ostream& out);
// No boot file given and none at the default path: says a boot file is
// expected (and when --mc0 took one as the card folder) and shows the usage line.
void reportMissingBootFile(const std::string& defaultPath, std::ostream& err = std::cerr);

// Validators: (value, display name) -> accepted. On success the option's
// variable is written; on rejection one "[cli] ..." line goes to `err`.
bool validateMaxFps(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateDisplayFilter(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateFrameInterp(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateSharpness(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validatePostFx(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateFastForwardSpeed(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateGsBackend(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateGsScale(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateMsaa(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateAniso(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateAspect(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateHudAspect(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateWindowSize(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateVsyncHz(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateVolume(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateControlPreset(const char* value, const std::string& name, std::ostream& err = std::cerr);
bool validateFloatOption(const char* value, float lo, float hi, const char* variable, const std::string& name,
                         std::ostream& err = std::cerr);

}  // namespace app
