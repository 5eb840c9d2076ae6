#include "tools/ee_translate/analysis.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace ee_translate {

const GuestFunctionInfo* ModuleAnalysis::containing(uint32_t pc) const {
  auto it = std::upper_bound(functions.begin(), functions.end(), pc,
                             [](uint32_t p, const GuestFunctionInfo& f) { return p < f.start; });
  if (it == functions.begin()) return nullptr;
  --it;
  return pc < it->end ? &*it : nullptr;
}

namespace {

uint32_t wordAt(const ElfImage& elf, uint32_t pc) { return elf.word(pc).value_or(0); }

std::string hexName(uint32_t pc) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", pc);
  return b;
}

// A switch's table load: read-only words that are addresses in f hold, for
// the whole run, what the ELF holds, so the emitter may jump on the address
// loaded from instead of the word (a run of such words per table). Only an LW straight before the JR (not in
// a delay slot itself) whose slot is empty qualifies: nothing runs between
// the load and the jump.
constexpr uint32_t kMaxTableSlots = 4096;
constexpr size_t kMaxTableRuns = 4;
void findTableLoads(const ElfImage& elf, GuestFunctionInfo& f) {
  std::map<uint32_t, uint32_t> held;  // address -> word
  for (const auto& r : elf.dataRanges()) {
    if (r.writable) continue;
    for (uint64_t a = (r.start + 3) & ~3u; a + 4 <= r.end; a += 4)
      if (auto w = elf.word(static_cast<uint32_t>(a)); w && *w >= f.start && *w < f.end && (*w & 3) == 0)
        held[static_cast<uint32_t>(a)] = *w;
  }
  std::vector<GuestFunctionInfo::TableLoad> runs;
  for (const auto& [a, w] : held) {
    if (runs.empty() || a != runs.back().base + 4 * runs.back().words.size()) runs.push_back({a, {}});
    runs.back().words.push_back(w);
  }
  // Each run costs the load a compare: the longest few.
  std::erase_if(runs, [](const auto& r) { return r.words.size() > kMaxTableSlots; });
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.words.size() > b.words.size(); });
  if (runs.size() > kMaxTableRuns) runs.resize(kMaxTableRuns);
  if (runs.empty()) return;
  for (const auto& [jr, cases] : f.jumpTables) {
    const uint32_t at = jr - 4;
    if (at < f.start || (at >= f.start + 4 && decode(wordAt(elf, at - 4), at - 4).hasDelaySlot())) continue;
    const Insn load = decode(wordAt(elf, at), at);
    if (load.op == Op::LW && load.rt != 0 && load.rt == decode(wordAt(elf, jr), jr).rs && wordAt(elf, jr + 4) == 0)
      f.tableLoads[at] = runs;
  }
}

}  // namespace

