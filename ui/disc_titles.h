// Readable disc titles by the serial key of the boot file, for the window
// title. The table is built before main and only read afterwards, so
// lookups need no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace app {

struct DiscTitleRow {
  const char* key;
  const char* title;
};
using DiscTitleTable = std::unordered_map<std::string, std::string>;

// Rows in order; a key already present is skipped, so its first row wins.
DiscTitleTable buildDiscTitleTable(const std::vector<DiscTitleRow>& rows);

// The whole key, byte for byte (no trimming, case matters); nullopt on a
// miss. The text lives as long as the process.
std::optional<std::string_view> lookupDiscTitle(const std::string& key);

// "Halvren | " + title + " | " + file name when discSerialKey of the name
// is in the table, else "Halvren | " + file name.
std::string windowTitleFor(const std::string& fileName);

}  // namespace app
