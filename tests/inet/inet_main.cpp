// The INET tests' entry: the process moves into a private network namespace
// before any test runs (not for a mere listing of the tests), so that every
// test process owns its port 80.
#include <gtest/gtest.h>

#include "inet/private_network.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) enterPrivateNetwork();
  return RUN_ALL_TESTS();
}
