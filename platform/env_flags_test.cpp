/*
 * Checks how the environment readers treat set, empty and unset variables, and that a OnceSwitch
 * reads its variable once. Each test uses a variable name of its own and unsets it again, so no
 * setting leaks into the next.
 */
#include "platform/env_flags.h"

#include <gtest/gtest.h>

namespace {

TEST(EnvFlags, OnWhenSetNonEmptyAndNotBeginningWithZero) {
  constexpr const char* kName = "VELQUOR_ENV_FLAGS_TEST";
  struct Case {
    const char* value;  // null: unset
    bool flag, flagOne;
  } cases[] = {
      {nullptr, false, false}, {"", false, false},   {"0", false, false}, {"0x1", false, false},
      {"1", true, true},       {"10", true, true},   {"2", true, false},  {"yes", true, false},
      {" ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) ::setenv(kName, c.value, 1);
    else ::unsetenv(kName);
    EXPECT_EQ(platform::envFlag(kName), c.flag);
    EXPECT_EQ(platform::envFlagOne(kName), c.flagOne);
    EXPECT_EQ(platform::envPresent(kName), c.value != nullptr);
    EXPECT_EQ(platform::envText(kName), c.value ? c.value : "");
  }
  ::unsetenv(kName);
}

TEST(EnvFlags, AOnceSwitchKeepsItsFirstReadingUntilATestForcesIt) {
  constexpr const char* kName = "VELQUOR_ONCE_SWITCH_TEST";
  ::setenv(kName, "1", 1);
  // The switch reads the variable here; unsetting it right after shows that on() answers from the
  // stored value.
  platform::OnceSwitch s(kName);
  ::unsetenv(kName);
  EXPECT_TRUE(s.on());
  s.forceForTest(0);
  EXPECT_FALSE(s.on());
  s.forceForTest(1);
  EXPECT_TRUE(s.on());
  s.forceForTest(-1);
  EXPECT_TRUE(s.on());
}

}  // namespace
