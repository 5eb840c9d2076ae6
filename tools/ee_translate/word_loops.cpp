#include "tools/ee_translate/word_loops.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "tools/ee_translate/emitter_internal.h"
#include "tools/ee_translate/lane_facts.h"

namespace ee_translate {
namespace {

constexpr uint8_t kCop1 = 0x11;

bool wordAccess(Op op) { return op == Op::LW || op == Op::SW || op == Op::LWC1 || op == Op::SWC1; }
bool branchFlow(Flow f) { return f == Flow::Branch || f == Flow::BranchLikely; }
// Float words compute in place and never enter the runtime.
bool floatWord(const Insn& i) { return i.opcode == kCop1 && i.op != Op::BadCop1; }
// General registers a word writes. The float words write none but the two
// moves to a general register (the shared rule assumes both fields).
uint64_t writes(const Insn& i) {
  if (!floatWord(i)) return registersWritten(i) & ~uint64_t{1};
  return (i.op == Op::MFC1 || i.op == Op::CFC1) && i.rt ? uint64_t{1} << i.rt : 0;
}

// The loop's words from head to the back edge's delay slot, and which of
// them run on every trip (outside every forward branch's skipped range).
struct Body {
  std::vector<const Insn*> words;
  std::vector<bool> always;
  size_t compare = 0;
};

bool quietWord(const Insn& i) {
  return i.flow() == Flow::None && (quietInteger(i.op) || floatWord(i) || (wordAccess(i.op) && i.rs != 0));
}

// Forward branches inside the body land on a word of it past their delay
// slot that is no delay slot itself, and only they arrive inside it.
bool enclosed(Body& b, const std::map<uint32_t, unsigned>& arrivals, const std::set<uint32_t>& labels,
              const std::set<uint32_t>& tables) {
  const uint32_t head = b.words.front()->pc, back = b.words[b.compare]->pc;
  std::map<uint32_t, unsigned> inner;
  b.always.assign(b.words.size(), true);
  for (size_t k = 0; k < b.words.size(); ++k) {
    const Insn& i = *b.words[k];
    if (k == b.compare) continue;
    if (k + 1 == b.words.size() || !branchFlow(i.flow())) {
      if (!quietWord(i)) return false;
      continue;
    }
    const uint32_t t = i.target();
    if (k + 1 >= b.compare || t < i.pc + 8 || t > back || b.words[(t - head) / 4 - 1]->hasDelaySlot()) return false;
    ++inner[t];
    const size_t to = (t - head) / 4;
    for (size_t j = k + (i.flow() == Flow::BranchLikely ? 1 : 2); j < to; ++j) b.always[j] = false;
  }
  for (size_t k = 1; k < b.words.size(); ++k) {
    const uint32_t a = b.words[k]->pc;
    const auto it = arrivals.find(a);
    const unsigned all = it == arrivals.end() ? 0 : it->second;
    if (labels.count(a) || tables.count(a) || all != (inner.count(a) ? inner[a] : 0)) return false;
  }
  return true;
}

// Every access is off a base that steps by whole words or stays, at a word
// offset; false if any is not.
bool findWordBases(const Body& b, const std::map<unsigned, size_t>& stepAt, QuadLoop& loop, std::set<uint32_t>& plain) {
  std::map<std::pair<unsigned, uint32_t>, WordBase> bases;
  for (size_t k = 0; k < b.words.size(); ++k) {
    const Insn& i = *b.words[k];
    if (!wordAccess(i.op)) continue;
    const auto s = stepAt.find(i.rs);
    if (i.simm % 4 != 0 || (s != stepAt.end() && (s->second == kNoStep || b.words[s->second]->simm % 4 != 0)))
      return false;
    const uint32_t taken = s != stepAt.end() && s->second < k ? 1 : 0;
    WordBase& w = bases[{i.rs, taken}];
    if (w.reg == 0) w = {i.rs, s == stepAt.end() ? 0 : b.words[s->second]->simm, taken, i.simm, i.simm};
    w.low = std::min<int32_t>(w.low, i.simm);
    w.high = std::max<int32_t>(w.high, i.simm);
    plain.insert(i.pc);
  }
  for (const auto& [key, w] : bases) loop.words.push_back(w);
  return !loop.words.empty();
}

}  // namespace

void addWordLoops(QuadLoopPlan& plan, uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& labels,
                  const std::set<uint32_t>& tables) {
  const uint32_t end = start + 4 * static_cast<uint32_t>(code.size());
  std::map<uint32_t, unsigned> arrivals = branchArrivals(code);
  for (uint32_t pc = start; pc + 4 < end; pc += 4) {
    const Insn& br = code[(pc - start) / 4];
    const uint32_t head = br.target();
    if (br.flow() != Flow::Branch || head > pc || head < start || plan.loops.count(head) || tables.count(head)) continue;
    if (arrivals[head] != 1 || headInSlot(start, code, head)) continue;
    Body b;
    for (uint32_t a = head; a <= pc + 4; a += 4) b.words.push_back(&code[(a - start) / 4]);
    b.compare = b.words.size() - 2;
    if (!enclosed(b, arrivals, labels, tables)) continue;
    const auto stepAt = loopSteps(b.words, b.always, writes);
    QuadLoop loop{head, pc, 0, 0, 0, {}, {}};
    std::set<uint32_t> plain;
    if (!countedLoop(b.words, b.compare, stepAt, loop) || !findWordBases(b, stepAt, loop, plain)) continue;
    for (const WordBase& w : loop.words)
      if (w.step != 0) plan.steps.insert(b.words[stepAt.at(w.reg)]->pc);
    plan.plain.insert(plain.begin(), plain.end());
    plan.loops[head] = loop;
  }
}

}  // namespace ee_translate

namespace ee_translate::emit {

std::string wordSpans(const QuadLoop& loop, bool first) {
  std::string out;
  for (const WordBase& w : loop.words) {
    char s[160];
    std::snprintf(s, sizeof s, "%see_prelude::wordSpan(%s, vq_trips, %uu, %d, %d, %d)", first && out.empty() ? "" : " && ",
                  u64r(w.reg).c_str(), w.steps, w.step, w.low, w.high);
    out += s;
  }
  return out;
}

}  // namespace ee_translate::emit
