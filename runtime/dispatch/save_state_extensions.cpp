#include "runtime/dispatch/save_state_extensions.h"

#include <mutex>

namespace {

// Function-local statics: extensions register from static initialisers of
// other translation units, before any ordinary global here would exist.
struct Registry {
  std::mutex mutex;
  std::vector<SaveStateExtension> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void registerSaveStateExtension(SaveStateExtension extension) {
  if (extension.name.empty() || !extension.save || !extension.load) return;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (SaveStateExtension& entry : reg.entries) {
    if (entry.name == extension.name) {
      entry = std::move(extension);
      return;
    }
  }
  reg.entries.push_back(std::move(extension));
}

std::vector<SaveStateExtension> listSaveStateExtensions() {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.entries;
}
