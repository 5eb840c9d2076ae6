// Disc titles: exact keys only, the first row of a repeated key, and the
// window title with and without a hit.
#include <gtest/gtest.h>

#include "config/boot_path.h"
#include "ui/disc_titles.h"

namespace app {
namespace {

TEST(DiscTitles, KeysMatchExactlyAndTheFirstRowWins) {
  const DiscTitleTable table = buildDiscTitleTable(
      {{"ABCD-12345", "First"}, {"WXYZ-00001", "Other"}, {"ABCD-12345", "Second"}, {"?", "Unknown A"}, {"?", "B"}});
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("ABCD-12345"), "First");
  EXPECT_EQ(table.at("?"), "Unknown A");
  EXPECT_EQ(table.count("abcd-12345"), 0u) << "case matters";
  EXPECT_EQ(table.count(""), 0u);
  EXPECT_EQ(table.count("ABCD-12345 "), 0u) << "no trimming";
}

TEST(DiscTitles, TheProcessTableAndTheWindowTitle) {
  ASSERT_EQ(lookupDiscTitle("VELQUOR-TEST_TITLEELF"), "Velquor Test Title");
  EXPECT_EQ(lookupDiscTitle("velquor-test_titleelf"), std::nullopt);
  EXPECT_EQ(lookupDiscTitle(""), std::nullopt);
  EXPECT_EQ(windowTitleFor("velquor_test_title.elf"), "Halvren | Velquor Test Title | velquor_test_title.elf");
  EXPECT_EQ(windowTitleFor("other_program.elf"), "Halvren | other_program.elf");
  EXPECT_EQ(discSerialKey("abcd_12_3.4.5"), "ABCD-12_34.5");
  EXPECT_EQ(discSerialKey("plainname"), "PLAINNAME");
}

}  // namespace
}  // namespace app
