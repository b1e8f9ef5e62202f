// Test entry point shared by every test program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A watch directory of this program's own, removed at its end: a door that a
// test starts never meets another run's doors (or a stuck one) on a node
// socket of the machine's run-time directories.
struct PrivateWatchDirectory {
  std::string dir;
  PrivateWatchDirectory() {
    std::string name = (std::filesystem::temp_directory_path() / "qlnwatch-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) return;
    dir = name;
    setenv("QUILON_WATCH_DIR", dir.c_str(), 1);
  }
  ~PrivateWatchDirectory() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A child that closes a pipe or pty early must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  PrivateWatchDirectory watch;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
