#include "vu/vu_asm.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace velquor::vu {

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
  if (n > 31) fail("bad register " + s);
  return n;
}
u32 vfReg(const std::string& s) { return parseReg(s, "vf"); }
u32 viReg(const std::string& s) {
  u32 n = parseReg(s, "vi");
  if (n > 15) fail("bad vi " + s);
  return n;
}
// "vf3.y" -> (3, 1)
std::pair<u32, int> vfLane(const std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot + 2 != s.size()) fail("expected vfN.lane: " + s);
  return {vfReg(s.substr(0, dot)), laneIndex(s[dot + 1])};
}

i64 parseNumber(const std::string& s) {
  size_t used = 0;
  i64 v = std::stoll(s, &used, 0);
  if (used != s.size()) fail("bad number " + s);
  return v;
}

struct UpperForm {
  bool special;
  u32 code;
  int form;  // 0 bc, 1 q, 2 i, 3 full
};

const std::map<std::string, UpperForm>& upperTable() {
  static const std::map<std::string, UpperForm> table = [] {
    std::map<std::string, UpperForm> t;
    struct Base {
      const char* name;
      int bc, q, i, full;
    };
    const Base vfBases[] = {{"add", 0x00, 0x20, 0x22, 0x28}, {"sub", 0x04, 0x24, 0x26, 0x2C},
                            {"madd", 0x08, 0x21, 0x23, 0x29}, {"msub", 0x0C, 0x25, 0x27, 0x2D},
                            {"max", 0x10, -1, 0x1D, 0x2B},    {"mini", 0x14, -1, 0x1F, 0x2F},
                            {"mul", 0x18, 0x1C, 0x1E, 0x2A}};
    const Base accBases[] = {{"adda", 0x00, 0x20, 0x22, 0x28}, {"suba", 0x04, 0x24, 0x26, 0x2C},
                             {"madda", 0x08, 0x21, 0x23, 0x29}, {"msuba", 0x0C, 0x25, 0x27, 0x2D},
                             {"mula", 0x18, 0x1C, 0x1E, 0x2A}};
    auto add = [&](const Base& b, bool special) {
      const char* lanes = "xyzw";
      for (int k = 0; k < 4; ++k)
        t[std::string(b.name) + lanes[k]] = {special, static_cast<u32>(b.bc + k), 0};
      if (b.q >= 0) t[std::string(b.name) + "q"] = {special, static_cast<u32>(b.q), 1};
      t[std::string(b.name) + "i"] = {special, static_cast<u32>(b.i), 2};
      t[b.name] = {special, static_cast<u32>(b.full), 3};
    };
    for (const auto& b : vfBases) add(b, false);
    for (const auto& b : accBases) add(b, true);
    return t;
  }();
  return table;
}

u32 specialWord(u32 index, u32 dest, u32 ft, u32 fs) {
  return (dest << 21) | (ft << 16) | (fs << 11) | ((index >> 2) << 6) | 0x3C | (index & 3);
}

void splitMnemonic(const std::string& text, std::string& name, std::string& destText,
                   std::vector<std::string>& ops) {
  std::string t = lower(trim(text));
  size_t sp = t.find_first_of(" \t");
  std::string mn = sp == std::string::npos ? t : t.substr(0, sp);
  ops = sp == std::string::npos ? std::vector<std::string>{} : splitOperands(t.substr(sp + 1));
  size_t dot = mn.find('.');
  name = dot == std::string::npos ? mn : mn.substr(0, dot);
  destText = dot == std::string::npos ? "" : mn.substr(dot + 1);
}

void need(const std::vector<std::string>& ops, size_t n, const std::string& name) {
  if (ops.size() != n) fail("wrong operand count for " + name);
}

}  // namespace

