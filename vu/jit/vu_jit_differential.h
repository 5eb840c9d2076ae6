// Differential check of translated code against the interpreter, and of
// the interpreter loops against the stepping executor: random
// microprograms (mostly instructions the translator handles, with loops,
// branches, an E bit, special float values, flag readers and pairs it hands
// back) run both ways; at the stop the state payloads, data memory and GIF
// packets must be equal. Used by the test and the fuzz target.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vu/jit/vu_jit.h"
#include "vu/vector_unit.h"

namespace halx::vu::jit {

struct RandomProgram {
  std::vector<u8> micro;
  std::vector<u8> data;
  Vec4 vf[32];
  i32 vi[16] = {};
  Vec4 acc;
  u32 q = 0x3F800000, i = 0, r = 0x3F800000;
  u32 top = 0, itop = 0;
  u64 budget = 65536;
  bool dEnable = false, tEnable = false;
  std::string listing;

  // D and T bits on some upper words, and their enables, drawn from their
  // own generator so that the programs of a seed stay those of earlier runs.
  void addStopBits(u32 seed) {
    std::mt19937 rng(seed ^ 0x9E3779B9u);
    dEnable = rng() & 1;
    tEnable = rng() & 1;
    for (size_t at = 4; at + 4 <= micro.size(); at += 8)
      if (rng() % 100 < 3) micro[at + 3] |= (rng() & 1) ? 0x10 : 0x08;
  }

  void applyRegisters(VectorUnit& u) const {
    for (int n = 1; n < 32; ++n) u.vf[n] = vf[n];
    for (int n = 1; n < 16; ++n) u.vi[n] = vi[n];
    u.acc = acc;
    u.q = q;
    u.i = i;
    u.r = r;
    u.dBitEnable = dEnable;
    u.tBitEnable = tEnable;
  }
};

// Wide adds CLIP judgements and lets the E-bit pair carry any lower
// instruction (divider, EFU, XGKICK starts included). Kicks adds to that
// XGKICKs anywhere, of a two-tag packet that a base register can store
// into, runs of divisions and waits, long loops and budgets that cut them
// (waits near the limit). The
// programs of a seed stay those of earlier runs for Plain and Wide.
enum class Mix : u8 { Plain, Wide, Kicks };
inline const char* mixName(Mix m) { return m == Mix::Plain ? "" : m == Mix::Wide ? " wide" : " kicks"; }

class ProgramGenerator {
 public:
  ProgramGenerator(std::mt19937& rng, u8 unit, Mix mix = Mix::Plain)
      : rng_(rng), unit_(unit), wide_(mix != Mix::Plain), kicks_(mix == Mix::Kicks) {}

