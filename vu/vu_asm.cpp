/*
 * Turns VU assembly text into little-endian instruction pairs. A whole program goes through two
 * passes: the first strips comments, labels and bracketed flags and gives the remaining lines an
 * address 8 bytes apart, the second encodes both halves of a line once the labels are known.
 * Encoding splits a half into mnemonic, lane suffix and operands, finds the mnemonic in a map
 * built from the shared instruction rows, and ORs operand fields onto the row's match bits. The
 * helpers report bad input by throwing; the program assembler turns the exception into an error
 * string, while direct callers of the single-word functions receive it.
 */
#include "vu/vu_asm.h"

#include "vu/vu_ops.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace halx::vu {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> splitOperands(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    // An empty piece between two commas is kept, so it still counts as an operand and fails when
    // parsed as a register. An empty piece after the last comma is dropped by the check below the
    // loop, which also makes blank input yield no operands.
    if (c == ',') {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!trim(cur).empty()) out.push_back(trim(cur));
  return out;
}

u8 parseDest(const std::string& s) {
  // Lanes form a mask with x as the highest bit, so "xz" gives 8 | 2 = 10. Letters may come in any
  // order and a repeated letter changes nothing.
  u8 m = 0;
  for (char c : s) {
    switch (c) {
      case 'x': m |= 8; break;
      case 'y': m |= 4; break;
      case 'z': m |= 2; break;
      case 'w': m |= 1; break;
      default: fail("bad dest " + s);
    }
  }
  return m;
}

// Lane number for the two-bit lane fields: x is 0 and w is 3, the reverse of the bit order in a
// dest mask.
int laneIndex(char c) {
  switch (c) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    default: fail(std::string("bad lane ") + c);
  }
}

u32 parseReg(const std::string& s, const char* prefix) {
  std::string p = prefix;
  if (s.compare(0, p.size(), p) != 0) fail("expected " + p + " register: " + s);
  u32 n = static_cast<u32>(std::stoul(s.substr(p.size())));
  // The fields that take this number are five bits wide and do not mask it, so a larger value
  // would spill into the neighbouring field.
  if (n > 31) fail("bad register " + s);
  return n;
}
u32 vfReg(const std::string& s) { return parseReg(s, "vf"); }
u32 viReg(const std::string& s) {
  u32 n = parseReg(s, "vi");
  // There are 16 integer registers, although the shared parser accepts numbers up to 31.
  if (n > 15) fail("bad vi " + s);
  return n;
}
// "vf3.y" -> (3, 1)
std::pair<u32, int> vfLane(const std::string& s) {
  size_t dot = s.find('.');
  // Exactly one character must follow the dot: "vf3.y" has its dot at 3 and size 5, while "vf3.xy"
  // or a plain "vf3" is refused.
  if (dot == std::string::npos || dot + 2 != s.size()) fail("expected vfN.lane: " + s);
  return {vfReg(s.substr(0, dot)), laneIndex(s[dot + 1])};
}

i64 parseNumber(const std::string& s) {
  size_t used = 0;
  // Base 0 lets the text choose its radix: "0x10" is 16, "010" is 8 and "-3" is negative.
  // Comparing the consumed length refuses trailing text such as "12ab", which stoll alone would
  // accept.
  i64 v = std::stoll(s, &used, 0);
  if (used != s.size()) fail("bad number " + s);
  return v;
}

void splitMnemonic(const std::string& text, std::string& name, std::string& destText,
                   std::vector<std::string>& ops) {
  // Lowercasing here is what lets the map lookups, the register prefixes and the "acc" test
  // compare against lowercase text alone.
  std::string t = lower(trim(text));
  size_t sp = t.find_first_of(" \t");
  std::string mn = sp == std::string::npos ? t : t.substr(0, sp);
  ops = sp == std::string::npos ? std::vector<std::string>{} : splitOperands(t.substr(sp + 1));
  // The dot is searched in the mnemonic alone, so the lane in an operand such as vf6.w stays with
  // its operand. "add.xyz vf1, vf2, vf3" splits into "add", "xyz" and three operands.
  size_t dot = mn.find('.');
  name = dot == std::string::npos ? mn : mn.substr(0, dot);
  destText = dot == std::string::npos ? "" : mn.substr(dot + 1);
}

