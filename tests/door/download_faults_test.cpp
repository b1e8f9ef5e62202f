// download_faults_test.cpp - a disk that fills at a random point of the packet
// build: the caller is told, nothing is offered, the pointers roll back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "door/download_demo.h"
#include "support/faults.h"

namespace qln {
namespace {

// What one trial's child saw; its exit status.
enum TrialOutcome { kRefused = 0, kOffered = 1, kFault = 2, kNoStart = 3 };

// Starts the door and downloads with every file write limited to limit bytes.
int DownloadUnderLimit(int64_t limit, int64_t* messagesDat) {
  test::DemoBbs h;
  h.lineScript = {"\r"};
  if (StartUp(h.d, "QUILON.CFG") != 0) return kNoStart;
  Door& d = h.d;
  const ConfPointers before = d.t.LastReadPointers;
  const int16_t packets = d.s.PacketsDownloaded;
  if (limit > 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  h.lineScript = {"N\r", "\r"};  // declines an offered packet; Enter after a refusal
  h.line.TakeSent();
  EmptyWorkDir(d);
  h.Run([&] { BuildAndOfferPacket(d); });
  const std::string seen = h.line.TakeSent();
  if (messagesDat) *messagesDat = int64_t(h.Work("MESSAGES.DAT").size());
  const bool refused = seen.find("The packet could not be written to the work directory.") != std::string::npos;
  const bool offered = seen.find("Do you want to download this packet?") != std::string::npos;
  if (d.t.LastReadPointers != before || d.s.PacketsDownloaded != packets) return kFault;
  if (refused && !offered) return kRefused;
  if (offered && !refused) return kOffered;
  return kFault;
}

TEST(DownloadFaults, ADiskThatFillsDuringThePacketBuildOffersNothing) {
  int64_t full = 0;
  ASSERT_EQ(DownloadUnderLimit(0, &full), kOffered);
  ASSERT_GT(full, 1024);
  std::mt19937 rnd(33);
  const int trials = test::FaultTrials(10);
  int refused = 0, faults = 0;
  for (int round = 0; round < trials; ++round) {
    const int64_t limit = std::uniform_int_distribution<int64_t>(128, full - 1)(rnd);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) _exit(DownloadUnderLimit(limit, nullptr));
    int st = 0;
    waitpid(kid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st)) << "round " << round;
    const int outcome = WEXITSTATUS(st);
    EXPECT_NE(outcome, kFault) << "round " << round << ": limit " << limit << " of " << full;
    EXPECT_NE(outcome, kNoStart) << "round " << round;
    if (outcome == kRefused) ++refused;
    if (outcome == kFault) ++faults;
  }
  test::FaultFigures("a full disk during the packet build", trials, 0, 0,
                     PlainNumber(refused) + " packets refused, " + PlainNumber(faults) + " pointers moved");
  EXPECT_EQ(refused, trials);
}

}  // namespace
}  // namespace qln
