// process_test.cpp - SpawnRunner: streams, status, clean inheritance, failed starts.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fs_tempdir.h"
#include "platform/signals.h"

namespace qln {
namespace {

using test::FsTempDir;

// Runs child with standard output captured through a pipe.
int RunCaptured(SpawnRunner& runner, ProcessSpec child, std::string* out, std::string* error) {
  int p[2];
  // Close-on-exec keeps both pipe ends out of the child, apart from the copy it gets as its
  // standard output.
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  child.stdio.out = p[1];
  // The pipe is read only after Run returns, so a child's output has to fit into the pipe's
  // buffer; with more, the child would block in write and Run would wait for it.
  int status = runner.Run(child, error);
  // The parent's write end must be closed before the loop below, or read would never report the
  // end of the data.
  close(p[1]);
  out->clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
  close(p[0]);
  return status;
}

TEST(SpawnRunnerTest, StatusesAndStreams) {
  SpawnRunner runner;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
  } cases[] = {
      {{"-c", "echo hello"}, 0, "hello\n"},
      {{"-c", "exit 3"}, 3, ""},
      {{"-c", "kill -TERM $$"}, 128 + 15, ""},
      {{"-c", "echo $QLN_EXTRA; cat"}, 0, "extra value\n"},  // stdin is /dev/null
      {{"-c", "pwd"}, 0, "/\n"},
  };
  for (const auto& c : cases) {
    ProcessSpec child{"sh", c.args, "/", {}, {"QLN_EXTRA=extra value"}, -1, {}};
    std::string out, error;
    EXPECT_EQ(RunCaptured(runner, child, &out, &error), c.status) << c.args[1] << ": " << error;
    EXPECT_EQ(out, c.out) << c.args[1];
  }
}

TEST(SpawnRunnerTest, RelativeProgramIsTheParentsEvenWithAnotherCwd) {
  FsTempDir t;
  std::string script = t.Put("bin/hi.sh", "#!/bin/sh\necho hi from $PWD\n");
  chmod(script.c_str(), 0755);
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  SpawnRunner runner;
  ProcessSpec child{"./bin/hi.sh", {}, "/", {}, {}, -1, {}};
  std::string out, error;
  EXPECT_EQ(RunCaptured(runner, child, &out, &error), 0) << error;
  EXPECT_EQ(out, "hi from /\n");
}

TEST(SpawnRunnerTest, ChildGetsOnlyItsStreamsAndDefaultSignals) {
  // A descriptor the parent left inheritable, and SIGPIPE ignored by the test main.
  int leaked = dup2(open("/dev/null", O_RDONLY), 50);
  // dup2 leaves close-on-exec off on the new descriptor, so 50 would reach the child unless the
  // runner keeps it out.
  ASSERT_EQ(leaked, 50);
  SpawnRunner runner;
  ProcessSpec ls;
  ls.program = "ls";
  ls.args = {"/proc/self/fd"};
  std::string out, error;
  ASSERT_EQ(RunCaptured(runner, ls, &out, &error), 0) << error;
  EXPECT_EQ(out, "0\n1\n2\n3\n");  // 3 is the directory ls reads

  ProcessSpec cat;
  cat.program = "cat";
  cat.args = {"/proc/self/status"};
  ASSERT_EQ(RunCaptured(runner, cat, &out, &error), 0) << error;
  // Ignored and blocked signals survive an exec, so the runner has to reset them itself. All-zero
  // masks mean that none is left.
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  close(50);
}

TEST(SpawnRunnerTest, PumpRunsWhileTheChildRuns) {
  SpawnRunner runner;
  int calls = 0;
  runner.pump = [&] {
    ++calls;
    // With no descriptors, poll is just a 10 ms sleep. A child of 200 ms allows about 20 calls;
    // asking for 5 leaves room for a slow machine.
    poll(nullptr, 0, 10);
  };
  ProcessSpec child;
  child.program = "sleep";
  child.args = {"0.2"};
  std::string error;
  EXPECT_EQ(runner.Run(child, &error), 0) << error;
  EXPECT_GE(calls, 5);
}

// A hang-up signal while a child runs ends it: SIGTERM, or SIGKILL a second
// later for one that ignores SIGTERM; with or without a pump.
TEST(SpawnRunnerTest, HangupEndsTheRunningChild) {
  // The exec puts sleep in the shell's place, so the signal hits sleep itself. An ignored SIGTERM
  // stays ignored across exec, so the second case can only end by SIGKILL: 128 + 9 = 137.
  struct Case {
    const char* script;
    bool pump;
    int status;
  } cases[] = {
      {"exec sleep 30", true, 128 + SIGTERM},
      {"trap '' TERM; exec sleep 30", false, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    // The hang-up flag is shared by the whole process, so it is cleared before and after each
    // case.
    SetHangupForTest(false);
    SpawnRunner runner;
    std::thread raiser;
    if (c.pump) {
      runner.pump = [] {
        SetHangupForTest(true);
        poll(nullptr, 0, 10);
      };
    } else {
      // Run blocks this thread and no pump is set, so another thread has to raise the flag. The
      // 200 ms give the shell time to set its trap; a SIGTERM before that would end it with 143.
      raiser = std::thread([] {
        poll(nullptr, 0, 200);
        SetHangupForTest(true);
      });
    }
    ProcessSpec child;
    child.program = "sh";
    child.args = {"-c", c.script};
    auto start = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_EQ(runner.Run(child, &error), c.status) << c.script << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.script;
    // The join has to come before the flag is cleared, or a late raiser could set it again for the
    // next case. Destroying a joinable thread would also end the program.
    if (raiser.joinable()) raiser.join();
    SetHangupForTest(false);
  }
}

// A door killed outright (kill -9) leaves no child behind: an unpack it no
// longer watches would write past the bound.
TEST(SpawnRunnerTest, AChildDiesWithADoorKilledOutright) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    SpawnRunner runner;
    ProcessSpec child;
    child.program = "sh";
    child.args = {"-c", "echo $$; exec sleep 30"};
    child.stdio.out = p[1];
    std::string error;
    runner.Run(child, &error);
    _exit(0);
  }
  close(p[1]);
  char buf[32] = {};
  ssize_t n = read(p[0], buf, sizeof buf - 1);  // the child's pid, once it runs
  close(p[0]);
  ASSERT_GT(n, 0);
  const pid_t child = pid_t(std::atoi(buf));
  const int pidFd = int(syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(pidFd, 0) << std::strerror(errno);
  kill(door, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(door, &status, 0), door);
  struct pollfd ended = {pidFd, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 10000), 1) << "the child outlived its parent";
  if (ended.revents == 0) kill(child, SIGKILL);
  close(pidFd);
}