// Must run before operands are indexed, since the callers read ops[0] to ops[2] without a bounds
// check of their own.
void need(const std::vector<std::string>& ops, size_t n, const std::string& name) {
  if (ops.size() != n) fail("wrong operand count for " + name);
}

// Mnemonic -> row; the first row of a mnemonic is the one assembled. Upper
// broadcast rows answer to the mnemonic with each lane letter appended,
// the low bits of the word carrying the lane.
struct UpperName {
  u32 op;
  u32 lane;
};
const std::map<std::string, UpperName>& upperNames() {
  static const std::map<std::string, UpperName> names = [] {
    std::map<std::string, UpperName> m;
    // Stopping one short leaves out the closing placeholder row, whose empty mnemonic must not
    // become a name. emplace keeps an existing key, which is how the first row wins.
    for (u32 n = 0; n + 1 < kVuUpperOpCount; ++n) {
      const VuUpperRow& row = kVuUpperRows[n];
      if (row.second != VuSecond::Bc) {
        m.emplace(row.mnemonic, UpperName{n, 0});
        continue;
      }
      // A broadcast row named "sub" becomes subx, suby, subz and subw with lanes 0 to 3.
      for (u32 k = 0; k < 4; ++k) m.emplace(std::string(row.mnemonic) + "xyzw"[k], UpperName{n, k});
    }
    // An alias for the same row, so both spellings assemble to one word; at() throws if the table
    // has no "clip" row.
    m.emplace("clipw", m.at("clip"));
    return m;
  }();
  return names;
}
const std::map<std::string, u32>& lowerNames() {
  static const std::map<std::string, u32> names = [] {
    std::map<std::string, u32> m;
    for (u32 n = 0; n + 1 < kVuLowerOpCount; ++n) m.emplace(kVuLowerRows[n].mnemonic, n);
    return m;
  }();
  return names;
}

// Register fields shared by upper and lower words: ft at bits 16-20, fs at 11-15, fd at 6-10. The
// values must already be in range.
u32 fieldFt(u32 r) { return r << 16; }
u32 fieldFs(u32 r) { return r << 11; }
u32 fieldFd(u32 r) { return r << 6; }

}  // namespace

u32 assembleUpper(const std::string& text) {
  std::string name, destText;
  std::vector<std::string> ops;
  splitMnemonic(text, name, destText, ops);
  // A missing suffix means no lanes here, whereas the lower assembler takes it as all four.
  u32 dest = destText.empty() ? 0 : parseDest(destText);
  auto found = upperNames().find(name);
  if (found == upperNames().end()) fail("unknown upper " + name);
  const VuUpperRow& row = kVuUpperRows[found->second.op];
  // The row supplies the fixed opcode bits and the lane fills the two lowest. For "add.x vf1, vf2,
  // vf3" the operand fields added later are 8 << 21, 3 << 16, 2 << 11 and 1 << 6, together
  // 0x01031040.
  u32 word = row.match | found->second.lane;
  switch (row.result) {
    case VuResult::None: return word;
    case VuResult::ClipFlag:  // clipw.xyz fs, ft
      need(ops, 2, name);
      // Without a suffix the mask becomes 14, which is xyz.
      return word | ((destText.empty() ? 14 : dest) << 21) | fieldFs(vfReg(ops[0])) | fieldFt(vfReg(ops[1]));
    case VuResult::Ft:  // conversions: ft, fs
      need(ops, 2, name);
      return word | (dest << 21) | fieldFt(vfReg(ops[0])) | fieldFs(vfReg(ops[1]));
    case VuResult::Fd:
    case VuResult::Acc: break;
  }
  const bool twoOperands = row.second == VuSecond::Q || row.second == VuSecond::I;
  need(ops, twoOperands ? 2 : 3, name);
  word |= (dest << 21) | fieldFs(vfReg(ops[1]));
  if (!twoOperands) word |= fieldFt(vfReg(ops[2]));
  if (row.result == VuResult::Fd) return word | fieldFd(vfReg(ops[0]));
  // An accumulator result has no register field. The word "acc" is still required as first operand
  // so that the sources keep their positions.
  if (ops[0] != "acc") fail("expected acc destination");
  return word;
}

