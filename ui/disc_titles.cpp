#include "ui/disc_titles.h"

#include "config/boot_path.h"

namespace app {
namespace {

// The project's own volumes. The title's disc rows travel with the title's
// data, not with this tree.
const std::vector<DiscTitleRow>& ownRows() {
  static const std::vector<DiscTitleRow> rows = {
      {"VELQUOR-TEST_TITLEELF", "Velquor Test Title"},
  };
  return rows;
}

// Built during static initialisation, before any thread exists.
const DiscTitleTable kTable = buildDiscTitleTable(ownRows());

}  // namespace

DiscTitleTable buildDiscTitleTable(const std::vector<DiscTitleRow>& rows) {
  DiscTitleTable table;
  table.reserve(rows.size());
  for (const DiscTitleRow& row : rows) table.emplace(row.key, row.title);  // emplace keeps the first
  return table;
}

std::optional<std::string_view> lookupDiscTitle(const std::string& key) {
  const auto it = kTable.find(key);
  if (it == kTable.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::string windowTitleFor(const std::string& fileName) {
  if (const auto title = lookupDiscTitle(discSerialKey(fileName)))
    return "Halvren | " + std::string(*title) + " | " + fileName;
  return "Halvren | " + fileName;
}

}  // namespace app
