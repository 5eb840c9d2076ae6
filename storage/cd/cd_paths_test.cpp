/*
 * Pins the path rules and the loose-file index of cd_paths.h. The first three tests are string
 * tables that need no files: guest text is normalised, turned into keys or a relative path, and
 * refused when it climbs out. The later ones build small trees in a ScratchDir and check which
 * host file a walk or an index hands back, in the host's own spelling. Each test makes its own
 * tree and index, so they can run in any order.
 */
#include "storage/cd/cd_paths.h"

#include <gtest/gtest.h>

#include "storage/test_support.h"

namespace storage {
namespace {

using testing::ScratchDir;
using testing::writeText;

// The rows also fix the order of the steps. In "cdrom0:\t/x" the slash behind the tab survives, so
// leading slashes go before white space does; in the INTRO.PSS row the version goes although
// blanks follow it, so trimming comes before the version cut.
TEST(CdPathRules, NormalizeStripAndKeys) {
  struct Case {
    const char* in;
    const char* normalized;
  } cases[] = {
      {"cdrom0:\\DATA\\FILE.BIN;1", "DATA/FILE.BIN"},
      {"CDROM:/x;12", "x"},
      {"cdrom0:;", ";"},
      {"a;1;2", "a;1;2"},
      {"cdrom0:\t/x", "/x"},
      {"///Movie/INTRO.PSS;1  ", "Movie/INTRO.PSS"},
      {"cdrom0:cdrom:x", "cdrom:x"},  // one prefix only
      {"name;", "name;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeCdPath(c.in), c.normalized) << c.in;

  EXPECT_EQ(stripIsoVersionSuffix("name;"), "name;");
  EXPECT_EQ(stripIsoVersionSuffix("name;1a"), "name;1a");
  EXPECT_EQ(stripIsoVersionSuffix("name;0001"), "name");

  EXPECT_EQ(looseLeafKey("FILE007.BIN;1"), "file7.bin");
  // A run made only of zeros keeps one, so the name does not shrink to an empty key.
  EXPECT_EQ(looseLeafKey("000"), "0");
  EXPECT_EQ(looseLeafKey("10"), "10");
  EXPECT_EQ(looseLeafKey("a0b01"), "a0b1");

  EXPECT_EQ(cdLoosePathKeyFromRelative("data/file007.bin;1"), "data/file7.bin");
  EXPECT_EQ(cdLoosePathKeyFromRelative("DATA/FILE7.BIN"), "data/file7.bin");
  // Only the leaf loses its zeros: folders are lower-cased but "data01" and "data1" stay different
  // keys.
  EXPECT_NE(cdLoosePathKeyFromRelative("DATA01/X"), cdLoosePathKeyFromRelative("data1/x"));
  EXPECT_EQ(cdLoosePathKeyFromRelative(";1"), std::nullopt);
}

// A path may go up as long as it stays inside: "a/../b" gives "b", while "a/../../b" passes the
// root and is refused.
TEST(CdPathRules, SafeRelativePathRefusesEscapes) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"DATA/FILE.BIN", "DATA/FILE.BIN"},
      {"a/./b//c", "a/b/c"},
      {"a/../b", "b"},
      {"", ""},
      {"..", nullptr},
      {"../etc/passwd", nullptr},
      {"a/../../b", nullptr},
      {"/etc/passwd", nullptr},  // what "\t/etc/passwd" normalises to
      {"c:/windows", nullptr},
      {"DATA/host:x", nullptr},
      {"a\\..\\..\\b", nullptr},
  };
  for (const auto& c : cases) {
    auto got = safeCdRelativePath(c.in);
    // Tests the pointer, not the text: the "" row is accepted with an empty result, which differs
    // from a refusal.
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(got->generic_string(), c.out) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
  // Both steps chained: normalising leaves "/etc/passwd" with its slash, and the second step must
  // refuse it as absolute.
  EXPECT_FALSE(safeCdRelativePath(normalizeCdPath("cdrom0:\t/etc/passwd")));
}

TEST(CdPathRules, InsideRootIsStrictAndLexical) {
  EXPECT_TRUE(isInsideRoot("/r/cd", "/r/cd/a"));
  EXPECT_TRUE(isInsideRoot("/r/cd/", "/r/cd/x/../a"));
  EXPECT_FALSE(isInsideRoot("/r/cd", "/r/cd"));
  EXPECT_FALSE(isInsideRoot("/r/cd", "/r/cd/../cd2/a"));
  // Compared by whole path elements; a plain string prefix test would let "/r/cdx" through.
  EXPECT_FALSE(isInsideRoot("/r/cd", "/r/cdx"));
  EXPECT_FALSE(isInsideRoot("/r/cd", "/etc/passwd"));
}

TEST(CdCaseInsensitiveWalk, ExactThenFoldedElementByElement) {
  ScratchDir dir;
  writeText(dir.path / "Data/Sub/File.Bin", "x");
  writeText(dir.path / "Data/exact.bin", "e");
  fs::create_directories(dir.path / "Data/folder.bin");
  fs::path out;
  ASSERT_TRUE(findCaseInsensitivePath(dir.path, "DATA/sub/FILE.BIN", out));
  EXPECT_EQ(out, dir.path / "Data/Sub/File.Bin");
  ASSERT_TRUE(findCaseInsensitivePath(dir.path, "data/exact.bin", out));
  EXPECT_EQ(out, dir.path / "Data/exact.bin");
  EXPECT_FALSE(findCaseInsensitivePath(dir.path, "data/FOLDER.BIN", out));  // not a regular file
  EXPECT_FALSE(findCaseInsensitivePath(dir.path, "data/missing.bin", out));
  // Nothing outside the root, whatever the path says.
  writeText(dir.path.parent_path() / (dir.path.filename().string() + "-outside.bin"), "o");
  // The target really exists beside the scratch folder, so the failure comes from the ".." and not
  // from a missing file.
  EXPECT_FALSE(findCaseInsensitivePath(dir.path, "../" + dir.path.filename().string() + "-outside.bin", out));
  EXPECT_FALSE(findCaseInsensitivePath(dir.path, dir.path / "Data/exact.bin", out));
  fs::remove(dir.path.parent_path() / (dir.path.filename().string() + "-outside.bin"));
}

TEST(CdLooseIndex, FirstMetKeepsLeafAndEachFileItsPathKey) {
  ScratchDir dir;
  writeText(dir.path / "A/MOVIE.PSS", "a");
  writeText(dir.path / "B/movie.pss", "b");
  writeText(dir.path / "B/Track007.VAG;1", "t");
  LooseFileIndex index;
  index.buildLooseFileIndex(dir.path);
  // Both movies share one leaf key and the first one met keeps it, so this expects the walk to
  // reach A before B.
  EXPECT_EQ(index.leafIndex.at("movie.pss"), dir.path / "A/MOVIE.PSS");
  EXPECT_EQ(index.looseIndex.at("a/movie.pss"), dir.path / "A/MOVIE.PSS");
  EXPECT_EQ(index.looseIndex.at("b/movie.pss"), dir.path / "B/movie.pss");
  EXPECT_EQ(index.looseIndex.at("b/track7.vag"), dir.path / "B/Track007.VAG;1");

  // Built once per root: a later file is not indexed, another root rebuilds.
  writeText(dir.path / "C/NEW.BIN", "n");
  index.buildLooseFileIndex(dir.path);
  EXPECT_EQ(index.leafIndex.count("new.bin"), 0u);
  index.buildLooseFileIndex(dir.path / "C");
  EXPECT_EQ(index.leafIndex.count("new.bin"), 1u);
  // A rebuild for another root must also empty the old entries, or files outside the new root
  // would still be found.
  EXPECT_EQ(index.leafIndex.count("movie.pss"), 0u);
}

TEST(CdLooseIndex, DoesNotFollowDirectoryLinksOutOfTheRoot) {
  ScratchDir dir;
  ScratchDir outside;
  writeText(outside.path / "SECRET.BIN", "s");
  writeText(dir.path / "disc/IN.BIN", "i");
  fs::create_directory_symlink(outside.path, dir.path / "disc/link");
  // A link back to its own parent: a walk that followed it would meet the same folder again at
  // every level.
  fs::create_directory_symlink(dir.path / "disc", dir.path / "disc/loop");
  LooseFileIndex index;
  index.buildLooseFileIndex(dir.path / "disc");
  EXPECT_EQ(index.leafIndex.count("in.bin"), 1u);
  EXPECT_EQ(index.leafIndex.count("secret.bin"), 0u);
  // The links leave no entries under their own names either.
  EXPECT_EQ(index.leafIndex.size(), 1u);
}

}  // namespace
}  // namespace storage
