// A scratch folder with an empty CD root and a module state on it.
#pragma once

#include <gtest/gtest.h>

#include "storage/cd/cd_sources.h"
#include "storage/test_support.h"

namespace storage::testing {

struct CdRootTest : ::testing::Test {
  ScratchDir dir;
  fs::path root = dir.path / "disc";
  CdModuleState cd;
  void SetUp() override {
    fs::create_directories(root);
    cd.paths.cdRoot = root;
  }
};

}  // namespace storage::testing
