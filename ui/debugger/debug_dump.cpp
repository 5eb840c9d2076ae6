/*
 * Turns a captured GS state or a list of runtime log entries into a text file under a name that no
 * existing file has. dumpGsHistory and dumpRuntimeLog each ask debugDumpPath for a path and pass
 * it to their writer only when it is not empty. Both writers go through writeDumpFile, which
 * builds the whole text in memory before writeNewFile creates the file. Failures come back as text
 * in one error string, and the caller's dumpCounter is the state that carries over from dump to
 * dump.
 */
#include "ui/debugger/debug_dump.h"

#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "ui/debugger/debug_format.h"

namespace debugger {
namespace fs = std::filesystem;
namespace {

// Wrapping a value in Hex limits the base change to that value: the operator returns the stream to
// decimal, so the plain numbers that follow in the same chain are not printed in hex.
struct Hex {
  u64 value;
};
std::ostream& operator<<(std::ostream& o, Hex h) { return o << std::hex << h.value << std::dec; }

struct Hex16 {
  u64 value;
};
// Zero-padded to 16 digits, so 0x66 prints as 0000000000000066. The width applies to one output
// only, but the fill character sticks and has to be set back to a blank.
std::ostream& operator<<(std::ostream& o, Hex16 h) {
  return o << std::hex << std::setw(16) << std::setfill('0') << h.value << std::setfill(' ') << std::dec;
}

// Widens small fields before printing, because a stream writes a byte-sized integer as a
// character, not as a number.
unsigned n(u32 v) { return v; }

// Creates `path` exclusively and writes `text`; false when the file exists
// or cannot be created or written.
bool writeNewFile(const std::string& path, const std::string& text) {
  // The "x" mode makes the existence check and the creation one step, so a file that appears after
  // debugDumpPath chose the name makes the open fail and keeps its content.
  std::FILE* f = std::fopen(path.c_str(), "wx");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered data may only reach the disk, and fail there, at this point.
  return std::fclose(f) == 0 && written;
}

// Formats a dump with `body` and creates `path` with it; any error on the
// way becomes `error` (`openError` when the file cannot be created).
template <class Body>
bool writeDumpFile(const std::string& path, const char* openError, std::string& error, Body body) {
  try {
    std::ostringstream o;
    // The body runs before the file is created, so an exception while formatting leaves no file
    // behind.
    body(o);
    if (writeNewFile(path, o.str())) return true;
    // Reached for a failed write as well as a failed open. On success `error` is left as it was,
    // so callers pass in an empty string.
    error = openError;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

void writePrivRegs(std::ostream& o, const GSPrivRegs& r) {
  const std::pair<const char*, u64> rows[] = {
      {"PMODE    0x", r.pmode},   {"SMODE2   0x", r.smode2}, {"DISPFB1  0x", r.dispfb1}, {"DISPLAY1 0x", r.display1},
      {"DISPFB2  0x", r.dispfb2}, {"DISPLAY2 0x", r.display2}, {"BGCOLOR  0x", r.bgcolor}, {"CSR      0x", r.csr},
      {"IMR      0x", r.imr},     {"BUSDIR   0x", r.busdir}, {"SIGLBLID 0x", r.siglblid}};
  o << "[GS private registers]\n";
  for (const auto& [label, value] : rows) o << label << Hex16{value} << '\n';
  o << '\n';
}

// Buffer pointers, widths and positions print in decimal, while pixel formats, TEXA values and the
// display base address carry a 0x prefix.
void writeDrawState(std::ostream& o, const GSDebugSnapshot& s) {
  const GSPrimFields& p = s.prim;
  const GSTransferRegisters& t = s.transfer;
  o << "[GS draw state]\n"
    << "PRIM type=" << primTypeName(p.type) << " iip=" << n(p.iip) << " tme=" << n(p.tme) << " fge=" << n(p.fge)
    << " abe=" << n(p.abe) << " aa1=" << n(p.aa1) << " fst=" << n(p.fst) << " ctxt=" << n(p.ctxt)
    << " fix=" << n(p.fix) << '\n'
    << "TEXA ta0=0x" << Hex{s.ta0} << " aem=" << n(s.aem) << " ta1=0x" << Hex{s.ta1}
    << " TEXCLUT cbw=" << n(s.texClut.cbw) << " cou=" << n(s.texClut.cou) << " cov=" << n(s.texClut.cov) << '\n'
    << "BITBLT sbp=" << t.sbp << " sbw=" << n(t.sbw) << " spsm=0x" << Hex{t.spsm} << " dbp=" << t.dbp
    << " dbw=" << n(t.dbw) << " dpsm=0x" << Hex{t.dpsm} << '\n'
    << "TRXPOS ss=(" << t.ssax << "," << t.ssay << ") ds=(" << t.dsax << "," << t.dsay << ") dir=" << n(t.dir)
    << " TRXREG=" << t.rrw << "x" << t.rrh << " TRXDIR=" << s.transferDirection << " copied=" << s.transferDone
    << "/" << s.transferTotal << " at=(" << s.transferNextX << "," << s.transferNextY << ")\n"
    << "Host presentation has=" << n(s.capturedValid != 0) << " size=" << s.capturedWidth << "x"
    << s.capturedHeight << " displayFbp=" << s.displayFbp << " sourceFbp=" << s.sourceFbp
    << " preferred=" << n(s.preferred != 0) << " lastDisplayBaseBytes=0x" << Hex{s.lastDisplayBaseBytes}
    << " localToHostPending=" << s.localToHostPending << '\n'
    << "Preferred source has=" << n(s.preferredSource.active != 0) << " frame fbp=" << s.preferredSource.tbp0
    << " fbw=" << s.preferredSource.tbw << " psm=0x" << Hex{s.preferredSource.psm}
    << " destFbp=" << s.preferredSource.frameBase << "\n\n";
}

// Texture sizes are stored as powers of two: tw=8 prints as 256 and tw=0 as 1. The mask with 63
// keeps the shift below the 64 bits of the operand, since a larger shift is undefined. TEST is
// printed raw and then split into its fields: 0x5000D gives ATE=1, ATST=6, AREF=0x0, ZTE=1 and
// ZTST=2.
void writeGsContextBlock(std::ostream& o, const char* label, const GSDrawContext& c) {
  const GSTex0Record& t = c.tex0;
  const u64 test = c.test;
  o << label << '\n'
    << "  FRAME  fbp=" << c.frame.fbp << " fbw=" << c.frame.fbw << " psm=0x" << Hex{c.frame.psm}
    << " fbmsk=0x" << Hex{c.frame.fbmsk} << '\n'
    << "  ZBUF   zbp=" << c.zbp << " psm=0x" << Hex{c.zpsm} << " zmask=" << n(c.zmsk != 0) << '\n'
    << "  SCISSOR x=" << c.scax0 << ".." << c.scax1 << " y=" << c.scay0 << ".." << c.scay1 << '\n'
    << "  TEX0   tbp0=" << t.tbp0 << " tbw=" << n(t.tbw) << " psm=0x" << Hex{t.psm} << " size=" << (1ull << (t.tw & 63))
    << "x" << (1ull << (t.th & 63)) << " tcc=" << n(t.tcc) << " tfx=" << n(t.tfx) << " cbp=" << t.cbp
    << " cpsm=0x" << Hex{t.cpsm} << " csm=" << n(t.csm) << " csa=" << n(t.csa) << " cld=" << n(t.cld) << '\n'
    << "  XYOFFSET ofx=" << c.ofx << " ofy=" << c.ofy << '\n'
    << "  TEST   0x" << Hex16{test} << " ATE=" << (test & 1) << " ATST=" << ((test >> 1) & 7)
    << " AREF=0x" << Hex{(test >> 4) & 0xFF} << " AFAIL=" << ((test >> 12) & 3) << " DATE=" << ((test >> 14) & 1)
    << " DATM=" << ((test >> 15) & 1) << " ZTE=" << ((test >> 16) & 1) << " ZTST=" << ((test >> 17) & 3) << '\n'
    << "  ALPHA  0x" << Hex16{c.alpha} << '\n'
    << "  TEX1   0x" << Hex16{c.tex1} << '\n'
    << "  CLAMP  0x" << Hex16{c.clamp} << '\n'
    << "  FBA    0x" << Hex16{c.fba} << '\n';
}

// Fills the detail column for the GIF, REG and XFER kinds. DRAW and PRESENT have columns of their
// own in writeHistoryLine and get "-" here, so the column is never left blank.
void writeHistoryDetail(std::ostream& o, const GSHistoryEntry& e) {
  switch (e.kind) {
    case GSHistoryKind::GIF:
      o << gifFlgName(e.flg) << " nloop=" << e.nloop << " nreg=" << n(e.nreg) << " size=" << e.packetSize;
      break;
    case GSHistoryKind::REG:
      o << gsRegisterName(e.address) << "(0x" << Hex{e.address} << ")=0x" << Hex{e.value};
      break;
    case GSHistoryKind::XFER:
      o << "TRXDIR=" << e.transfer.xdir << " " << e.transfer.rrw << "x" << e.transfer.rrh
        << " pix=" << e.transferTotal << " sbp=" << e.transfer.sbp << " dbp=" << e.transfer.dbp;
      break;
    default: o << "-";
  }
}

// Writes one row of 16 tab-separated columns, in the order of the heading line in
// writeGsDebugDump. A column added, removed or moved here needs the same change there.
void writeHistoryLine(std::ostream& o, const GSHistoryEntry& e) {
  const u32 kind = static_cast<u32>(e.kind);
  o << e.sequence << '\t' << e.frameIndex << '\t' << e.vblank << '\t' << historyKindName(kind) << '\t'
    << primTypeName(e.prim.type) << '\t' << n(e.prim.ctxt != 0) << '\t' << "fbp=" << e.frame.fbp
    << "/fbw=" << e.frame.fbw << "/psm=0x" << Hex{e.frame.psm} << '\t' << "zbp=" << e.zbp << "/psm=0x"
    << Hex{e.zpsm} << "/m=" << n(e.zmsk != 0) << '\t' << "0x" << Hex{e.test} << '\t' << "0x" << Hex{e.alpha}
    << '\t' << "tbp=" << e.tex0.tbp0 << "/psm=0x" << Hex{e.tex0.psm} << "/size=" << (1ull << (e.tex0.tw & 63))
    << "x" << (1ull << (e.tex0.th & 63)) << "/cbp=" << e.tex0.cbp << '\t';
  if (e.kind == GSHistoryKind::DRAW) {
    o << e.minX << ".." << e.maxX << "/" << e.minY << ".." << e.maxY << '\t' << e.minZ << ".." << e.maxZ << '\t'
      << n(e.minA) << ".." << n(e.maxA) << '\t';
  } else {
    // Three placeholders stand for the xy, z and a columns, which keeps detail and present in
    // place for rows that are not draws.
    o << "-\t-\t-\t";
  }
  writeHistoryDetail(o, e);
  o << '\t';
  if (e.kind == GSHistoryKind::PRESENT)
    o << e.width << "x" << e.height << " display=" << e.displayFbp << " source=" << e.sourceFbp
      << " pref=" << n(e.preferred != 0);
  else
    o << "-";
  o << '\n';
}

}  // namespace

// The indices count u64 slots, not bytes, so slot 7 starts 56 bytes in. The block must hold at
// least 20 slots; a null pointer gives a record of zeros.
GSPrivRegs readGsPrivRegs(const u64* s) {
  GSPrivRegs r;
  if (!s) return r;
  r.pmode = s[0];
  r.smode2 = s[2];
  r.dispfb1 = s[7];
  r.display1 = s[8];
  r.dispfb2 = s[9];
  r.display2 = s[10];
  r.bgcolor = s[14];
  r.csr = s[15];
  r.imr = s[17];
  r.busdir = s[18];
  r.siglblid = s[19];
  return r;
}

std::string debugDumpPath(u32& dumpCounter, const std::string& name, u32 frame, std::string& error) {
  try {
    const fs::path folder = fs::current_path() / "ps2_debug_dumps";
    // An existing folder is no error here. A real failure throws before the loop, so the counter
    // has not moved when the empty path is returned.
    fs::create_directories(folder);
    fs::path path;
    do {
      char file[128];
      // The counter goes up before each try, so a start value of 0 yields _0001 first. Frame 300
      // appears as 0000012C.
      std::snprintf(file, sizeof file, "%s_frame_%08X_%04u.txt", name.c_str(), frame, ++dumpCounter);
      path = folder / file;
    } while (fs::exists(fs::symlink_status(path)));
    return path.string();
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
}

std::string runtimeLogFilePath() {
  std::error_code ec;
  // With the error_code form a failed lookup gives an empty path instead of an exception, and the
  // result is then the bare file name.
  return (fs::current_path(ec) / "ps2_log.txt").string();
}

bool gsHistoryShown(const GSHistoryEntry& e, bool currentFrameOnly, bool drawsOnly, u32 latestFrame) {
  if (currentFrameOnly && e.frameIndex != latestFrame) return false;
  return !drawsOnly || e.kind == GSHistoryKind::DRAW;
}

bool writeGsDebugDump(const std::string& path, const GsDumpInput& in, std::string& error) {
  return writeDumpFile(path, "failed to open output file", error, [&](std::ostream& o) {
    // Also makes the folder for a path that did not come from debugDumpPath. Inside the body, a
    // failure here is caught by writeDumpFile and ends up in `error`.
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    o << "PS2 Runtime GS debug dump\n"
      << "path: " << path << '\n'
      << "latestFrame: " << in.latestFrame << '\n'
      << "filters: currentFrameOnly=" << n(in.currentFrameOnly) << " drawsOnly=" << n(in.drawsOnly) << "\n\n";
    writePrivRegs(o, in.priv);
    writeDrawState(o, in.snapshot);
    o << "[GS context state]\n";
    writeGsContextBlock(o, "Context 0", in.snapshot.contexts[0]);
    writeGsContextBlock(o, "Context 1", in.snapshot.contexts[1]);
    o << "\n[GS history]\nseq\tframe\ttick\tkind\tprim\tctx\tframe\tzbuf\ttest\talpha\ttex0\txy\tz\ta\tdetail\tpresent\n";
    // The history is stored oldest first, so walking it backwards puts the newest entry at the top
    // of the table.
    for (auto it = in.history.rbegin(); it != in.history.rend(); ++it)
      if (gsHistoryShown(*it, in.currentFrameOnly, in.drawsOnly, in.latestFrame)) writeHistoryLine(o, *it);
  });
}

bool writeLogDump(const std::string& path, const std::vector<platform::RuntimeLogEntry>& entries,
                  const ImGuiTextFilter& filter, std::string& error) {
  return writeDumpFile(path, "failed to open dump path", error, [&](std::ostream& o) {
    o << "PS2 runtime log dump\n"
      << "entries=" << entries.size() << '\n'
      << "filter=" << (filter.IsActive() ? filter.InputBuf : "<none>") << '\n'
      << "ps2_log_txt=" << runtimeLogFilePath() << "\n\nseq\ttext\n";
    for (const auto& e : entries) {
      if (!filter.PassFilter(e.text.c_str(), e.text.c_str() + e.text.size())) continue;
      o << e.seq << '\t' << e.text;
      // Entries may or may not carry their own line end. Adding one only where it is missing gives
      // neither joined rows nor blank lines.
      if (e.text.empty() || e.text.back() != '\n') o << '\n';
    }
  });
}

DumpResult dumpGsHistory(u32& dumpCounter, const GsDumpInput& input) {
  DumpResult r;
  const std::string path = debugDumpPath(dumpCounter, "gs_history", input.latestFrame, r.error);
  // The path is reported only once the file is fully written; after a failure in either step
  // lastDump stays empty and r.error holds the reason.
  if (!path.empty() && writeGsDebugDump(path, input, r.error)) r.lastDump = path;
  return r;
}

DumpResult dumpRuntimeLog(u32& dumpCounter, const std::vector<platform::RuntimeLogEntry>& entries,
                          const ImGuiTextFilter& filter) {
  DumpResult r;
  // Log dumps belong to no frame, so the frame part of the name is 00000000.
  const std::string path = debugDumpPath(dumpCounter, "runtime_log", 0, r.error);
  if (!path.empty() && writeLogDump(path, entries, filter, r.error)) r.lastDump = path;
  return r;
}

}  // namespace debugger