u32 assembleUpper(const std::string& text) {
  std::string name, destText;
  std::vector<std::string> ops;
  splitMnemonic(text, name, destText, ops);
  u32 dest = destText.empty() ? 0 : parseDest(destText);
  if (name == "nop") return specialWord(0x2F, 0, 0, 0);
  if (name == "clip" || name == "clipw") {
    need(ops, 2, name);
    return specialWord(0x1F, destText.empty() ? 14 : dest, vfReg(ops[1]), vfReg(ops[0]));
  }
  static const std::map<std::string, u32> conv = {{"itof0", 0x10}, {"itof4", 0x11}, {"itof12", 0x12},
                                                  {"itof15", 0x13}, {"ftoi0", 0x14}, {"ftoi4", 0x15},
                                                  {"ftoi12", 0x16}, {"ftoi15", 0x17}, {"abs", 0x1D}};
  if (auto c = conv.find(name); c != conv.end()) {
    need(ops, 2, name);
    return specialWord(c->second, dest, vfReg(ops[0]), vfReg(ops[1]));
  }
  if (name == "opmula") {
    need(ops, 3, name);
    return specialWord(0x2E, dest, vfReg(ops[2]), vfReg(ops[1]));
  }
  if (name == "opmsub") {
    need(ops, 3, name);
    return (dest << 21) | (vfReg(ops[2]) << 16) | (vfReg(ops[1]) << 11) | (vfReg(ops[0]) << 6) | 0x2E;
  }
  auto it = upperTable().find(name);
  if (it == upperTable().end()) fail("unknown upper " + name);
  const UpperForm& f = it->second;
  size_t want = (f.form == 1 || f.form == 2) ? 2 : 3;
  need(ops, want, name);
  u32 fs = vfReg(ops[1]);
  u32 ft = want == 3 ? vfReg(ops[2]) : 0;
  if (f.special) {
    if (ops[0] != "acc") fail("expected acc destination");
    return specialWord(f.code, dest, ft, fs);
  }
  return (dest << 21) | (ft << 16) | (fs << 11) | (vfReg(ops[0]) << 6) | f.code;
}

