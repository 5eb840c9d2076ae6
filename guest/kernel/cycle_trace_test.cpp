// EE time at every entry from translated code's charging, recorded once and
// kept: how translated code charges cycles may change, when the scheduler
// runs (and so when threads switch and VBlanks arrive) may not. The runs
// are unpaced, so guest time alone decides the record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guest/guest_run.h"

namespace {

// The lines of a trace up to EE time `upTo`.
std::vector<std::string> lines(const std::string& path, unsigned long long upTo) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l) && std::stoull(l) <= upTo;) out.push_back(l);
  return out;
}

struct TraceCase {
  const char* fixture;
  const char* command;     // run from the build's bin folder
  unsigned long long upTo;  // EE time compared: a stop on a host request lands anywhere after it
};

// 300 VBlanks at 60 Hz of the 294.912 MHz clock.
constexpr unsigned long long kVBlank300 = 300ull * 294912000 / 60;

TEST(CycleTrace, SchedulerEntriesKeepTheirRecordedEeTimes) {
  const TraceCase cases[] = {
      {"kernel_trace.cycles", "./guest_kernel_trace", ~0ull},
      {"title_300_vblanks.cycles", "VELQUOR_MAX_VSYNCS=310 ./velquor-test-title ./velquor_test_title.elf", kVBlank300},
  };
  for (const TraceCase& c : cases) {
    const std::string trace = "/tmp/velquor-cycle-trace-" + std::to_string(::getpid()) + ".txt";
    const std::string cmd = "cd '" + velquor_guest_test::binDir() + "' && VELQUOR_TURBO=1 VELQUOR_HEADLESS=1 " +
                            "VELQUOR_CYCLE_TRACE='" + trace + "' " + c.command + " > /dev/null 2>&1";
    ASSERT_EQ(velquor_guest_test::run(cmd).code, 0) << c.command;
    const std::vector<std::string> got = lines(trace, c.upTo);
    const std::vector<std::string> want =
        lines(std::string(VELQUOR_TEST_SOURCE_DIR) + "/guest/kernel/fixtures/" + c.fixture, c.upTo);
    ::unlink(trace.c_str());
    ASSERT_FALSE(want.empty()) << c.fixture;
    size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
    EXPECT_EQ(got.size(), want.size()) << c.fixture;
    if (k < got.size() || k < want.size())
      ADD_FAILURE() << c.fixture << ": first difference at entry " << k << ": "
                    << (k < got.size() ? got[k] : "(end)") << " instead of " << (k < want.size() ? want[k] : "(end)");
  }
}

}  // namespace
