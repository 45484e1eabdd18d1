#include <gtest/gtest.h>

#include "base/testing/crash.h"

int main(int argc, char** argv) {
  orvane::testing::InstallCrashHandler();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