ModuleAnalysis analyseModule(const ElfImage& elf, const AnalysisOptions& options) {
  ModuleAnalysis m;
  if (elf.textRanges().empty()) throw std::runtime_error("no executable range");
  m.textStart = UINT32_MAX;
  for (const auto& r : elf.textRanges()) {
    m.textStart = std::min(m.textStart, r.start & ~3u);
    m.textEnd = std::max(m.textEnd, (r.end + 3) & ~3u);
  }
  // A guest code image fits in guest memory; anything else is a bad file.
  if (m.textEnd <= m.textStart || m.textEnd - m.textStart > 0x2000000)
    throw std::runtime_error("executable range is empty or larger than guest memory");
  auto inText = [&](uint32_t a) { return a >= m.textStart && a < m.textEnd && (a & 3) == 0; };

  // 1. Entries: symbols, the ELF entry, call targets.
  std::map<uint32_t, std::string> entries;
  for (const auto& s : elf.symbols()) {
    bool code = s.type == 2 /*FUNC*/ || (s.type == 0 /*NOTYPE*/ && s.bind == 1 /*GLOBAL*/);
    if (code && inText(s.value) && !s.name.empty()) {
      auto& n = entries[s.value];
      if (n.empty() || (s.type == 2 && n.rfind("fn_", 0) == 0)) n = s.name;
    }
  }
  for (const auto& [pc, body] : options.addressBindings)
    if (inText(pc)) entries.emplace(pc, "");
  if (inText(elf.entry())) entries.emplace(elf.entry(), "");
  entries.emplace(m.textStart, "");
  for (uint32_t pc = m.textStart; pc < m.textEnd; pc += 4) {
    Insn i = decode(wordAt(elf, pc), pc);
    if (i.op == Op::JAL && inText(i.target())) entries.emplace(i.target(), "");
  }
  // Code pointers held in data: function entries when a symbol says so,
  // otherwise labels inside a function (jump tables, resumable addresses).
  std::vector<uint32_t> dataCodeWords;
  for (const auto& r : elf.dataRanges())
    for (uint32_t a = (r.start + 3) & ~3u; a + 4 <= r.end; a += 4)
      if (auto w = elf.word(a); w && inText(*w)) dataCodeWords.push_back(*w);

  for (const auto& [pc, name] : entries) {
    GuestFunctionInfo f;
    f.start = pc;
    f.name = name.empty() ? "fn_" + hexName(pc) : name;
    m.functions.push_back(std::move(f));
  }
  for (size_t k = 0; k < m.functions.size(); ++k) {
    m.functions[k].end = k + 1 < m.functions.size() ? m.functions[k + 1].start : m.textEnd;
    m.entryIndex[m.functions[k].start] = k;
    auto b = options.bindings.find(m.functions[k].name);
    if (b != options.bindings.end()) m.functions[k].binding = b->second;
    auto a = options.addressBindings.find(m.functions[k].start);
    if (a != options.addressBindings.end()) m.functions[k].binding = a->second;
  }

  auto addLabel = [&](uint32_t pc) {
    if (!inText(pc) || m.isEntry(pc)) return;
    auto* f = const_cast<GuestFunctionInfo*>(m.containing(pc));
    if (f) {
      f->labels.insert(pc);
      f->localTargets.insert(pc);
    }
  };
  for (uint32_t w : dataCodeWords) addLabel(w);

  // 2. Per function: resume points, back edges, foreign targets, jump tables.
  for (auto& f : m.functions) {
    if (!f.binding.empty()) continue;
    bool dense = options.allDense;
    for (uint32_t pc = f.start; pc < f.end; pc += 4) {
      Insn i = decode(wordAt(elf, pc), pc);
      switch (i.flow()) {
        case Flow::JumpLink: case Flow::BranchLink: case Flow::BranchLinkLikely:
          addLabel(pc + 8);
          if (i.flow() != Flow::JumpLink) {
            if (i.target() >= f.start && i.target() < f.end) f.localTargets.insert(i.target());
            addLabel(i.target());
          }
          break;
        case Flow::JumpRegLink:
          addLabel(pc + 8);
          dense = true;
          break;
        case Flow::Syscall:
          addLabel(pc + 4);
          break;
        case Flow::Branch: case Flow::BranchLikely: case Flow::Jump: {
          uint32_t t = i.target();
          if (t >= f.start && t < f.end) {
            f.localTargets.insert(t);
            if (t <= pc) f.labels.insert(t);
          } else {
            addLabel(t);
          }
          break;
        }
        case Flow::JumpReg:
          if (i.rs != 31) {
            std::vector<uint32_t> cases;
            for (uint32_t w : dataCodeWords)
              if (w >= f.start && w < f.end) cases.push_back(w);
            std::sort(cases.begin(), cases.end());
            cases.erase(std::unique(cases.begin(), cases.end()), cases.end());
            if (cases.empty()) dense = true;
            for (uint32_t c : cases) {
              f.labels.insert(c);
              f.localTargets.insert(c);
            }
            f.jumpTables[pc] = std::move(cases);
          }
          break;
        default:
          break;
      }
    }
    f.dense = dense;
    findTableLoads(elf, f);
  }
  for (auto& f : m.functions) {
    if (!f.binding.empty()) {
      f.labels.clear();
      continue;
    }
    if (f.dense)
      for (uint32_t pc = f.start + 4; pc < f.end; pc += 4) f.labels.insert(pc);
    // JR ra + (nop | v0 = 0), then only padding: one shared host function.
    if (f.labels.empty() && f.end - f.start >= 8 && wordAt(elf, f.start) == 0x03E00008u) {
      bool padding = true;
      for (uint32_t pc = f.start + 8; pc < f.end; pc += 4) padding = padding && wordAt(elf, pc) == 0;
      const uint32_t slot = wordAt(elf, f.start + 4);
      const bool zeroV0 = slot == 0x00001025u || slot == 0x00001021u || slot == 0x0000102Du || slot == 0x24020000u;
      if (padding && slot == 0) f.shared = "guestEmptyFunction";
      else if (padding && zeroV0) f.shared = "guestReturnZeroFunction";
    }
    for (uint32_t l : f.labels) f.localTargets.insert(l);
  }
  return m;
}

}  // namespace ee_translate
