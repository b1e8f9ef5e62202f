// relay_test.cpp - the caller's bytes into a transfer program: ZMODEM hex
// headers found in any split, the closing "OO" a receiver is given, and the
// end of a YMODEM batch whose last acknowledgement was lost.
#include "door/session/relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qln {
namespace {

const std::string kZfin =
    "**\x18"
    "B0800000000022d\r\x8a";
const std::string kZskip =
    "**\x18"
    "B05000000002357\r\x8a";  // lrzsz's rz, file exists
const std::string kZrqinit =
    "rz\r**\x18"
    "B00000000000000\r\x8a\x11";
const std::string kZrpos =
    "**\x18"
    "B0900000000a87c\r\x8a\x11";

TEST(ZmodemHeaderScan, FindsValidHeadersInAnySplit) {
  struct Case {
    std::string stream;
    bool skip, rpos, fin;
  } cases[] = {
      {kZrpos + "data" + kZfin, false, true, true},
      {"noise**" + kZskip + kZfin, true, false, true},
      {"**\x18"
       "B0800000000022e\r\x8a",
       false, false, false},  // a wrong CRC is no header
      {"**\x18"
       "B08000000",
       false, false, false},  // cut short
      {"ZFIN typed as text: B0800000000022d", false, false, false},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(3), size_t(7), c.stream.size()}) {
      SCOPED_TRACE(c.stream + " in pieces of " + std::to_string(piece));
      ZmodemHeaderScan scan;
      ZmodemSeen seen;
      for (size_t at = 0; at < c.stream.size(); at += piece)
        scan.Feed(c.stream.data() + at, std::min(piece, c.stream.size() - at), &seen);
      EXPECT_EQ(seen.skip, c.skip);
      EXPECT_EQ(seen.rpos, c.rpos);
      EXPECT_EQ(seen.fin, c.fin);
      EXPECT_EQ(seen.any, c.skip || c.rpos || c.fin);
    }
  }
}

// Moves what the line brings into the program's input until it has want bytes (or 5 s passed).
std::string Pump(TransferRelay& r, size_t want) {
  std::string got;
  for (int turn = 0; turn < 500 && got.size() < want; ++turn) {
    struct pollfd p[3];
    r.PollFds(p);
    p[2] = {r.ProgramInput(), POLLIN, 0};
    poll(p, 3, r.NextWaitMs(10));
    r.Service(p);
    struct pollfd in = {r.ProgramInput(), POLLIN, 0};
    if (poll(&in, 1, 0) == 1) {
      char buf[256];
      ssize_t n = read(r.ProgramInput(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  return got;
}

// A receiver gets the caller's bytes as they came; after the caller's ZFIN
// with no "OO" behind it, the "OO" from the relay. A sender never gets one,
// and neither does a receiver whose caller sent his own.
TEST(TransferRelay, GivesAReceiverTheClosingItsCallerLost) {
  struct Case {
    bool receiving;
    std::string caller, program;
  } cases[] = {
      {true, kZrqinit + kZfin, kZrqinit + kZfin + "OO"},
      {true, kZrqinit + kZfin + "OO", kZrqinit + kZfin + "OO"},
      {false, kZrqinit + kZfin, kZrqinit + kZfin},
      {true, kZfin, kZfin},  // a receiver's ZFIN: the caller's program does not send
      {true, "data", "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    {
      TransferRelay r(sv[0], c.receiving);
      ASSERT_GE(r.ProgramInput(), 0);
      ASSERT_EQ(write(sv[1], c.caller.data(), c.caller.size()), ssize_t(c.caller.size()));
      EXPECT_EQ(Pump(r, c.program.size()), c.program);
      // Only a receiver still waiting for its closing has another one due.
      const bool due = c.receiving && c.caller == kZrqinit + kZfin;
      EXPECT_EQ(r.NextWaitMs(100000) <= TransferRelay::kCloseRepeatMs + 1, due);
      close(sv[1]);
      Pump(r, 1);
      EXPECT_TRUE(r.LineEnded());
    }
    close(sv[0]);
  }
}

// A YMODEM sender whose caller's receiver asked for the next file once it
// had the whole one (a 'C' after the file's data and end were acknowledged)
// and then lost its last acknowledgement gets the caller's cancel; a 'C'
// anywhere else, or an acknowledgement after it, leaves the sender alone.
TEST(TransferRelay, EndsAYmodemBatchWhoseLastAcknowledgementWasLost) {
  const std::string ack = "\x06";
  struct Case {
    const char* what;
    std::string caller;
    bool ymodemSend, ends;
  } cases[] = {
      {"the next file asked for after the data and its end", "C" + ack + "C" + ack + "\x15" + ack + "C", true, true},
      {"the same request repeated", "C" + ack + "C" + ack + ack + "CC", true, true},
      {"the first file's data asked for", "C" + ack + "C", true, false},
      {"the receiver repeating its start", "CCC", true, false},
      {"the end's acknowledgement came", "C" + ack + "C" + ack + ack + "C" + ack, true, false},
      {"another sender", "C" + ack + "C" + ack + ack + "C", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    {
      TransferRelay r(sv[0], false, c.ymodemSend);
      ASSERT_EQ(write(sv[1], c.caller.data(), c.caller.size()), ssize_t(c.caller.size()));
      if (c.ends) {
        EXPECT_EQ(Pump(r, c.caller.size() + 5), c.caller + std::string(5, '\x18'));
        EXPECT_TRUE(r.EndedBatch());
      } else {
        EXPECT_EQ(Pump(r, c.caller.size()), c.caller);
        EXPECT_EQ(r.NextWaitMs(100000), 100000);  // nothing due
        EXPECT_FALSE(r.EndedBatch());
      }
    }
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
}  // namespace qln