TEST(SpawnRunnerTest, ProgramsThatCannotStartGiveMinusOne) {
  FsTempDir t;
  std::string plain = t.Put("plain.sh", "echo no\n");  // not executable
  SpawnRunner runner;
  // A missing program, a missing working directory and a refused exec all have to come back as -1
  // with the system's reason, not as an exit status of the child.
  struct Case {
    std::string program, cwd, inError;
  } cases[] = {
      {"no-such-program-qln", "", "no-such-program-qln"},
      {t.path + "/missing", "", "No such file"},
      {plain, "", "Permission denied"},
      {"sh", t.path + "/no-dir", "No such file"},
  };
  for (const auto& c : cases) {
    ProcessSpec child;
    child.program = c.program;
    child.cwd = c.cwd;
    std::string error;
    EXPECT_EQ(runner.Run(child, &error), -1) << c.program;
    EXPECT_NE(error.find(c.inError), std::string::npos) << error;
  }
}

// Each line of the script prints its name and whether it worked; PORT is a
// listening TCP port of the test's.
constexpr char kConfinedScript[] =
    "#!/bin/sh\n"
    "t() { name=$1; shift; if \"$@\" >/dev/null 2>&1; then echo \"$name ok\"; else echo \"$name no\"; fi; }\n"
    "t file sh -c 'echo in > work/file'\n"
    "t rewrite sh -c 'echo again > work/file'\n"
    "t remove rm work/file\n"
    "t outside sh -c 'echo out > outside/users'\n"
    "t newout sh -c 'echo out > outside/new'\n"
    "t symlink ln -s ../outside/users work/link\n"
    "t mkdir mkdir work/dir\n"
    "t fifo mkfifo work/fifo\n"
    "t hardlink ln outside/users work/hard\n"
    "t devnull sh -c 'echo x > /dev/null'\n"
    "t big sh -c 'head -c 5000 /dev/zero > work/big'\n"
    "t readwork cat work/big\n"
    "t read cat outside/users\n"
    "t runout outside/run.sh\n"
    "t runwork work/run.sh\n"
    "t beside cat tools/note\n"
    "t hidden cat tools/secret/x\n"
    "t tcp bash -c 'exec 3<>/dev/tcp/127.0.0.1/PORT'\n"
    "t python /usr/bin/python3 -c pass\n"
    "t unix /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX).connect(\"outside/sock\")'\n"
    "t signal kill -0 $PPID\n";

