// Process-wide registry of save-state extensions: named blobs that host
// hooks keep outside guest memory and that a save state carries beside the
// machine's own chunks. Callbacks run without the registry lock held
// (listSaveStateExtensions hands out a copy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SaveStateExtension {
  std::string name;
  // False while the extension is in a transition that cannot be saved;
  // may be empty (always saveable).
  std::function<bool()> isDefault;
  // Appends the extension's bytes to the vector.
  std::function<void(std::vector<uint8_t>&)> save;
  // Reads the blob from data[offset..length), moving offset on; false
  // refuses the restore.
  std::function<bool(const uint8_t* data, size_t length, size_t& offset)> load;
};

// Adds the record, or replaces the callbacks of the one with the same name
// (compared exactly). Ignored when the name is empty or save or load is
// missing.
void registerSaveStateExtension(SaveStateExtension extension);

// Copy of the registry in registration order.
std::vector<SaveStateExtension> listSaveStateExtensions();
