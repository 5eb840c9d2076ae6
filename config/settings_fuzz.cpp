// Any settings text must parse without faults, and what the writer renders
// from it must read back to a record that renders the same text again.
#include "config/settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::PersistentSettings first;
  app::parseSettingsText(std::string(reinterpret_cast<const char*>(data), size), first);
  const std::string rendered = app::renderSettingsText(first);
  app::PersistentSettings second;
  app::parseSettingsText(rendered, second);
  if (app::renderSettingsText(second) != rendered) std::abort();
  return 0;
}