u32 assembleLower(const std::string& text, u32 pc) {
  std::string name, destText;
  std::vector<std::string> ops;
  splitMnemonic(text, name, destText, ops);
  u32 dest = destText.empty() ? 15 : parseDest(destText);
  auto std3 = [&](u32 op, u32 d, u32 ft, u32 fs, u32 low) {
    return (op << 25) | (d << 21) | (ft << 16) | (fs << 11) | (low & 0x7FF);
  };
  auto ext = [&](u32 index, u32 d, u32 ft, u32 fs) {
    return 0x80000000u | (d << 21) | (ft << 16) | (fs << 11) | ((index >> 2) << 6) | 0x3C | (index & 3);
  };
  // "imm(viN)" -> (imm, N)
  auto memOperand = [&](const std::string& s) {
    size_t lp = s.find('(');
    if (lp == std::string::npos || s.back() != ')') fail("bad memory operand " + s);
    std::string immText = trim(s.substr(0, lp));
    i64 imm = immText.empty() ? 0 : parseNumber(immText);
    return std::pair<i64, u32>{imm, viReg(s.substr(lp + 1, s.size() - lp - 2))};
  };
  auto branchOffset = [&](const std::string& s) {
    i64 target = parseNumber(s);
    return static_cast<u32>((target - static_cast<i64>(pc) - 8) / 8) & 0x7FF;
  };
  auto fsf = [&](int lane) { return static_cast<u32>(lane) << 21; };
  auto ftf = [&](int lane) { return static_cast<u32>(lane) << 23; };

  if (name == "nop") return 0x8000033C;
  if (name == "lq" || name == "sq" || name == "ilw" || name == "isw") {
    need(ops, 2, name);
    auto [imm, base] = memOperand(ops[1]);
    u32 reg = (name == "lq" || name == "sq") ? vfReg(ops[0]) : viReg(ops[0]);
    if (name == "lq") return std3(0x00, dest, reg, base, static_cast<u32>(imm));
    if (name == "sq") return std3(0x01, dest, base, reg, static_cast<u32>(imm));
    return std3(name == "ilw" ? 0x04 : 0x05, dest, reg, base, static_cast<u32>(imm));
  }
  if (name == "iaddiu" || name == "isubiu") {
    need(ops, 3, name);
    u32 imm = static_cast<u32>(parseNumber(ops[2])) & 0x7FFF;
    return ((name == "iaddiu" ? 0x08u : 0x09u) << 25) | ((imm >> 11) << 21) | (viReg(ops[0]) << 16) |
           (viReg(ops[1]) << 11) | (imm & 0x7FF);
  }
  static const std::map<std::string, u32> intOps = {{"iadd", 0x30}, {"isub", 0x31}, {"iand", 0x34}, {"ior", 0x35}};
  if (auto it = intOps.find(name); it != intOps.end()) {
    need(ops, 3, name);
    return 0x80000000u | (viReg(ops[2]) << 16) | (viReg(ops[1]) << 11) | (viReg(ops[0]) << 6) | it->second;
  }
  if (name == "iaddi") {
    need(ops, 3, name);
    u32 imm = static_cast<u32>(parseNumber(ops[2])) & 0x1F;
    return 0x80000000u | (viReg(ops[0]) << 16) | (viReg(ops[1]) << 11) | (imm << 6) | 0x32;
  }
  if (name == "b") {
    need(ops, 1, name);
    return (0x20u << 25) | branchOffset(ops[0]);
  }
  if (name == "bal") {
    need(ops, 2, name);
    return (0x21u << 25) | (viReg(ops[0]) << 16) | branchOffset(ops[1]);
  }
  if (name == "jr") {
    need(ops, 1, name);
    return (0x24u << 25) | (viReg(ops[0]) << 11);
  }
  if (name == "jalr") {
    need(ops, 2, name);
    return (0x25u << 25) | (viReg(ops[0]) << 16) | (viReg(ops[1]) << 11);
  }
  if (name == "ibeq" || name == "ibne") {
    need(ops, 3, name);
    return ((name == "ibeq" ? 0x28u : 0x29u) << 25) | (viReg(ops[0]) << 16) | (viReg(ops[1]) << 11) |
           branchOffset(ops[2]);
  }
  static const std::map<std::string, u32> condOps = {{"ibltz", 0x2C}, {"ibgtz", 0x2D}, {"iblez", 0x2E}, {"ibgez", 0x2F}};
  if (auto it = condOps.find(name); it != condOps.end()) {
    need(ops, 2, name);
    return (it->second << 25) | (viReg(ops[0]) << 11) | branchOffset(ops[1]);
  }
  if (name == "move" || name == "mr32") {
    need(ops, 2, name);
    return ext(name == "move" ? 0x30 : 0x31, dest, vfReg(ops[0]), vfReg(ops[1]));
  }
  if (name == "lqi" || name == "lqd" || name == "sqi" || name == "sqd") {
    need(ops, 2, name);
    std::string m = ops[1];
    std::string reg = m;
    for (const char* junk : {"(", ")", "++", "--"}) {
      size_t at;
      while ((at = reg.find(junk)) != std::string::npos) reg.erase(at, std::string(junk).size());
    }
    u32 index = name == "lqi" ? 0x34 : name == "sqi" ? 0x35 : name == "lqd" ? 0x36 : 0x37;
    u32 v = vfReg(ops[0]), b = viReg(trim(reg));
    return name[0] == 'l' ? ext(index, dest, v, b) : ext(index, dest, b, v);
  }
  if (name == "div" || name == "rsqrt") {
    need(ops, 2, name);
    auto [s, sl] = vfLane(ops[0]);
    auto [t, tl] = vfLane(ops[1]);
    return 0x80000000u | ftf(tl) | fsf(sl) | (t << 16) | (s << 11) | (((name == "div" ? 0x38u : 0x3Au) >> 2) << 6) |
           0x3C | ((name == "div" ? 0x38u : 0x3Au) & 3);
  }
  if (name == "sqrt") {
    need(ops, 1, name);
    auto [t, tl] = vfLane(ops[0]);
    return 0x80000000u | ftf(tl) | (t << 16) | ((0x39u >> 2) << 6) | 0x3C | 1;
  }
  if (name == "waitq") return ext(0x3B, 0, 0, 0);
  if (name == "waitp") return ext(0x7B, 0, 0, 0);
  if (name == "mtir") {
    need(ops, 2, name);
    auto [s, sl] = vfLane(ops[1]);
    return ext(0x3C, 0, viReg(ops[0]), s) | fsf(sl);
  }
  if (name == "mfir") {
    need(ops, 2, name);
    return ext(0x3D, dest, vfReg(ops[0]), viReg(ops[1]));
  }
  if (name == "ilwr" || name == "iswr") {
    need(ops, 2, name);
    std::string reg = ops[1];
    if (reg.front() == '(') reg = reg.substr(1, reg.size() - 2);
    return ext(name == "ilwr" ? 0x3E : 0x3F, dest, viReg(ops[0]), viReg(trim(reg)));
  }
  if (name == "rnext" || name == "rget" || name == "mfp") {
    need(ops, 1, name);
    return ext(name == "rnext" ? 0x40 : name == "rget" ? 0x41 : 0x64, dest, vfReg(ops[0]), 0);
  }
  if (name == "rinit" || name == "rxor") {
    need(ops, 1, name);
    auto [s, sl] = vfLane(ops[0]);
    return ext(name == "rinit" ? 0x42 : 0x43, 0, 0, s) | fsf(sl);
  }
  if (name == "xtop" || name == "xitop") {
    need(ops, 1, name);
    return ext(name == "xtop" ? 0x68 : 0x69, 0, viReg(ops[0]), 0);
  }
  if (name == "xgkick") {
    need(ops, 1, name);
    return ext(0x6C, 0, 0, viReg(ops[0]));
  }
  static const std::map<std::string, u32> efuVec = {{"esadd", 0x70}, {"ersadd", 0x71}, {"eleng", 0x72},
                                                    {"erleng", 0x73}, {"eatanxy", 0x74}, {"eatanxz", 0x75},
                                                    {"esum", 0x76}};
  if (auto it = efuVec.find(name); it != efuVec.end()) {
    need(ops, 1, name);
    return ext(it->second, 0, 0, vfReg(ops[0]));
  }
  static const std::map<std::string, u32> efuLane = {{"esqrt", 0x78}, {"ersqrt", 0x79}, {"ercpr", 0x7A},
                                                     {"esin", 0x7C}, {"eatan", 0x7D}, {"eexp", 0x7E}};
  if (auto it = efuLane.find(name); it != efuLane.end()) {
    need(ops, 1, name);
    auto [s, sl] = vfLane(ops[0]);
    return ext(it->second, 0, 0, s) | fsf(sl);
  }
  static const std::map<std::string, u32> clipOps = {{"fceq", 0x10}, {"fcset", 0x11}, {"fcand", 0x12}, {"fcor", 0x13}};
  if (auto it = clipOps.find(name); it != clipOps.end()) {
    need(ops, 1, name);
    return (it->second << 25) | (static_cast<u32>(parseNumber(ops[0])) & 0xFFFFFF);
  }
  if (name == "fcget") {
    need(ops, 1, name);
    return (0x1Cu << 25) | (viReg(ops[0]) << 16);
  }
  static const std::map<std::string, u32> statusOps = {{"fseq", 0x14}, {"fsand", 0x16}, {"fsor", 0x17}};
  auto imm12 = [&](const std::string& s) {
    u32 v = static_cast<u32>(parseNumber(s)) & 0xFFF;
    return ((v >> 11) << 21) | (v & 0x7FF);
  };
  if (auto it = statusOps.find(name); it != statusOps.end()) {
    need(ops, 2, name);
    return (it->second << 25) | (viReg(ops[0]) << 16) | imm12(ops[1]);
  }
  if (name == "fsset") {
    need(ops, 1, name);
    return (0x15u << 25) | imm12(ops[0]);
  }
  static const std::map<std::string, u32> macOps = {{"fmeq", 0x18}, {"fmand", 0x1A}, {"fmor", 0x1B}};
  if (auto it = macOps.find(name); it != macOps.end()) {
    need(ops, 2, name);
    return (it->second << 25) | (viReg(ops[0]) << 16) | (viReg(ops[1]) << 11);
  }
  fail("unknown lower " + name);
}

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
  int number = 0;
  try {
    while (std::getline(in, raw)) {
      ++number;
      std::string s = raw.substr(0, raw.find(';'));
      s = trim(s);
      while (!s.empty()) {
        size_t colon = s.find(':');
        if (colon == std::string::npos || s.find_first_of(" \t|") < colon) break;
        labels[lower(trim(s.substr(0, colon)))] = static_cast<u32>(lines.size() * 8);
        s = trim(s.substr(colon + 1));
      }
      if (s.empty()) continue;
      u32 bits = 0;
      static const std::pair<const char*, u32> kFlags[] = {{"[e]", 1u << 30}, {"[m]", 1u << 29},
                                                           {"[d]", 1u << 28}, {"[t]", 1u << 27}};
      for (auto [tag, bit] : kFlags) {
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
          std::string last = lower(trim(lowText.substr(lastComma + 1)));
          if (labels.count(last))
            lowText = lowText.substr(0, lastComma + 1) + " " + std::to_string(labels[last]);
          low = assembleLower(lowText, pc);
        }
      }
      upper |= l.bits;
      u8 buf[8];
      writeLe32(buf, low);
      writeLe32(buf + 4, upper);
      out.bytes.insert(out.bytes.end(), buf, buf + 8);
    }
  } catch (const std::exception& e) {
    out.bytes.clear();
    out.error = "line " + std::to_string(number) + ": " + e.what();
  }
  return out;
}

}  // namespace velquor::vu