  u32 pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng_); }
  bool chance(u32 percent) { return pick(100) < percent; }
  u8 vfReg() { return static_cast<u8>(chance(8) ? 0 : 1 + pick(8)); }
  // VI5 holds the XGKICK address and VI7 the loop count.
  u8 viReg() {
    static const u8 kRegs[] = {1, 2, 3, 4, 6, 1, 2, 3};
    return chance(8) ? 0 : kRegs[pick(8)];
  }
  u8 dest() { return static_cast<u8>(chance(50) ? 15 : 1 + pick(15)); }

  u32 floatBits() {
    static const u32 kSpecial[] = {0x7F800000, 0xFF800000, 0x7FC00000, 0x00000001, 0x807FFFFF,
                                   0x80000000, 0,          0x7F7FFFFF, 0xFF7FFFFF, 0x00800000,
                                   0x1C800000, 0x3F800000, 0xBF800000, 0x4EFFFFFF, 0x5F000000};
    if (chance(15)) return kSpecial[pick(sizeof(kSpecial) / 4)];
    float f = std::uniform_real_distribution<float>(-100.0f, 100.0f)(rng_);
    u32 v;
    std::memcpy(&v, &f, 4);
    return v;
  }

  u32 upper() {
    const u8 d = dest(), ft = vfReg(), fs = vfReg(), fd = vfReg();
    if (chance(20)) return 0x000002FF;  // NOP
    if (wide_ && chance(8)) return (chance(70) ? 0xEu : dest()) << 21 | ft << 16 | fs << 11 | 0x1FF;  // CLIP
    u32 funct;
    if (chance(75)) {
      funct = pick(0x30);
      if (funct >= 0x10 && funct < 0x18 && chance(50)) funct += 0x18;  // fewer MAX/MINI
      return static_cast<u32>(d) << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
    }
    static const u32 kIndex[] = {0x00, 0x05, 0x08, 0x0E, 0x10, 0x11, 0x14, 0x15, 0x16, 0x17, 0x18,
                                 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x23, 0x25, 0x28, 0x29,
                                 0x2A, 0x2C, 0x2D, 0x2E, 0x2F};
    u32 index = kIndex[pick(sizeof(kIndex) / 4)];
    return static_cast<u32>(d) << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3C | (index & 3);
  }

  u32 special(u32 index, u8 d, u8 ft, u8 fs) {
    return 0x40u << 25 | static_cast<u32>(d) << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3C | (index & 3);
  }

  // A lower instruction that is not a branch.
  u32 lower() {
    const u8 d = dest(), ft = vfReg(), fs = vfReg(), it = viReg(), is = viReg();
    const u32 imm11 = pick(8) & 0x7FF;
    switch (pick(25)) {
      case 0: return 0x00u << 25 | d << 21 | ft << 16 | is << 11 | imm11;   // LQ
      case 1: return 0x01u << 25 | d << 21 | it << 16 | fs << 11 | imm11;   // SQ
      case 2: return 0x04u << 25 | (8u >> pick(4)) << 21 | it << 16 | is << 11 | imm11;  // ILW
      case 3: return 0x05u << 25 | d << 21 | it << 16 | is << 11 | imm11;   // ISW
      case 4: {
        u32 imm15 = pick(3) == 0 ? 0x7FFF : pick(40);
        return (chance(50) ? 0x08u : 0x09u) << 25 | (imm15 >> 11) << 21 | it << 16 | is << 11 | (imm15 & 0x7FF);
      }
      case 5: {
        static const u32 kFunct[] = {0x30, 0x31, 0x32, 0x34, 0x35};
        return 0x40u << 25 | it << 16 | is << 11 | viReg() << 6 | kFunct[pick(5)];
      }
      case 6: return special(0x30 + pick(2), d, ft, fs);                  // MOVE, MR32
      case 7: case 8: return special(0x34 + pick(4), d, ft, is) | (it << 16 & (pick(2) ? 0x1F0000 : 0));  // LQI..SQD
      case 9: {  // DIV, SQRT, RSQRT, WAITQ
        u32 w = special(0x38 + pick(4), 0, ft, fs);
        return w | pick(16) << 21;
      }
      case 10: return special(0x3C + pick(4), d, it, is) | (pick(4) << 21);  // MTIR MFIR ILWR ISWR
      case 11: return special(0x68 + pick(2), 0, it, 0);  // XTOP, XITOP
      case 12: {  // flag readers
        static const u32 kOps[] = {0x10, 0x12, 0x13, 0x14, 0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C};
        u32 op = kOps[pick(10)];
        return op << 25 | it << 16 | is << 11 | (pick(2) ? 0xFFFFFF & pick(1u << 24) & 0x7FF : 0x3F);
      }
      case 13:
        if (unit_ == 1 && chance(50)) return special(0x6C, 0, 0, 5);  // XGKICK of VI5
        if (unit_ == 1 && chance(30)) return special(0x64, d, ft, 0);  // MFP
        return special(0x40 + pick(4), d, ft, fs) | pick(4) << 21;      // R instructions
      case 14:
        if (unit_ == 1) {  // EFU and WAITP (0x77 and 0x7F are reserved)
          const u32 n = pick(14);
          return special(0x70 + n + (n >= 7), 0, 0, fs) | pick(4) << 21;
        }
        return 0x11u << 25 | pick(1u << 24);  // FCSET
      case 15:  // FCSET, FSSET
        if (chance(50)) return 0x11u << 25 | pick(1u << 24);
        return 0x15u << 25 | (pick(2) << 21) | pick(0x800);
      default: return 0;
    }
  }

  RandomProgram generate() {
    RandomProgram p;
    const u32 microSize = unit_ ? 16384 : 4096;
    p.micro.assign(microSize, 0);
    p.data.resize(microSize);
    for (u8& b : p.data) b = static_cast<u8>(pick(256));
    for (int n = 1; n < 32; ++n)
      for (int k = 0; k < 4; ++k) p.vf[n][k] = floatBits();
    for (int n = 1; n < 16; ++n) p.vi[n] = static_cast<i32>(pick(64));
    for (int k = 0; k < 4; ++k) p.acc[k] = floatBits();
    p.q = floatBits();
    p.i = floatBits();
    p.top = pick(1024);
    p.itop = pick(1024);
    p.budget = chance(10) ? 64 + pick(2000) : chance(80) ? 4096 + pick(3000) : 65536;
    // A small GIF packet at VI5 for the XGKICKs: one tag, EOP, a few qwords.
    p.vi[5] = 200;
    const u64 tag = (1ull << 15) | (static_cast<u64>(pick(3)) << 0) | (1ull << 60);
    std::memcpy(p.data.data() + 200 * 16, &tag, 8);
    std::memset(p.data.data() + 200 * 16 + 8, 0, 8);
    if (kicks_) addKickPacket(p);

    std::vector<u64> pairs;  // lower | upper << 32
    auto emit = [&](u32 lo, u32 up) { pairs.push_back(lo | static_cast<u64>(up) << 32); };
    const u32 length = 4 + pick(40);
    const bool loop = chance(60);
    if (loop) emit(0x08u << 25 | 7 << 16 | (kicks_ ? 20 + pick(120) : 1 + pick(6)), 0x2FF);  // IADDIU VI7, VI0, n
    const u32 loopStart = static_cast<u32>(pairs.size());
    for (u32 n = 0; n < length; ++n) {
      u32 up = upper();
      if (kicks_ && unit_ == 1 && chance(6)) {
        emit(special(0x6C, 0, 0, 5), up);  // XGKICK of VI5
        continue;
      }
      if (kicks_ && chance(3)) {  // divisions and waits back to back
        for (u32 k = 1 + pick(6); k > 0; --k) {
          emit(special(0x38 + pick(3), 0, vfReg(), vfReg()) | pick(16) << 21, up);
          emit(special(0x3B, 0, 0, 0), upper());
        }
        continue;
      }
      if (chance(4)) {
        emit(floatBits(), up | 0x80000000u);  // I bit
        continue;
      }
      if (chance(6) && n + 2 < length) {  // forward conditional branch over a pair or two
        static const u32 kBranch[] = {0x28, 0x29, 0x2C, 0x2D, 0x2E, 0x2F, 0x20, 0x21};
        u32 op = kBranch[pick(8)];
        emit(op << 25 | viReg() << 16 | viReg() << 11 | (1 + pick(2)), up);
        continue;
      }
      if (chance(2)) {  // JR/JALR to the pair after the next one
        emit(0x08u << 25 | 6 << 16 | static_cast<u32>(pairs.size() + 2), 0x2FF);
        emit((chance(50) ? 0x24u : 0x25u) << 25 | 6 << 11 | viReg() << 16, up);
        continue;
      }
      emit(lower(), up);
    }
    if (loop) {
      emit(0x09u << 25 | 7 << 16 | 7 << 11 | 1, upper());  // ISUBIU VI7, VI7, 1
      i32 back = static_cast<i32>(loopStart) - static_cast<i32>(pairs.size()) - 1;
      emit(0x2Du << 25 | 7 << 11 | (static_cast<u32>(back) & 0x7FF), upper());  // IBGTZ VI7
    }
    emit(lower(), upper());
    emit(wide_ && chance(70) ? lower() : 0, upper() | 0x40000000u);  // E bit
    emit(lower(), upper());
    for (size_t n = 0; n < pairs.size(); ++n) {
      writeLe32(p.micro.data() + n * 8, static_cast<u32>(pairs[n]));
      writeLe32(p.micro.data() + n * 8 + 4, static_cast<u32>(pairs[n] >> 32));
      char line[48];
      std::snprintf(line, sizeof(line), "%3zu: %08x %08x\n", n, static_cast<u32>(pairs[n] >> 32),
                    static_cast<u32>(pairs[n]));
      p.listing += line;
    }
    return p;
  }

 private:
  // At VI5 a tag without EOP and one with it, a few quadwords each (now
  // and then one whose length overflows the transfer's buffer); VI3 points
  // into the packet, so stores race the transfer.
  void addKickPacket(RandomProgram& p) {
    const u32 first = pick(7), second = pick(7);
    const u64 tag0 = chance(3) ? 0x7FFFull : first;  // NREG 16 with the long one
    const u64 tag1 = (1ull << 15) | second | (1ull << 60);
    std::memcpy(p.data.data() + 200 * 16, &tag0, 8);
    if (tag0 == first) p.data[200 * 16 + 7] = 0x10;  // NREG 1
    std::memcpy(p.data.data() + (201 + first) * 16, &tag1, 8);
    std::memset(p.data.data() + (201 + first) * 16 + 8, 0, 8);
    p.vi[3] = static_cast<i32>(196 + pick(12));
    if (chance(50)) p.budget = 4096 + pick(400);
  }

  std::mt19937& rng_;
  u8 unit_;
  bool wide_, kicks_;
};