u32 assembleLower(const std::string& text, u32 pc) {
  std::string name, destText;
  std::vector<std::string> ops;
  splitMnemonic(text, name, destText, ops);
  u32 dest = destText.empty() ? 15 : parseDest(destText);
  auto found = lowerNames().find(name);
  if (found == lowerNames().end()) fail("unknown lower " + name);
  const VuLowerRow& row = kVuLowerRows[found->second];
  const u32 word = row.match;
  // "imm(viN)" -> (imm, N)
  auto memOperand = [&](const std::string& s) {
    size_t lp = s.find('(');
    if (lp == std::string::npos || s.back() != ')') fail("bad memory operand " + s);
    std::string immText = trim(s.substr(0, lp));
    i64 imm = immText.empty() ? 0 : parseNumber(immText);
    return std::pair<u32, u32>{static_cast<u32>(imm) & 0x7FF, viReg(s.substr(lp + 1, s.size() - lp - 2))};
  };
  // "(viN++)", "(--viN)", "(viN)" -> N
  auto indexOperand = [&](const std::string& s) {
    std::string reg = s;
    for (const char* junk : {"(", ")", "++", "--"}) {
      size_t at;
      while ((at = reg.find(junk)) != std::string::npos) reg.erase(at, std::string(junk).size());
    }
    return viReg(trim(reg));
  };
  // Takes a byte address and yields a distance in pairs from the pair after the branch, kept to 11
  // bits. A branch at 8 to address 24 gives (24 - 8 - 8) / 8 = 1; a branch to itself gives -1,
  // stored as 0x7FF.
  auto branchOffset = [&](const std::string& s) {
    i64 target = parseNumber(s);
    return static_cast<u32>((target - static_cast<i64>(pc) - 8) / 8) & 0x7FF;
  };
  // The lane selectors sit at bits 21-22 for fs and 23-24 for ft, the same bits as the dest mask.
  // Formats that use them therefore leave out d.
  auto laneFs = [&](const std::string& s) {
    auto [reg, lane] = vfLane(s);
    return fieldFs(reg) | (static_cast<u32>(lane) << 21);
  };
  auto laneFt = [&](const std::string& s) {
    auto [reg, lane] = vfLane(s);
    return fieldFt(reg) | (static_cast<u32>(lane) << 23);
  };
  // Bit 11 is stored apart from the rest, at bit 21: 0x801 becomes 0x200001.
  auto imm12 = [&](const std::string& s) {
    u32 v = static_cast<u32>(parseNumber(s)) & 0xFFF;
    return ((v >> 11) << 21) | (v & 0x7FF);
  };
  const u32 d = dest << 21;
  using F = VuLowerFormat;
  switch (row.format) {
    case F::None: return word;
    case F::LoadVf: {
      need(ops, 2, name);
      auto [imm, base] = memOperand(ops[1]);
      return word | d | fieldFt(vfReg(ops[0])) | fieldFs(base) | imm;
    }
    // The roles swap against a load: the base register goes into ft and the stored vector into fs,
    // though the operand order in the text is the same.
    case F::StoreVf: {
      need(ops, 2, name);
      auto [imm, base] = memOperand(ops[1]);
      return word | d | fieldFt(base) | fieldFs(vfReg(ops[0])) | imm;
    }
    case F::ViMem: {
      need(ops, 2, name);
      auto [imm, base] = memOperand(ops[1]);
      return word | d | fieldFt(viReg(ops[0])) | fieldFs(base) | imm;
    }
    // The low 11 bits stay in place and the upper four move to bits 21-24, so 0x800 is stored as 1
    // << 21 with zero low bits.
    case F::Imm15: {
      need(ops, 3, name);
      u32 imm = static_cast<u32>(parseNumber(ops[2])) & 0x7FFF;
      return word | ((imm >> 11) << 21) | fieldFt(viReg(ops[0])) | fieldFs(viReg(ops[1])) | (imm & 0x7FF);
    }
    // The immediate takes the place of fd and is cut to five bits, so -1 is stored as 0x1F.
    case F::Imm5:
      need(ops, 3, name);
      return word | fieldFt(viReg(ops[0])) | fieldFs(viReg(ops[1])) |
             fieldFd(static_cast<u32>(parseNumber(ops[2])) & 0x1F);
    // The destination is written first but lives in fd; the text order is fd, fs, ft.
    case F::ViViVi:
      need(ops, 3, name);
      return word | fieldFt(viReg(ops[2])) | fieldFs(viReg(ops[1])) | fieldFd(viReg(ops[0]));
    case F::Imm24:
      need(ops, 1, name);
      return word | (static_cast<u32>(parseNumber(ops[0])) & 0xFFFFFF);
    case F::Imm12:
      need(ops, 1, name);
      return word | imm12(ops[0]);
    case F::ViImm12:
      need(ops, 2, name);
      return word | fieldFt(viReg(ops[0])) | imm12(ops[1]);
    case F::ViVi:
    case F::LinkJumpReg:
      need(ops, 2, name);
      return word | fieldFt(viReg(ops[0])) | fieldFs(viReg(ops[1]));
    case F::ViT:
      need(ops, 1, name);
      return word | fieldFt(viReg(ops[0]));
    case F::ViS:
    case F::JumpReg:
      need(ops, 1, name);
      return word | fieldFs(viReg(ops[0]));
    case F::Branch:
      need(ops, 1, name);
      return word | branchOffset(ops[0]);
    case F::LinkBranch:
      need(ops, 2, name);
      return word | fieldFt(viReg(ops[0])) | branchOffset(ops[1]);
    case F::Branch1:
      need(ops, 2, name);
      return word | fieldFs(viReg(ops[0])) | branchOffset(ops[1]);
    case F::Branch2:
      need(ops, 3, name);
      return word | fieldFt(viReg(ops[0])) | fieldFs(viReg(ops[1])) | branchOffset(ops[2]);
    case F::VfVf:
      need(ops, 2, name);
      return word | d | fieldFt(vfReg(ops[0])) | fieldFs(vfReg(ops[1]));
    case F::LoadIdx:
      need(ops, 2, name);
      return word | d | fieldFt(vfReg(ops[0])) | fieldFs(indexOperand(ops[1]));
    case F::StoreIdx:
      need(ops, 2, name);
      return word | d | fieldFt(indexOperand(ops[1])) | fieldFs(vfReg(ops[0]));
    case F::FsfFtf:
      need(ops, 2, name);
      return word | laneFs(ops[0]) | laneFt(ops[1]);
    case F::Ftf:
      need(ops, 1, name);
      return word | laneFt(ops[0]);
    case F::Fsf:
      need(ops, 1, name);
      return word | laneFs(ops[0]);
    case F::ViFsf:
      need(ops, 2, name);
      return word | fieldFt(viReg(ops[0])) | laneFs(ops[1]);
    case F::VfVi:
      need(ops, 2, name);
      return word | d | fieldFt(vfReg(ops[0])) | fieldFs(viReg(ops[1]));
    case F::ViIndirect:
      need(ops, 2, name);
      return word | d | fieldFt(viReg(ops[0])) | fieldFs(indexOperand(ops[1]));
    case F::VfT:
      need(ops, 1, name);
      return word | d | fieldFt(vfReg(ops[0]));
    case F::VfS:
      need(ops, 1, name);
      return word | fieldFs(vfReg(ops[0]));
  }
  fail("no operand form for " + name);
}

