// Test entry point shared by every test program.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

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

// As root, a mount namespace of this program's own (before any thread, so
// that every thread and child shares it): the small file systems that tests
// mount go with the program however it ends, a time-out's kill too, and the
// machine's mount table never sees them.
void PrivateMounts() {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return;
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A child that closes a pipe or pty early must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  PrivateMounts();
  PrivateWatchDirectory watch;
  // The developer's own console is no test's: a test that wants one names it.
  unsetenv("QUILON_CONSOLE");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
