// Main of every test binary: the private user folders are in place before
// the first test (and before gtest lists or filters them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/private_home.h"

int main(int argc, char** argv) {
  velquor_testing::PrivateHome home;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
