/*
 * Exercises the log ring through its public calls: which lines it keeps, which it skips, and how
 * it numbers them, also with several threads writing. Stderr is captured around the writes, in one
 * test to compare its bytes and in the others to keep the lines out of the test output.
 */
#include "platform/runtime_log.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace platform {
namespace {

TEST(RuntimeLog, KeepsTheNewest4096LinesWithNumbersThatSurviveClear) {
  RuntimeLog log;
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 4100; ++i) runtimeLogFormat(log, "line %d\n", i);
  testing::internal::GetCapturedStderr();
  auto entries = log.snapshot();
  ASSERT_EQ(entries.size(), RuntimeLog::kCapacity);
  // 4100 lines into 4096 places push out the first four, so the oldest one left is number 5.
  EXPECT_EQ(entries.front().seq, 5u);
  EXPECT_EQ(entries.front().text, "line 5\n");
  EXPECT_EQ(entries.back().seq, 4100u);

  log.clear();
  EXPECT_TRUE(log.snapshot().empty());
  testing::internal::CaptureStderr();
  log.append("after");
  testing::internal::GetCapturedStderr();
  entries = log.snapshot();
  ASSERT_EQ(entries.size(), 1u);
  // The last number before clear() was 4100, and the count goes on from there.
  EXPECT_EQ(entries[0].seq, 4101u);
  EXPECT_EQ(entries[0].text, "after");
}

TEST(RuntimeLog, StderrGetsEveryLineWhileTheRingSkipsPausedAndEmptyOnes) {
  RuntimeLog log;
  // Long enough that a small fixed formatting buffer would show up as cut text.
  const std::string longLine(2000, 'x');
  testing::internal::CaptureStderr();
  runtimeLogFormat(log, "[io] first %s\n", "a");
  log.setCapturePaused(true);
  runtimeLogFormat(log, "[gs] paused\n");
  log.setCapturePaused(false);
  runtimeLogFormat(log, "%s", "");
  runtimeLogFormat(log, "%s|", longLine.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[io] first a\n[gs] paused\n" + longLine + "|");
  const auto entries = log.snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "[io] first a\n");
  EXPECT_EQ(entries[1].seq, 2u);  // the paused line took no number
  EXPECT_EQ(entries[1].text, longLine + "|");
  EXPECT_FALSE(log.capturePaused());
}

TEST(RuntimeLog, ConcurrentWritersGetDistinctNumbers) {
  RuntimeLog log;
  testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&log] {
      for (int i = 0; i < 500; ++i) log.append("x\n");
    });
  for (auto& w : writers) w.join();
  testing::internal::GetCapturedStderr();
  std::set<uint64_t> seen;
  for (const auto& e : log.snapshot()) seen.insert(e.seq);
  // 4 writers with 500 lines each make 2000, which fits the ring, so a number given twice would
  // leave the set smaller.
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(*seen.rbegin(), 2000u);
}

}  // namespace
}  // namespace platform
