// relay.h - TransferRelay: the caller's bytes on their way into a transfer
// program, through the door.
//
// While a transfer program has the caller's line, what it sends goes straight
// to the line, but what the caller sends passes the door: the relay reads the
// line and writes the program's standard input (a pipe), and looks at the
// ZMODEM hex headers on the way. So the door knows what the caller's program
// said: that it skipped the file (ZSKIP), that it asked for data (ZRPOS),
// that it ended the session (ZFIN). A receiver (lrzsz's rz) waits up to 30
// seconds for the sender's closing "OO" after the sender's ZFIN, and some
// terminal programs lose it when their sender ends: once the ZFIN of the
// caller's sender (one that began with ZRQINIT) has passed and no "O"
// follows within kCloseWaitMs, the relay gives the receiver the "OO" itself,
// again each second while it still runs. The same terminal programs lose the
// last acknowledgement of the caller's YMODEM receiver, the one for the
// sender's empty block that ends the batch, and lrzsz's sb then waits ten
// minutes for it: with a YMODEM batch sender running, once the caller's
// receiver has asked for the next file (a 'C' after the file's data and
// end were acknowledged, two ACKs at least since its last 'C') and sent
// nothing for kBatchEndWaitMs, the relay gives the sender the cancel that a
// caller types (CAN five times). The file was whole at the receiver by then,
// and lrzsz's sb ends well on a cancel at that point (anywhere else it ends
// with a failure, so the pointers stay). The
// end of the line (hang-up) is the end of the program's input.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qln {

// What the caller's program said in ZMODEM hex headers.
struct ZmodemSeen {
  bool any = false;        // a valid hex header came
  bool skip = false;       // ZSKIP: the receiver skipped the file
  bool rpos = false;       // ZRPOS: the receiver asked for the file's data
  bool fin = false;        // ZFIN: the caller's program ended a session
  bool sender = false;     // ZRQINIT: the caller's program sends
  bool senderFin = false;  // a ZFIN after the last ZRQINIT: the caller's sender is done
};

// Scans a byte stream for ZMODEM hex headers (ZPAD ZPAD ZDLE 'B', type and
// four bytes in hex, the CRC-16 in hex), a header split across reads too.
class ZmodemHeaderScan {
 public:
  // Looks at the next bytes and notes the valid headers in them; returns
  // where in these bytes the last header they complete ends (0 when none).
  size_t Feed(const char* bytes, size_t n, ZmodemSeen* seen);

 private:
  std::string window_;  // the tail that may begin a header
};

class TransferRelay {
 public:
  static constexpr int kCloseWaitMs = 300;     // after the caller's ZFIN, before the relay says "OO"
  static constexpr int kCloseRepeatMs = 1000;  // then again, while the program runs
  static constexpr int kCloseTimes = 5;
  static constexpr int kBatchEndWaitMs = 1000;  // after the caller's request for the next file

  // lineFd: the caller's line (read only while the relay has room);
  // feedClose: a receiver runs, and gets the "OO" the caller's program lost;
  // ymodemSend: a YMODEM batch sender runs, and is ended once the caller's
  // receiver has the file and lost its last acknowledgement.
  TransferRelay(int lineFd, bool feedClose, bool ymodemSend = false);
  ~TransferRelay();
  TransferRelay(const TransferRelay&) = delete;
  TransferRelay& operator=(const TransferRelay&) = delete;

  // The program's standard input; -1 when no pipe could be made (the program
  // then reads the line itself).
  int ProgramInput() const { return pipe_[0]; }
  bool Active() const { return pipe_[1] >= 0 || lineFd_ >= 0; }
  // The descriptors to wait on (two entries); the longest wait before Service is due.
  void PollFds(struct pollfd* p) const;
  int NextWaitMs(int most) const;
  // Moves what can move without waiting; p as PollFds filled it, revents set.
  void Service(const struct pollfd* p);
  // What the caller's program said so far.
  const ZmodemSeen& Seen() const { return seen_; }
  // True once the caller's line gave end of file or an error.
  bool LineEnded() const { return lineEnded_; }
  // True once the relay ended a YMODEM batch whose last acknowledgement did not come.
  bool EndedBatch() const { return batchEnded_; }

 private:
  void ReadLine();
  void NoteYmodemReceiver(const char* bytes, size_t n);
  void WritePending();
  void CloseInput();
  int lineFd_;
  bool feedClose_;
  bool ymodemSend_;
  int pipe_[2] = {-1, -1};
  std::string pending_;  // read from the line, not yet taken by the program
  ZmodemHeaderScan scan_;
  ZmodemSeen seen_;
  bool lineEnded_ = false;
  bool closeSeen_ = false;  // an "O" came after the caller's ZFIN
  int closesSent_ = 0;
  std::chrono::steady_clock::time_point closeDue_;
  int requests_ = 0;            // the YMODEM receiver's 'C's so far
  int acksSinceRequest_ = 0;    // its ACKs since the last 'C'
  bool nextFileAsked_ = false;  // its last bytes were 'C's after a whole file
  bool batchEndDue_ = false;    // it asked for the next file and has been quiet since
  bool batchEnded_ = false;
  std::chrono::steady_clock::time_point batchEndAt_;
};

}  // namespace qln