// A confined child (a program of tools/, whose secret/ is hidden) writes
// only regular files of its directory, runs nothing there, and reads and
// runs nothing outside but the system's directories and its own, around
// the hidden one; it opens no TCP connection, makes no Unix socket (to reach
// a door's watch socket) and signals nobody outside.
TEST(SpawnRunnerTest, AConfinedChildIsKeptToItsDirectoryAndTheSystemsPrograms) {
  FsTempDir t;
  t.Put("outside/users", "records\n");
  t.Put("tools/note", "beside the program\n");
  t.Put("tools/secret/x", "hidden\n");
  for (const char* script : {"outside/run.sh", "work/run.sh"})
    chmod(t.Put(script, "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int unixListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // a door's watch socket, say
  sockaddr_un unixAddr = {};
  unixAddr.sun_family = AF_UNIX;
  std::snprintf(unixAddr.sun_path, sizeof unixAddr.sun_path, "%s/outside/sock", t.path.c_str());
  ASSERT_EQ(bind(unixListener, reinterpret_cast<sockaddr*>(&unixAddr), sizeof unixAddr), 0);
  ASSERT_EQ(listen(unixListener, 4), 0);
  std::string script = kConfinedScript;
  script.replace(script.find("PORT"), 4, std::to_string(ntohs(addr.sin_port)));
  const std::string probe = t.Put("tools/probe.sh", script);
  chmod(probe.c_str(), 0755);
  SpawnRunner runner;
  ProcessSpec child;
  child.program = probe;
  child.cwd = t.path;
  child.confine = Confinement{t.path + "/work", {}, {t.path + "/tools/secret"}, 4096};
  std::string out, error;
  ASSERT_EQ(RunCaptured(runner, child, &out, &error), 0) << error;
  close(listener);
  close(unixListener);
  // Either way the size limit holds.
  EXPECT_NE(out.find("big no"), std::string::npos) << out;
  EXPECT_LE(std::filesystem::file_size(t.path + "/work/big"), 4096u);
  if (LandlockAbi() == 0) {
    // The kernel has no Landlock: nothing but the size limit stops the child
    // (the door's sweep and bound of the directory are what hold then), and
    // the confinement itself is not tried.
    EXPECT_NE(out.find("outside ok"), std::string::npos) << out;
    EXPECT_NE(out.find("read ok"), std::string::npos) << out;
    GTEST_SKIP() << "this kernel has no Landlock: only the size limit was tried";
  }
  EXPECT_EQ(out, std::string("file ok\nrewrite ok\nremove ok\noutside no\nnewout no\nsymlink no\nmkdir no\nfifo no\n"
                             "hardlink no\ndevnull ok\nbig no\nreadwork ok\nread no\nrunout no\nrunwork no\nbeside ok\n"
                             "hidden no\n") +
                     (LandlockAbi() >= 4 ? "tcp no\n" : "tcp ok\n") + "python ok\nunix no\n" +
                     (LandlockAbi() >= 6 ? "signal no\n" : "signal ok\n"));
  EXPECT_EQ(t.Get("outside/users"), "records\n");
  EXPECT_FALSE(std::filesystem::exists(t.path + "/outside/new"));
}

TEST(FindProgramTest, LooksUpPathInAnyCase) {
  std::string sh = FindProgram("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(access(sh.c_str(), X_OK), 0);
  // Only the last part is compared, since the directory depends on the host's PATH. The result
  // carries the spelling on disk, "sh", not the one asked for.
  EXPECT_EQ(FindProgram("SH").substr(FindProgram("SH").rfind('/')), "/sh");
  // A name with a slash is not searched for and comes back as it is, even though nothing exists
  // there.
  EXPECT_EQ(FindProgram("./x/y"), "./x/y");
  EXPECT_EQ(FindProgram("no-such-program-qln"), "");
}

}  // namespace
}  // namespace qln
