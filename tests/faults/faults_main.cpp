// The entry of the fault test programs: into private namespaces first,
// while the process has one thread, then the tests.
#include <gtest/gtest.h>

#include "faults/isolation.h"

int main(int argc, char** argv) {
  isolateProcess();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