// Reports failure through the error field, with bytes left empty. Labels are gathered before
// encoding starts so that a branch can name a label further down.
VuAsmResult assembleVu(const std::string& source) {
  VuAsmResult out;
  struct Line {
    std::string upper, lower;
    u32 bits;
    int number;
  };
  std::vector<Line> lines;
  std::map<std::string, u32> labels;
  std::istringstream in(source);
  std::string raw;
  // Lives outside the try block because the handler needs it. Both passes set it, so the message
  // names the source line being worked on, not the index of the pair.
  int number = 0;
  try {
    while (std::getline(in, raw)) {
      ++number;
      std::string s = raw.substr(0, raw.find(';'));
      s = trim(s);
      while (!s.empty()) {
        size_t colon = s.find(':');
        // A colon counts as ending a label just when no blank or bar comes before it. The loop
        // allows several labels in front of one instruction.
        if (colon == std::string::npos || s.find_first_of(" \t|") < colon) break;
        // The address is that of the next pair to be stored, so a label on a line of its own names
        // the pair that follows. Defining a label twice keeps the later address.
        labels[lower(trim(s.substr(0, colon)))] = static_cast<u32>(lines.size() * 8);
        s = trim(s.substr(colon + 1));
      }
      if (s.empty()) continue;
      u32 bits = 0;
      static const std::pair<const char*, u32> kFlags[] = {{"[e]", 1u << 30}, {"[m]", 1u << 29},
                                                           {"[d]", 1u << 28}, {"[t]", 1u << 27}};
      for (auto [tag, bit] : kFlags) {
        // Recomputed for each tag because the previous erase may have shifted the text, and the
        // position found here is used on s. A tag may stand in either half; it is cut out before
        // the halves are separated.
        std::string low = lower(s);
        size_t at = low.find(tag);
        if (at != std::string::npos) {
          bits |= bit;
          s.erase(at, 3);
        }
      }
      size_t bar = s.find('|');
      Line l{trim(s.substr(0, bar)), bar == std::string::npos ? "" : trim(s.substr(bar + 1)), bits, number};
      lines.push_back(l);
    }
    for (size_t n = 0; n < lines.size(); ++n) {
      const Line& l = lines[n];
      number = l.number;
      u32 pc = static_cast<u32>(n * 8);
      u32 upper = l.upper.empty() ? assembleUpper("nop") : assembleUpper(l.upper);
      // Fills the lower slot when that half is empty, since a pair takes 8 bytes either way.
      u32 low = 0x8000033C;
      std::string lowText = l.lower;
      if (!lowText.empty()) {
        std::string ln = lower(lowText);
        if (ln.rfind("loi", 0) == 0) {
          std::string v = trim(lowText.substr(3));
          upper |= 1u << 31;
          if (lower(v).rfind("0x", 0) == 0)
            low = static_cast<u32>(parseNumber(v));
          else
            low = floatToBits(std::stof(v));
        } else {
          // Replace a trailing label operand with its address.
          size_t lastComma = lowText.find_last_of(", \t");
          // Takes the text after the last comma or blank; with neither, npos + 1 wraps to 0 and
          // the whole text is looked up. With top at 0, "b top" becomes a branch to the number 0,
          // so labels and plain addresses share one path. A word that is no label stays as it is.
          std::string last = lower(trim(lowText.substr(lastComma + 1)));
          if (labels.count(last))
            lowText = lowText.substr(0, lastComma + 1) + " " + std::to_string(labels[last]);
          low = assembleLower(lowText, pc);
        }
      }
      upper |= l.bits;
      u8 buf[8];
      // The lower word comes first in memory, the order in which decodePair reads it back.
      writeLe32(buf, low);
      writeLe32(buf + 4, upper);
      out.bytes.insert(out.bytes.end(), buf, buf + 8);
    }
  } catch (const std::exception& e) {
    // Drops the pairs encoded before the failure, so a caller gets a whole program or none.
    out.bytes.clear();
    out.error = "line " + std::to_string(number) + ": " + e.what();
  }
  return out;
}

}  // namespace halx::vu
