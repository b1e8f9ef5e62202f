// hostuart.h - HostUart: a UART presented over a Linux descriptor.
//
// The caller's link may be a serial terminal device (speed, 8N1, RTS/CTS,
// DTR and carrier from the modem lines), a pseudo-terminal, a socket or pipe
// handed over as a descriptor, or the door's own standard input and output.
// A receive thread reads the link into a small receive FIFO and raises the
// interrupt line; transmitted bytes are collected and written when the
// driver ends a burst. Without modem lines, carrier is present while the link
// is open; end of file, EIO, ECONNRESET, EPIPE or a hang-up end it, and
// dropping DTR closes the link. Dropping RTS stops reading, so the far end
// is held back by the kernel's own buffers. The door's writes never block:
// a socket is sent to with MSG_DONTWAIT; a terminal or pipe handed over by
// the parent (stdio, "fd:N") is opened a second time, non-blocking, for the
// door alone, so the mode never reaches the description the parent and the
// door's children share (not even when the door is killed); failing that,
// the output descriptor is non-blocking while the door uses it and lending
// the link to a child and shutting down give it its own mode back.
#pragma once

#include <termios.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "door/serial/uart.h"

namespace qln {

enum class HostLinkKind { SerialTty, Pty, Descriptor, Stdio };

class HostUart : public UartDevice {
 public:
  static constexpr size_t kFifo = 64;       // receive FIFO: at most this much read ahead
  static constexpr size_t kTxLimit = 4096;  // holding register "full" above this

  // Opens the link that names COM n: QUILON_COMn is a device path, "stdio" or
  // "fd:N"; unset, /dev/ttyS(n-1). nullptr and *error when it cannot be opened.
  static std::unique_ptr<HostUart> OpenCom(int comPort, std::string* error);
  // The same for an explicit link text.
  static std::unique_ptr<HostUart> OpenLink(const std::string& link, std::string* error);
  // The environment's link text for COM n.
  static std::string ComLinkText(int comPort);

  ~HostUart() override;

  uint8_t In(int reg) override;
  void Out(int reg, uint8_t value) override;
  void WaitChange(int ms) override;
  void TransmitIdle() override;
  size_t TransmitMany(const char* bytes, size_t n) override;

  // Starts the receive thread (after the device is wired to the bus).
  void Start();
  // Lending: while paused nothing is read from the link, so a child can use it.
  void Pause(bool paused);
  int InFd() const { return inFd_; }
  int OutFd() const { return outFd_; }
  bool LinkUp() const;
  HostLinkKind Kind() const { return kind_; }
  // Puts the terminal settings back and stops reading; the descriptors close
  // only when the door owns them.
  void Shutdown();

  // Called from the receive thread when the link goes down.
  std::function<void()> onEvent;

 private:
  HostUart(HostLinkKind kind, int inFd, int outFd, bool ownFds);
  bool SetUpTerminal(std::string* error);
  void ReceiveLoop();
  void FlushLocked();
  void TakeModeLocked();
  void GiveModeBackLocked();
  void LinkDownLocked();
  void WakeThread();
  void ApplySpeedLocked();
  bool IrqPendingLocked() const;
  uint8_t ModemStatusLocked();

  HostLinkKind kind_;
  int inFd_, outFd_;
  bool ownFds_;
  bool isSocket_ = false;
  bool modemLines_ = false;  // a real serial port: TIOCMGET works
  bool haveTermios_ = false;
  int privateOut_ = -1;         // the door's own non-blocking open of the output, or -1
  bool nonBlocking_ = false;    // outFd_ is non-blocking for the door's use
  bool clearNonBlock_ = false;  // the door set it so and owes the descriptor its mode
  struct termios savedTermios_ {};

  mutable std::mutex m_;
  std::condition_variable changed_;
  std::deque<uint8_t> rx_;
  std::string tx_;
  bool linkUp_ = true;
  bool paused_ = false;
  bool stop_ = false;
  bool shut_ = false;
  bool lastDcd_ = true;
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = uart::kMcrDtr | uart::kMcrRts, fcr_ = 0, scratch_ = 0;
  uint16_t divisor_ = 12;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread thread_;
};

}  // namespace qln
