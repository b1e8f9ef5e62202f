// hostuart.cpp - HostUart: registers over a descriptor, the receive thread.
#include "door/serial/hostuart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/signals.h"

namespace qln {

namespace {

// Closes the link on these errors; others (EINTR, EAGAIN) are retried.
bool IsLinkError(int e) {
  return e == EIO || e == ECONNRESET || e == EPIPE || e == ENOTCONN || e == EBADF || e == ENXIO || e == ETIMEDOUT ||
         e == EHOSTUNREACH || e == ENETDOWN;
}

// The termios speed nearest below a bit rate.
speed_t SpeedConstant(long bps) {
  static const struct {
    long bps;
    speed_t c;
  } table[] = {{115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
               {4800, B4800},     {2400, B2400},   {1200, B1200},   {600, B600},     {300, B300}};
  for (const auto& e : table)
    if (bps >= e.bps) return e.c;
  return B300;
}

}  // namespace

// The value of QUILON_COMn, or the device the number stands for.
std::string HostUart::ComLinkText(int comPort) {
  std::string name = "QUILON_COM" + std::to_string(comPort);
  const char* v = std::getenv(name.c_str());
  if (v && *v) return v;
  return "/dev/ttyS" + std::to_string(comPort - 1);
}

// Opens COM n's link from the environment.
std::unique_ptr<HostUart> HostUart::OpenCom(int comPort, std::string* error) {
  std::string link = ComLinkText(comPort);
  auto u = OpenLink(link, error);
  if (!u && error) *error = "COM" + std::to_string(comPort) + " (" + link + "): " + *error;
  return u;
}

// Opens a link text: "stdio", "fd:N" or a device path.
std::unique_ptr<HostUart> HostUart::OpenLink(const std::string& link, std::string* error) {
  std::signal(SIGPIPE, SIG_IGN);  // a vanished caller shows as EPIPE, not as a signal
  std::unique_ptr<HostUart> u;
  if (link == "stdio") {
    u.reset(new HostUart(HostLinkKind::Stdio, 0, 1, false));
  } else if (link.rfind("fd:", 0) == 0) {
    char* end = nullptr;
    long n = std::strtol(link.c_str() + 3, &end, 10);
    if (link.size() == 3 || *end || n < 0 || n > 65535 || fcntl(static_cast<int>(n), F_GETFD) < 0) {
      if (error) *error = "not an open descriptor";
      return nullptr;
    }
    u.reset(new HostUart(HostLinkKind::Descriptor, static_cast<int>(n), static_cast<int>(n), true));
  } else {
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = std::strerror(errno);
      return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    u.reset(new HostUart(isatty(fd) ? HostLinkKind::Pty : HostLinkKind::Descriptor, fd, fd, true));
  }
  if (!u->SetUpTerminal(error)) return nullptr;
  return u;
}

namespace {

// A second, non-blocking, write-only open of the terminal or pipe behind fd,
// checked to be the same file; -1 when there is none (no /proc, another kind).
int ReopenNonBlocking(int fd) {
  struct stat was, now;
  if (fstat(fd, &was) != 0 || !(S_ISCHR(was.st_mode) || S_ISFIFO(was.st_mode))) return -1;
  const int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int r = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (r < 0) return -1;
  if (fstat(r, &now) != 0 || now.st_dev != was.st_dev || now.st_ino != was.st_ino || now.st_rdev != was.st_rdev) {
    close(r);
    return -1;
  }
  return r;
}

}  // namespace

// Records the descriptors; the wake pipe lets Pause and RTS changes reach the thread.
HostUart::HostUart(HostLinkKind kind, int inFd, int outFd, bool ownFds)
    : kind_(kind), inFd_(inFd), outFd_(outFd), ownFds_(ownFds) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) wakeRead_ = p[0], wakeWrite_ = p[1];
  int type = 0;
  socklen_t len = sizeof type;
  isSocket_ = getsockopt(outFd_, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
  // Only a descriptor the door was handed is shared with a parent.
  if (!isSocket_ && (kind_ == HostLinkKind::Stdio || kind_ == HostLinkKind::Descriptor))
    privateOut_ = ReopenNonBlocking(outFd_);
}

// Raw mode on a terminal; a serial port also gets 8N1, RTS/CTS and no hang-up on close.
bool HostUart::SetUpTerminal(std::string* error) {
  if (!isatty(inFd_)) return true;
  if (tcgetattr(inFd_, &savedTermios_) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  haveTermios_ = true;
  int bits = 0;
  modemLines_ = kind_ != HostLinkKind::Stdio && ioctl(inFd_, TIOCMGET, &bits) == 0;
  if (modemLines_) kind_ = HostLinkKind::SerialTty;
  struct termios t = savedTermios_;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (kind_ != HostLinkKind::Stdio) t.c_cflag &= ~HUPCL;  // closing must never drop the call
  if (modemLines_) t.c_cflag |= CRTSCTS | CREAD | CS8;
  if (tcsetattr(inFd_, TCSANOW, &t) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

// Stops the thread, restores the terminal and closes what the door opened.
HostUart::~HostUart() {
  Shutdown();
  if (ownFds_) {
    close(inFd_);
    if (outFd_ != inFd_) close(outFd_);
  }
  if (wakeRead_ >= 0) close(wakeRead_), close(wakeWrite_);
  if (privateOut_ >= 0) close(privateOut_);
}

// Ends reading and puts the terminal settings back (HUPCL stays off on a line the door opened).
void HostUart::Shutdown() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (shut_) return;
    shut_ = true;
    stop_ = true;
    if (linkUp_) FlushLocked();
    GiveModeBackLocked();
  }
  WakeThread();
  if (thread_.joinable()) thread_.join();
  if (haveTermios_) {
    struct termios t = savedTermios_;
    if (kind_ != HostLinkKind::Stdio) t.c_cflag &= ~HUPCL;
    tcsetattr(inFd_, TCSADRAIN, &t);
  }
}

// Starts the receive thread once.
void HostUart::Start() {
  std::lock_guard<std::mutex> g(m_);
  if (thread_.joinable() || stop_) return;
  if (!paused_) TakeModeLocked();
  thread_ = std::thread([this] { ReceiveLoop(); });
}

// Makes the output descriptor non-blocking for the door's own writes.
void HostUart::TakeModeLocked() {
  if (isSocket_ || privateOut_ >= 0 || nonBlocking_) return;
  int flags = fcntl(outFd_, F_GETFL);
  if (flags < 0) return;
  if (flags & O_NONBLOCK) {
    nonBlocking_ = true;  // already so: nothing to give back
    return;
  }
  if (fcntl(outFd_, F_SETFL, flags | O_NONBLOCK) == 0) nonBlocking_ = clearNonBlock_ = true;
}

// Clears the O_NONBLOCK the door set, leaving the other flags as they are now.
void HostUart::GiveModeBackLocked() {
  nonBlocking_ = false;
  if (!clearNonBlock_) return;
  clearNonBlock_ = false;
  int flags = fcntl(outFd_, F_GETFL);
  if (flags >= 0) fcntl(outFd_, F_SETFL, flags & ~O_NONBLOCK);
}

// Wakes the receive thread from its poll.
void HostUart::WakeThread() {
  if (wakeWrite_ >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(wakeWrite_, &c, 1);
  }
}

// Pauses or resumes reading the link.
void HostUart::Pause(bool paused) {
  {
    std::lock_guard<std::mutex> g(m_);
    paused_ = paused;
    // The child gets the descriptor in the mode it had before the door.
    if (paused)
      GiveModeBackLocked();
    else if (thread_.joinable() && !stop_)
      TakeModeLocked();
  }
  WakeThread();
}

// True while the link is open.
bool HostUart::LinkUp() const {
  std::lock_guard<std::mutex> g(m_);
  return linkUp_;
}

// An enabled interrupt cause is waiting and OUT2 lets it through. Never while
// the divisor latch is selected: the handler's read of the data register
// would get the divisor's low byte and never empty the FIFO.
bool HostUart::IrqPendingLocked() const {
  return !(lcr_ & 0x80) && (mcr_ & uart::kMcrOut2) && (ier_ & 0x01) && !rx_.empty();
}

// The receive thread: read while there is room, RTS is up and nobody borrowed the link.
void HostUart::ReceiveLoop() {
  uint8_t buf[kFifo];
  for (;;) {
    bool wantRead, wantWrite, up;
    int timeout;
    {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) return;
      up = linkUp_;
      wantRead = linkUp_ && !paused_ && (mcr_ & uart::kMcrRts) && rx_.size() < kFifo;
      wantWrite = linkUp_ && !paused_ && !tx_.empty();  // what a full link left over
      timeout = modemLines_ && linkUp_ ? 500 : -1;
    }
    struct pollfd p[4] = {{wakeRead_, POLLIN, 0},
                          {wantRead ? inFd_ : -1, POLLIN, 0},
                          {wantWrite ? outFd_ : -1, POLLOUT, 0},
                          {up ? HangupFd() : -1, POLLIN, 0}};
    int n = poll(p, 4, timeout);
    if (n < 0 && errno != EINTR) return;
    if (p[0].revents & POLLIN) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    bool raise = false, event = false;
    {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) return;
      if (HangupSignalled() && linkUp_) {
        // SIGHUP or SIGTERM: the call is over, whether or not the link says so.
        LinkDownLocked();
        event = true;
      }
      if (wantRead && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) && linkUp_ && !paused_) {
        size_t room = kFifo - rx_.size();
        ssize_t got = read(inFd_, buf, room);
        if (got > 0) {
          rx_.insert(rx_.end(), buf, buf + got);
          raise = IrqPendingLocked();
        } else if (got == 0 || IsLinkError(errno) || (p[1].revents & (POLLHUP | POLLERR))) {
          LinkDownLocked();
          event = true;
        }
      }
      if (wantWrite && (p[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
        FlushLocked();
        if (!linkUp_) event = true;
      }
      if (modemLines_ && linkUp_) {
        int bits = 0;
        bool dcd = ioctl(inFd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CAR);
        if (dcd != lastDcd_) event = true;
        lastDcd_ = dcd;
      }
      changed_.notify_all();
    }
    if (raise) RaiseInterrupt();
    if (event && onEvent) onEvent();
  }
}

// The link is gone: nothing more is read, transmitted bytes are dropped.
void HostUart::LinkDownLocked() {
  if (!linkUp_) return;
  linkUp_ = false;
  tx_.clear();
  if (isSocket_) shutdown(outFd_, SHUT_RDWR);
  changed_.notify_all();
}

// Writes what the transmitter holds without blocking; keeps the rest.
void HostUart::FlushLocked() {
  if (!linkUp_) {
    tx_.clear();
    return;
  }
  if (tx_.empty()) return;
  // Outside the door's use of the link (not started, lent, shut down) the
  // descriptor keeps its own mode except for this one write.
  bool toggle = !isSocket_ && privateOut_ < 0 && !nonBlocking_;
  const int fd = privateOut_ >= 0 ? privateOut_ : outFd_;
  int flags = 0;
  if (toggle) {
    flags = fcntl(outFd_, F_GETFL);
    fcntl(outFd_, F_SETFL, flags | O_NONBLOCK);
  }
  size_t done = 0;
  while (done < tx_.size()) {
    ssize_t n = isSocket_ ? send(fd, tx_.data() + done, tx_.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : write(fd, tx_.data() + done, tx_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && IsLinkError(errno)) {
      if (toggle) fcntl(outFd_, F_SETFL, flags);
      LinkDownLocked();
      if (onEvent) onEvent();
      return;
    }
    break;  // would block: the rest waits
  }
  if (toggle) fcntl(outFd_, F_SETFL, flags);
  tx_.erase(0, done);
  if (!tx_.empty()) WakeThread();  // the receive thread writes the rest when the link has room
}

// Sets the serial port's speed from the divisor.
void HostUart::ApplySpeedLocked() {
  if (!modemLines_ || divisor_ == 0) return;
  struct termios t;
  if (tcgetattr(inFd_, &t) != 0) return;
  speed_t s = SpeedConstant(115200L / divisor_);
  cfsetispeed(&t, s);
  cfsetospeed(&t, s);
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | CS8;
  tcsetattr(inFd_, TCSADRAIN, &t);
}

// The modem status register: the port's own lines, or carrier while the link is open.
uint8_t HostUart::ModemStatusLocked() {
  if (modemLines_) {
    int bits = 0;
    if (!linkUp_ || ioctl(inFd_, TIOCMGET, &bits) != 0) return uart::kMsrCts;
    uint8_t v = 0;
    if (bits & TIOCM_CTS) v |= uart::kMsrCts;
    if (bits & TIOCM_DSR) v |= uart::kMsrDsr;
    if (bits & TIOCM_CAR) v |= uart::kMsrDcd;
    return v;
  }
  return linkUp_ ? (uart::kMsrCts | uart::kMsrDsr | uart::kMsrDcd) : uart::kMsrCts;
}

// Reads a register.
uint8_t HostUart::In(int reg) {
  std::lock_guard<std::mutex> g(m_);
  switch (reg) {
    case uart::kData: {
      if (lcr_ & 0x80) return divisor_ & 0xFF;
      if (rx_.empty()) return 0;
      bool wasFull = rx_.size() >= kFifo;
      uint8_t b = rx_.front();
      rx_.pop_front();
      if (wasFull) WakeThread();
      return b;
    }
    case uart::kIer:
      return (lcr_ & 0x80) ? divisor_ >> 8 : ier_;
    case uart::kIir: {
      uint8_t fifo = (fcr_ & 1) ? 0xC0 : 0;
      return fifo | (((ier_ & 1) && !rx_.empty()) ? 0x04 : 0x01);
    }
    case uart::kLcr:
      return lcr_;
    case uart::kMcr:
      return mcr_;
    case uart::kLsr: {
      uint8_t v = rx_.empty() ? 0 : uart::kLsrDataReady;
      if (tx_.size() < kTxLimit) v |= uart::kLsrThre;
      if (tx_.empty()) v |= uart::kLsrTemt;
      return v;
    }
    case uart::kMsr:
      return ModemStatusLocked();
    case uart::kScratch:
      return scratch_;
  }
  return 0xFF;
}

// Writes a register.
void HostUart::Out(int reg, uint8_t value) {
  bool raise = false, event = false;
  {
    std::lock_guard<std::mutex> g(m_);
    const bool wasPending = IrqPendingLocked();
    switch (reg) {
      case uart::kData:
        if (lcr_ & 0x80) {
          divisor_ = (divisor_ & 0xFF00) | value;
        } else if (linkUp_) {
          tx_.push_back(static_cast<char>(value));
          if (tx_.size() >= kTxLimit) FlushLocked();
        }
        break;
      case uart::kIer:
        if (lcr_ & 0x80)
          divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        else
          ier_ = value & 0x0F;
        break;
      case uart::kIir:
        fcr_ = value & 0xC9;
        break;
      case uart::kLcr: {
        bool latchClosed = (lcr_ & 0x80) && !(value & 0x80);
        lcr_ = value;
        if (latchClosed) ApplySpeedLocked();
        break;
      }
      case uart::kMcr: {
        uint8_t old = mcr_;
        mcr_ = value & 0x1F;
        if ((old ^ mcr_) & uart::kMcrDtr) {
          if (modemLines_) {
            int bit = TIOCM_DTR;
            ioctl(inFd_, (mcr_ & uart::kMcrDtr) ? TIOCMBIS : TIOCMBIC, &bit);
          } else if (!(mcr_ & uart::kMcrDtr) && linkUp_) {
            FlushLocked();
            LinkDownLocked();  // no modem to hang up: dropping DTR closes the link
            event = true;
          }
        }
        if ((old ^ mcr_) & uart::kMcrRts) WakeThread();
        break;
      }
      case uart::kScratch:
        scratch_ = value;
        break;
    }
    // Only a write that lets a waiting cause through raises the line (an
    // edge): the receive interrupt enabled, OUT2 switched on, the divisor
    // latch closed. A write that changes nothing (the handler's own flow
    // control) raises nothing, so it cannot call the handler again and again.
    raise = IrqPendingLocked() && !wasPending;
  }
  if (raise) RaiseInterrupt();
  if (event && onEvent) onEvent();
}

// Waits for room to transmit, for received bytes or for a change of the link.
void HostUart::WaitChange(int ms) {
  std::unique_lock<std::mutex> g(m_);
  if (!tx_.empty() && linkUp_) {
    g.unlock();
    struct pollfd p = {outFd_, POLLOUT, 0};
    poll(&p, 1, ms);
    g.lock();
    FlushLocked();
    return;
  }
  changed_.wait_for(g, std::chrono::milliseconds(ms));
}

// Takes a run of bytes at once: as many as single writes would have found room for.
size_t HostUart::TransmitMany(const char* bytes, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  // With the divisor latch open, or the link gone, the register path decides.
  if ((lcr_ & 0x80) || !linkUp_ || tx_.size() >= kTxLimit) return 0;
  size_t take = std::min(n, kTxLimit - tx_.size());
  tx_.append(bytes, take);
  if (tx_.size() >= kTxLimit) FlushLocked();
  return take;
}

// The end of a burst: hand the bytes to the link.
void HostUart::TransmitIdle() {
  std::lock_guard<std::mutex> g(m_);
  FlushLocked();
}

}  // namespace qln
