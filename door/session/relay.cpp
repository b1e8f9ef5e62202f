// relay.cpp - TransferRelay and ZmodemHeaderScan.
#include "door/session/relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qln {

namespace {

constexpr size_t kHexHeader = 18;  // ZPAD ZPAD ZDLE 'B', 14 hex digits
constexpr size_t kPendingMost = 65536;
constexpr int kZrqinit = 0, kZrpos = 9, kZskip = 5, kZfin = 8;

// A hex digit's value, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The CRC-16 of ZMODEM's headers (CCITT polynomial, from 0).
uint16_t HeaderCrc(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The header's type when the 18 bytes at s are a valid hex header, else -1.
int HexHeaderType(const char* s) {
  if (s[0] != '*' || s[1] != '*' || s[2] != 0x18 || s[3] != 'B') return -1;
  uint8_t v[7];
  for (int i = 0; i < 7; ++i) {
    const int hi = HexValue(s[4 + 2 * i]), lo = HexValue(s[5 + 2 * i]);
    if (hi < 0 || lo < 0) return -1;
    v[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (HeaderCrc(v, 5) != (v[5] << 8 | v[6])) return -1;
  return v[0];
}

}  // namespace

// Keeps the unread tail short: only what could still begin a header.
size_t ZmodemHeaderScan::Feed(const char* bytes, size_t n, ZmodemSeen* seen) {
  const size_t before = window_.size();
  window_.append(bytes, n);
  size_t at = 0, ended = 0;
  while ((at = window_.find("**\x18"
                            "B",
                            at)) != std::string::npos &&
         window_.size() - at >= kHexHeader) {
    const int type = HexHeaderType(window_.data() + at);
    if (type >= 0) {
      seen->any = true;
      seen->skip |= type == kZskip;
      seen->rpos |= type == kZrpos;
      seen->fin |= type == kZfin;
      if (type == kZrqinit) seen->sender = true, seen->senderFin = false;
      if (type == kZfin && seen->sender) seen->senderFin = true;
      at += kHexHeader;
      ended = at - before;
    } else {
      ++at;
    }
  }
  // What is left: a header begun at `at`, or at most the last bytes that may begin one.
  const size_t keep = at != std::string::npos ? window_.size() - at : std::min(window_.size(), kHexHeader - 1);
  window_.erase(0, window_.size() - keep);
  return ended;
}

TransferRelay::TransferRelay(int lineFd, bool feedClose, bool ymodemSend)
    : lineFd_(lineFd), feedClose_(feedClose), ymodemSend_(ymodemSend) {
  if (lineFd_ < 0 || pipe2(pipe_, O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    lineFd_ = -1;
    return;
  }
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
}

TransferRelay::~TransferRelay() {
  CloseInput();
  if (pipe_[0] >= 0) close(pipe_[0]);
}

// The line while there is room for what it brings; the pipe while bytes wait for it.
void TransferRelay::PollFds(struct pollfd* p) const {
  p[0] = {lineFd_ >= 0 && !lineEnded_ && pending_.size() < kPendingMost ? lineFd_ : -1, POLLIN, 0};
  p[1] = {pipe_[1] >= 0 && !pending_.empty() ? pipe_[1] : -1, POLLOUT, 0};
}

// Until the "OO" or the batch's end is due, at most `most`.
int TransferRelay::NextWaitMs(int most) const {
  const auto now = std::chrono::steady_clock::now();
  auto until = [&](std::chrono::steady_clock::time_point due) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, most));
  };
  int wait = most;
  if (feedClose_ && seen_.senderFin && !closeSeen_ && closesSent_ < kCloseTimes && pipe_[1] >= 0)
    wait = std::min(wait, until(closeDue_));
  if (batchEndDue_ && pipe_[1] >= 0) wait = std::min(wait, until(batchEndAt_));
  return wait;
}

void TransferRelay::Service(const struct pollfd* p) {
  if (p[0].fd >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) ReadLine();
  WritePending();
  if (feedClose_ && seen_.senderFin && !closeSeen_ && closesSent_ < kCloseTimes && pipe_[1] >= 0 &&
      std::chrono::steady_clock::now() >= closeDue_) {
    // The sender's "OO" did not come: the receiver gets it from the door.
    pending_ += "OO";
    ++closesSent_;
    closeDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseRepeatMs);
    WritePending();
  }
  if (batchEndDue_ && pipe_[1] >= 0 && std::chrono::steady_clock::now() >= batchEndAt_) {
    // The receiver's acknowledgement of the batch's end did not come: the
    // sender gets the caller's cancel.
    pending_.append(5, '\x18');
    batchEndDue_ = false;
    batchEnded_ = true;
    WritePending();
  }
}

// Follows the caller's YMODEM receiver: a 'C' (a request for the next file)
// after two ACKs at least since its last one (the file's data and its end)
// arms the batch's end, and so does the same request repeated; any other
// byte from the caller (its acknowledgement of the sender's empty block)
// disarms it.
void TransferRelay::NoteYmodemReceiver(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    batchEndDue_ = false;
    if (bytes[i] == 0x06) {
      ++acksSinceRequest_;
      nextFileAsked_ = false;
    } else if (bytes[i] == 'C') {
      nextFileAsked_ = nextFileAsked_ || (requests_ > 0 && acksSinceRequest_ >= 2);
      if (nextFileAsked_ && !batchEnded_) {
        batchEndDue_ = true;
        batchEndAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBatchEndWaitMs);
      }
      ++requests_;
      acksSinceRequest_ = 0;
    } else {
      nextFileAsked_ = false;
    }
  }
}

// One read of what the caller sent; its headers noted.
void TransferRelay::ReadLine() {
  char buf[16384];
  const size_t room = std::min(sizeof buf, kPendingMost - pending_.size());
  ssize_t n = read(lineFd_, buf, room);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    // Hung up: the program reads the end of its input once it has what came.
    lineEnded_ = true;
    if (pending_.empty()) CloseInput();
    return;
  }
  const bool finBefore = seen_.senderFin;
  const size_t after = scan_.Feed(buf, static_cast<size_t>(n), &seen_);
  if (seen_.senderFin && !finBefore) {
    closeDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
    closeSeen_ = false;
    closesSent_ = 0;
  }
  // The sender's own "OO", after its ZFIN.
  if (seen_.senderFin && std::find(buf + (finBefore ? 0 : after), buf + n, 'O') != buf + n) closeSeen_ = true;
  if (ymodemSend_) NoteYmodemReceiver(buf, static_cast<size_t>(n));
  pending_.append(buf, static_cast<size_t>(n));
}

// Into the program's input as far as the pipe takes it.
void TransferRelay::WritePending() {
  while (!pending_.empty() && pipe_[1] >= 0) {
    ssize_t n = write(pipe_[1], pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    pending_.clear();  // the program is gone (EPIPE): nobody reads any more
    CloseInput();
    return;
  }
  if (lineEnded_ && pending_.empty()) CloseInput();
}

void TransferRelay::CloseInput() {
  if (pipe_[1] >= 0) close(pipe_[1]);
  pipe_[1] = -1;
}

}  // namespace qln
