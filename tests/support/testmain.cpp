// Test entry point shared by every test program.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // A child that closes a pipe or pty early must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
