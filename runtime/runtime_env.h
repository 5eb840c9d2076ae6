// The runtime's environment readers, read afresh on every call.
#pragma once

bool isEnvFlagSet(const char* name);
bool isHeadless();
bool isProfileFlagSet();
bool isProfilingEnabled();  // VELQUOR_PROFILE beginning with '1'
bool isSettingsSaveDisabled();
