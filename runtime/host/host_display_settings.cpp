/*
 * Gathers the present, focus and window settings from the environment into one record; fields not
 * read here, such as vsyncHz and sharpAvailable, keep the header's defaults.
 */
#include "runtime/host/host_display_settings.h"

#include "config/env_settings.h"
#include "config/env_access.h"
#include "config/text_parse.h"

HostDisplaySettings readHostDisplaySettings() {
  HostDisplaySettings s;
  s.present.fpsCap = app::readMaxFpsSetting();
  s.present.filter = app::readDisplayFilterSetting();
  s.present.vsync = app::readVsyncSetting();
  s.present.interpMode = app::readFrameInterpSetting();
  s.present.sharpness = app::readSharpnessSetting();
  s.present.dither = app::readDitherSetting();
  s.present.gamma = app::readGammaSetting();
  s.present.postFx = app::readPostFxSetting();
  s.pauseWhenUnfocused = app::readPauseUnfocusedSetting();
  s.muteWhenUnfocused = app::readMuteUnfocusedSetting();
  s.borderless = app::isEnvFlagSet("VELQUOR_FULLSCREEN");
  int w = 0, h = 0;
  // The size is parsed and formatted again, so text that does not parse leaves windowSizeText
  // empty.
  if (auto text = app::envText("VELQUOR_WINDOW_SIZE"); text && app::parseWindowSizeText(*text, w, h))
    s.windowSizeText = app::formatWindowSize(w, h);
  return s;
}

