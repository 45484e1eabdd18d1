/*
 * Runs the GoogleTest tests with the crash handler already installed.
 */
#include <gtest/gtest.h>

#include "base/testing/crash_internal.h"

int main(int argc, char** argv) {
  orvane::test::InstallCrashHandler();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
