#include "tools/ee_translate/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/ee_translate/sdk_bindings.h"
#include "testing/built_files.h"

namespace ee_translate {
namespace {

std::optional<ElfImage> loadGuestElf(const char* name) {
  std::ifstream in(velquor_testing::buildDir() + "/bin/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ElfImage::parse(bytes);
}

const GuestFunctionInfo& byName(const ModuleAnalysis& m, const std::string& name) {
  for (const auto& f : m.functions)
    if (f.name == name) return f;
  throw std::runtime_error("no function " + name);
}

TEST(ModuleAnalysis, FormsLabelsAndBindings) {
  auto elf = loadGuestElf("guest_delay_slots.elf");
  if (!elf) GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/guest_delay_slots.elf");
  AnalysisOptions o;
  o.bindings = guestProgramBindings().bodies;
  ModuleAnalysis m = analyseModule(*elf, o);

  // Functions tile the text range in order.
  ASSERT_FALSE(m.functions.empty());
  EXPECT_EQ(m.functions.front().start, m.textStart);
  for (size_t k = 1; k < m.functions.size(); ++k) EXPECT_EQ(m.functions[k].start, m.functions[k - 1].end);
  EXPECT_EQ(m.functions.back().end, m.textEnd);

  // A JALR makes the whole function dense: every word is a label.
  const auto& dense = byName(m, "dense_function");
  EXPECT_TRUE(dense.dense);
  EXPECT_EQ(dense.labels.size(), (dense.end - dense.start) / 4 - 1);
  EXPECT_FALSE(byName(m, "slot_overwrites_condition").dense);

  // SDK entries are bound by name and get no labels; nothing else is bound.
  EXPECT_EQ(byName(m, "printf").binding, "ps2_stubs::guestProgramPrintf");
  EXPECT_TRUE(byName(m, "printf").labels.empty());
  EXPECT_TRUE(byName(m, "memcpy").binding.empty());

  // crt0: the return points of its two JALs and its loop head are labels.
  EXPECT_GE(byName(m, "_start").labels.size(), 3u);
  EXPECT_TRUE(byName(m, "_start").shared.empty());
}

TEST(ModuleAnalysis, TinyReturnFunctionsShareOneHostFunction) {
  auto elf = loadGuestElf("guest_decode_zoo.elf");
  if (!elf) GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/guest_decode_zoo.elf");
  ModuleAnalysis m = analyseModule(*elf, {});
  EXPECT_EQ(byName(m, "main").shared, "guestReturnZeroFunction");  // jr ra; move v0, zero
  EXPECT_TRUE(byName(m, "zoo").shared.empty());
}

TEST(ModuleAnalysis, JumpTableTargetsBecomeLocalLabels) {
  auto elf = loadGuestElf("guest_control.elf");
  if (!elf) GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/guest_control.elf");
  ModuleAnalysis m = analyseModule(*elf, {});
  const auto& classify = byName(m, "classify");
  ASSERT_EQ(classify.jumpTables.size(), 1u);
  const auto& cases = classify.jumpTables.begin()->second;
  EXPECT_GE(cases.size(), 10u);
  for (uint32_t t : cases) {
    EXPECT_TRUE(t >= classify.start && t < classify.end);
    EXPECT_TRUE(classify.labels.count(t));
  }
  EXPECT_FALSE(classify.dense);
}

// A switch's LW straight before its JR indexes runs of the function's
// read-only words: the fixture's table splits at a word that is no case,
// its writable copy stays out, and a compiled switch's table is one run of
// its cases.
TEST(ModuleAnalysis, TableLoadsIndexReadOnlyRunsOfCases) {
  auto fixture = loadGuestElf("guest_semantics.elf");
  auto compiled = loadGuestElf("guest_control.elf");
  if (!fixture || !compiled) GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/guest_semantics.elf and guest_control.elf");
  const ModuleAnalysis fm = analyseModule(*fixture, {}), cm = analyseModule(*compiled, {});
  const auto& jump = byName(fm, "sem_table_jump");
  ASSERT_EQ(jump.tableLoads.size(), 1u);
  const auto& [at, runs] = *jump.tableLoads.begin();
  EXPECT_EQ(at, *fixture->symbolAddress("sem_jt_dispatch"));
  auto sym = [&](const char* name) { return *fixture->symbolAddress(name); };
  ASSERT_EQ(runs.size(), 2u);  // longest first
  EXPECT_EQ(runs[0].base, sym("sem_jt_ro"));
  EXPECT_EQ(runs[0].words, (std::vector<uint32_t>{sym("sem_jt_back"), sym("sem_jt_one"), sym("sem_jt_two")}));
  EXPECT_EQ(runs[1].base, sym("sem_jt_ro") + 16);
  EXPECT_EQ(runs[1].words, std::vector<uint32_t>{sym("sem_jt_one")});

  const auto& classify = byName(cm, "classify");
  ASSERT_EQ(classify.tableLoads.size(), 1u);
  const uint32_t jr = classify.tableLoads.begin()->first + 4;
  ASSERT_TRUE(classify.jumpTables.count(jr));
  const auto& cases = classify.jumpTables.at(jr);
  ASSERT_EQ(classify.tableLoads.begin()->second.size(), 1u);
  const auto& words = classify.tableLoads.begin()->second[0].words;
  EXPECT_GE(words.size(), 10u);
  for (uint32_t w : words) EXPECT_TRUE(std::find(cases.begin(), cases.end(), w) != cases.end()) << std::hex << w;
}

TEST(ModuleAnalysis, BindingsByAddressMakeEntries) {
  auto elf = loadGuestElf("guest_delay_slots.elf");
  if (!elf) GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/guest_delay_slots.elf");
  const uint32_t at = *elf->symbolAddress("identity");
  AnalysisOptions o;
  o.addressBindings[at] = "ps2_stubs::puts";
  ModuleAnalysis m = analyseModule(*elf, o);
  ASSERT_TRUE(m.isEntry(at));
  EXPECT_EQ(m.functions[m.entryIndex.at(at)].binding, "ps2_stubs::puts");
}

}  // namespace
}  // namespace ee_translate
