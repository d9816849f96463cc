// Test entry point: registers the contract sets the way the program's start-up does, then runs
// every test.
#include <gtest/gtest.h>

#include "cli/startup.h"

int main(int argc, char** argv) {
  vscm::RegisterProcessComponents();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