inline RandomProgram generateProgram(std::mt19937& rng, u8 unit, Mix mix = Mix::Plain) {
  return ProgramGenerator(rng, unit, mix).generate();
}

// One unit with its own memories and a recording XGKICK sink.
struct DiffUnit {
  explicit DiffUnit(u8 unitNumber, const RandomProgram& p) : vu(unitNumber), micro(p.micro), data(p.data) {
    data.resize(micro.size());
    host.microMemory = micro.data();
    host.microGeneration = &generation;
    host.submitPath1 = [this](const u8* d, u32 n) { packets.emplace_back(d, d + n); };
    p.applyRegisters(vu);
  }
  // True when the program stopped (or faulted) within the slices. Between
  // slices `disturb` may discard the translated code, rewrite the micro
  // memory with the same bytes (a new generation, as an MPG does) or save
  // and load the unit's state: none of it may change the outcome.
  bool run(const RandomProgram& p, u32 disturb = 0) {
    const u32 size = static_cast<u32>(micro.size());
    vu.startMicroprogram(micro.data(), size, data.data(), size, &host, 0, p.top, p.itop, p.budget);
    for (int slice = 0; slice < 6 && vu.programCut(); ++slice) {
      switch ((disturb >> (2 * slice)) & 3) {
        case 1: vu.jit().discardBlocks(); break;
        case 2: generation += 1; break;
        case 3: {
          std::vector<u8> state;
          vu.saveState(state);
          size_t at = 0;
          vu.loadState(state.data(), state.size(), at);
          break;
        }
        default: break;
      }
      vu.continueMicroprogram(micro.data(), size, data.data(), size, &host, p.top, p.itop, p.budget);
    }
    return !vu.programCut() || vu.faulted;
  }
  // Queue slots and write stamps are bookkeeping: the interpreter queues
  // writes that translated code makes at once, so idle slots keep
  // different leftovers. Everything else of the payload must match.
  std::vector<u8> comparablePayload() {
    auto clearIdle = [](auto& slots) {
      for (auto& s : slots)
        if (!s.busy) s = {};
    };
    clearIdle(vu.vfWriteSlots);
    clearIdle(vu.viWriteSlots);
    clearIdle(vu.accWriteSlots);
    clearIdle(vu.storeSlots);
    std::memset(vu.vfStamp, 0, sizeof(vu.vfStamp));
    std::memset(vu.viStamp, 0, sizeof(vu.viStamp));
    std::memset(vu.accStamp, 0, sizeof(vu.accStamp));
    vu.writeStamp = 0;
    std::vector<u8> out;
    vu.saveState(out);
    return out;
  }
  VectorUnit vu;
  std::vector<u8> micro, data;
  std::atomic<u64> generation{1};
  VuHost host;
  std::vector<std::vector<u8>> packets;
};

