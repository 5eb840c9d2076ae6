/*
 * Checks the dump files end to end: their names, their exact text, the filters and the failure
 * texts. Each case works in its own temporary directory, because the code under test builds its
 * paths from the working directory. fixedInput and fixedLog supply constant data, so two dumps can
 * be compared byte for byte with golden files, and the other cases look at single rows, taken
 * names and a blocked folder. The fixture's counter is passed to each dump in a case, so the
 * expected file numbers depend on the order of the calls.
 */
#include "ui/debugger/debug_dump.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace debugger {
namespace {
namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  // Binary mode keeps line ends untouched, which the byte-for-byte comparison needs.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs each case in a fresh temporary working directory.
class DebugDump : public testing::Test {
 protected:
  void SetUp() override {
    old = fs::current_path();
    char pattern[] = "/tmp/velquor-dump-XXXXXX";
    // mkdtemp replaces the X characters in place, so the array has to be writable and holds the
    // final name afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::current_path(dir);
  }
  void TearDown() override {
    // The process leaves the directory before it is removed, and the next case starts from the
    // original one.
    fs::current_path(old);
    std::error_code ec;
    // Gives the owner full access again so that remove_all can empty the directory. Errors go into
    // `ec` and are ignored, so cleanup cannot fail a case.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  // The golden file with its working-directory placeholder filled in.
  std::string golden(const char* name) {
    std::string text = readText(fs::path(VELQUOR_TEST_SOURCE_DIR) / "ui/debugger/testdata" / name);
    const std::string mark = "@CWD@";
    // Each search starts from the front again and ends when no placeholder is left. This relies on
    // the directory name not containing the placeholder itself.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), dir.string());
    return text;
  }
  fs::path old, dir;
  // The framework builds a new fixture for each case, so numbering starts at _0001 every time.
  u32 counter = 0;
};

// Fills the fields that every row prints, whatever its kind; the callers then add what belongs to
// one kind. The tick is 1000 plus the sequence number, so a row shows whether the two columns were
// swapped.
GSHistoryEntry entry(u64 seq, u32 frame, GSHistoryKind kind) {
  GSHistoryEntry e;
  e.sequence = seq;
  e.frameIndex = frame;
  e.vblank = 1000 + seq;
  e.kind = kind;
  e.frame = {0x40, 10, 0x02, 0};
  e.zbp = 0x96;
  e.zpsm = 0x31;
  e.zmsk = 1;
  e.tex0.tbp0 = 0x2000;
  e.tex0.psm = 0x14;
  e.tex0.tw = 8;
  e.tex0.th = 7;
  e.tex0.cbp = 0x3FC0;
  e.test = 0x5000D;
  e.alpha = 0x8000000044;
  return e;
}

// One entry of every kind, a FOG write, a PACKED tag with ten registers.
GsDumpInput fixedInput() {
  GsDumpInput in;
  in.priv.pmode = 0x66;
  in.priv.dispfb1 = 0x1400;
  in.priv.display1 = 0x001DF9FF0182427Cull;
  // Shorter than 16 digits, so the dump has to pad it with zeros.
  in.priv.csr = 0x551B4002;
  in.priv.siglblid = 0xFFFFFFFF00000000ull;
  GSDebugSnapshot& s = in.snapshot;
  s.prim.type = 6;
  s.prim.tme = 1;
  s.prim.abe = 1;
  s.prim.fst = 1;
  s.ta0 = 0x80;
  s.aem = 1;
  s.ta1 = 0xFF;
  s.texClut = {4, 2, 3};
  s.transfer.sbp = 0;
  s.transfer.dbp = 0x3000;
  s.transfer.dbw = 4;
  s.transfer.dpsm = 0x13;
  s.transfer.dsax = 16;
  s.transfer.dsay = 8;
  s.transfer.rrw = 256;
  s.transfer.rrh = 2;
  s.transferDirection = 0;
  // 256 of 512 pixels done in a rectangle 256 wide means that the first row is complete, which
  // matches the next position (0, 1) below.
  s.transferDone = 256;
  s.transferTotal = 512;
  s.transferNextX = 0;
  s.transferNextY = 1;
  s.capturedValid = 1;
  s.capturedWidth = 640;
  s.capturedHeight = 448;
  s.displayFbp = 0x1400 & 0x1FF;
  s.sourceFbp = 0;
  s.lastDisplayBaseBytes = 0xA0000;
  s.localToHostPending = 3;
  s.preferredSource = {0x2000, 10, 0x00, 0, 0x40, 1};
  GSDrawContext& c = s.contexts[0];
  c.frame = {0, 10, 0x00, 0xFF000000};
  c.scax0 = 0;
  c.scax1 = 639;
  c.scay0 = 0;
  c.scay1 = 447;
  c.tex0.tbp0 = 0x2000;
  c.tex0.tbw = 4;
  c.tex0.psm = 0x14;
  c.tex0.tw = 8;
  c.tex0.th = 8;
  c.tex0.tcc = 1;
  c.tex0.cbp = 0x3FC0;
  c.tex0.cpsm = 0x0A;
  c.ofx = 27648;
  c.ofy = 30976;
  c.zbp = 0x96;
  c.zpsm = 0x31;
  c.test = 0x5000D;  // ATE, ATST 6, ZTE, ZTST 2
  c.alpha = 0x8000000044;
  c.tex1 = 0x60;
  c.clamp = 0x1;
  s.contexts[1].frame.fbw = 1;
  // A stored width of 0 means 2^0, so the dump shows a width of 1 for this context.
  s.contexts[1].tex0.tw = 0;

  // The only entry of frame 299. With latestFrame at 300 the current-frame filter has to drop it.
  GSHistoryEntry gif = entry(1, 299, GSHistoryKind::GIF);
  gif.flg = 0;
  gif.nloop = 1;
  gif.nreg = 10;
  // A 16-byte tag plus 1 loop of 10 registers at 16 bytes each: 16 + 160 = 176.
  gif.packetSize = 176;
  GSHistoryEntry fog = entry(2, 300, GSHistoryKind::REG);
  // The register name table has no entry for 0x0A, so this row covers the "?" name: ?(0xa)=0x80.
  fog.address = 0x0A;
  fog.value = 0x80;
  GSHistoryEntry prim = entry(3, 300, GSHistoryKind::REG);
  prim.address = 0x00;
  prim.value = 0x156;
  GSHistoryEntry draw = entry(4, 300, GSHistoryKind::DRAW);
  draw.prim.type = 6;
  draw.prim.ctxt = 1;
  draw.minX = 0.5f;
  draw.maxX = 639.25f;
  draw.minY = 0;
  draw.maxY = 448;
  draw.minZ = 0;
  draw.maxZ = 16777215;
  // Alpha bounds print in decimal, so this pair appears as 16..128.
  draw.minA = 0x10;
  draw.maxA = 0x80;
  GSHistoryEntry xfer = entry(5, 300, GSHistoryKind::XFER);
  xfer.transfer.xdir = 0;
  xfer.transfer.rrw = 256;
  xfer.transfer.rrh = 2;
  xfer.transfer.sbp = 0;
  xfer.transfer.dbp = 0x3000;
  xfer.transferTotal = 512;
  GSHistoryEntry present = entry(6, 300, GSHistoryKind::PRESENT);
  present.width = 640;
  present.height = 448;
  present.displayFbp = 0;
  present.sourceFbp = 0x40;
  present.preferred = 1;
  in.history = {gif, fog, prim, draw, xfer, present};
  in.latestFrame = 300;
  return in;
}

// Entry 8 has no line end, which covers the added one. The others differ in tag and letter case to
// exercise the filter.
std::vector<platform::RuntimeLogEntry> fixedLog() {
  return {{7, "[io] Configured MC0 root: /tmp/mc\n"},
          {8, "[io] no newline"},
          {9, "[Syscall TODO] encoded=0x3c\n"},
          {10, "[IO] upper case\n"},
          {11, "[gs] not matched\n"}};
}

TEST_F(DebugDump, GsThenLogDumpMatchTheirGoldenFiles) {
  const DumpResult gs = dumpGsHistory(counter, fixedInput());
  EXPECT_EQ(gs.error, "");
  // Frame 300 is 0x12C. The log dump below uses the same counter and therefore gets 0002.
  EXPECT_EQ(gs.lastDump, (dir / "ps2_debug_dumps/gs_history_frame_0000012C_0001.txt").string());
  EXPECT_EQ(readText(gs.lastDump), golden("gs_history_frame_0000012C_0001.txt"));

  // ImGui matches without regard to case and treats a leading "-" as an exclusion, so entries 7, 8
  // and 10 remain of the five.
  const ImGuiTextFilter filter("io,-syscall");
  const DumpResult log = dumpRuntimeLog(counter, fixedLog(), filter);
  EXPECT_EQ(log.error, "");
  EXPECT_EQ(log.lastDump, (dir / "ps2_debug_dumps/runtime_log_frame_00000000_0002.txt").string());
  EXPECT_EQ(readText(log.lastDump), golden("runtime_log_frame_00000000_0002.txt"));
}

TEST_F(DebugDump, FiltersOfTheGsHistoryAndAnUnfilteredLog) {
  GsDumpInput in = fixedInput();
  in.currentFrameOnly = true;
  in.drawsOnly = true;
  std::string error;
  const std::string path = debugDumpPath(counter, "gs_history", in.latestFrame, error);
  ASSERT_TRUE(writeGsDebugDump(path, in, error)) << error;
  const std::string text = readText(path);
  EXPECT_NE(text.find("filters: currentFrameOnly=1 drawsOnly=1\n"), std::string::npos);
  // Skips the 8 characters of "present" and its line end, the last heading, so only the rows
  // remain.
  const std::string table = text.substr(text.find("present\n") + 8);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(table.rfind("4\t300\t1004\tDRAW\tSPRITE\t1\t", 0), 0u) << table;
  // Of the six entries only the draw passes both filters.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1);

  const DumpResult log = dumpRuntimeLog(counter, {{1, "a"}}, ImGuiTextFilter(""));
  const std::string logText = readText(log.lastDump);
  EXPECT_NE(logText.find("entries=1\nfilter=<none>\n"), std::string::npos);
  // The last 13 characters are the 9 of the heading line and the 4 of the single row, whose line
  // end the writer added.
  EXPECT_EQ(logText.substr(logText.size() - 13), "seq\ttext\n1\ta\n");
}

TEST_F(DebugDump, NamesSkipFilesAnEarlierRunLeft) {
  fs::create_directories("ps2_debug_dumps");
  const fs::path old = dir / "ps2_debug_dumps/gs_history_frame_0000012C_0001.txt";
  std::ofstream(old) << "earlier run";
  const DumpResult gs = dumpGsHistory(counter, fixedInput());
  EXPECT_EQ(gs.lastDump, (dir / "ps2_debug_dumps/gs_history_frame_0000012C_0002.txt").string());
  EXPECT_EQ(readText(old), "earlier run");
  // Two steps: 1 was taken by the earlier file and 2 was free.
  EXPECT_EQ(counter, 2u);

  // A file that appears between naming and writing is not replaced either.
  std::string error;
  // debugDumpPath only picks the name and creates no file, which leaves room for the next line to
  // take it.
  const std::string raced = debugDumpPath(counter, "runtime_log", 0, error);
  std::ofstream(raced) << "raced";
  EXPECT_FALSE(writeLogDump(raced, fixedLog(), ImGuiTextFilter(""), error));
  EXPECT_EQ(error, "failed to open dump path");
  EXPECT_EQ(readText(raced), "raced");
  EXPECT_FALSE(writeGsDebugDump(raced, fixedInput(), error));
  EXPECT_EQ(error, "failed to open output file");
}

TEST_F(DebugDump, AFileInPlaceOfTheFolderFailsWithTheFileSystemError) {
  std::ofstream("ps2_debug_dumps") << "not a folder";
  const DumpResult gs = dumpGsHistory(counter, fixedInput());
  EXPECT_EQ(gs.lastDump, "");
  EXPECT_NE(gs.error.find("create"), std::string::npos) << gs.error;
  EXPECT_NE(gs.error.find("ps2_debug_dumps"), std::string::npos) << gs.error;
  const DumpResult log = dumpRuntimeLog(counter, fixedLog(), ImGuiTextFilter(""));
  EXPECT_EQ(log.lastDump, "");
  // Both dumps fail at the same folder creation, before any name is built, so the messages are
  // identical.
  EXPECT_EQ(log.error, gs.error);
  EXPECT_TRUE(fs::is_regular_file("ps2_debug_dumps"));
  EXPECT_EQ(readText("ps2_debug_dumps"), "not a folder");
}

// The 4 in %04u is a minimum width, not a limit, so 12345 is written in full.
TEST_F(DebugDump, CounterPastFourDigitsKeepsEveryDigit) {
  counter = 12344;
  std::string error;
  EXPECT_EQ(fs::path(debugDumpPath(counter, "runtime_log", 0, error)).filename(),
            "runtime_log_frame_00000000_12345.txt");
}

}  // namespace
}  // namespace debugger