struct DiffOutcome {
  bool compared = false;  // both stopped without a fault
  u64 blocks = 0;         // blocks translated for the program
  std::string error;      // empty when equal
};

// Under test: translated code against the interpreter loops, or the
// interpreter loops against the stepping executor.
enum class Against : u8 { Interpreter, Stepping };

inline DiffOutcome runDifferential(u32 seed, u8 unit, Mix mix = Mix::Plain, Against against = Against::Interpreter) {
  std::mt19937 rng(seed);
  RandomProgram prog = generateProgram(rng, unit, mix);
  if (against == Against::Stepping && seed % 2) prog.addStopBits(seed);
  DiffUnit ref(unit, prog), got(unit, prog);
  ref.vu.jit().forceInterpreter = true;
  ref.vu.jit().forceStepping = against == Against::Stepping;
  got.vu.jit().forceInterpreter = against == Against::Stepping;
  DiffOutcome o;
  const bool a = ref.run(prog), b = got.run(prog, static_cast<u32>(rng()));
  auto fail = [&](const std::string& what) {
    o.error = "seed " + std::to_string(seed) + " unit " + std::to_string(unit) + mixName(mix) + ": " + what +
              "\n" + prog.listing;
    return o;
  };
  if (a != b) return fail("one run stopped, the other did not");
  if (ref.vu.faulted != got.vu.faulted) return fail("faults differ");
  if (ref.vu.faulted && (ref.vu.pc != got.vu.pc || ref.vu.cycle != got.vu.cycle))
    return fail("faulted at pc " + std::to_string(ref.vu.pc) + "/" + std::to_string(got.vu.pc) + ", cycle " +
                std::to_string(ref.vu.cycle) + "/" + std::to_string(got.vu.cycle));
  // A fault stops without draining: the interpreter's queues are not comparable.
  if (!a || ref.vu.faulted) return o;
  o.compared = true;
  if (const jit::VuJitCode* c = got.vu.jit().code()) o.blocks = c->blocksCompiled;
  if (ref.data != got.data) return fail("data memory differs");
  if (ref.packets != got.packets) return fail("GIF packets differ");
  const std::vector<u8> pa = ref.comparablePayload(), pb = got.comparablePayload();
  if (pa != pb) {
    size_t at = 0;
    while (at < pa.size() && at < pb.size() && pa[at] == pb[at]) ++at;
    std::string regs;
    char line[128];
    for (int n = 0; n < 32; ++n)
      for (int k = 0; k < 4; ++k)
        if (ref.vu.vf[n][k] != got.vu.vf[n][k]) {
          std::snprintf(line, sizeof(line), " vf%d[%d] %08x/%08x", n, k, ref.vu.vf[n][k], got.vu.vf[n][k]);
          regs += line;
        }
    std::snprintf(line, sizeof(line), " mac %x/%x status %x/%x clip %x/%x p %x/%x cycle %llu/%llu", ref.vu.mac,
                  got.vu.mac, ref.vu.status, got.vu.status, ref.vu.clip, got.vu.clip, ref.vu.p, got.vu.p,
                  static_cast<unsigned long long>(ref.vu.cycle), static_cast<unsigned long long>(got.vu.cycle));
    regs += line;
    return fail("state payloads differ at byte " + std::to_string(at) + regs);
  }
  return o;
}

}  // namespace halx::vu::jit
