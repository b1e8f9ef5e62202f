// serialline.h - SerialLine: the caller's line over the serial driver's port 1.
//
// Each operation selects port 1 and calls the driver. Arrivals of bytes and
// the loss of the link make PollFd readable (until the line is next looked
// at with Waiting, Read, Flush or a failed Carrier) and wake the door's
// Waiter. Lending hands the host link's descriptors to a child program.
// A caller in UTF-8 gets the door's CP437 output translated, and its input
// translated back; Waiting then counts the translated characters. A lent line
// is always raw.
#pragma once

#include <atomic>
#include <string>

#include "door/serial/line.h"
#include "platform/cp437.h"

namespace qln {

class HostUart;
class SerialDriver;
class Waiter;

class SerialLine : public CallerLine {
 public:
  explicit SerialLine(SerialDriver& driver);
  ~SerialLine() override;

  bool IsOpen() const override;
  bool Carrier() override;
  int Waiting() override;
  std::string Read(int n) override;
  void Write(std::string_view bytes) override;
  void Flush() override;
  void SetDtr(bool on) override;
  int PollFd() const override { return eventFd_; }
  int BeginLend() override;
  int LendOutput() const override;
  void EndLend() override;

  // Something happened on the line (any thread).
  void Signal();
  void SetWaiter(Waiter* w) { waiter_.store(w, std::memory_order_release); }
  void SetHost(HostUart* host) { host_ = host; }
  HostUart* Host() const { return host_; }
  // The caller's terminal speaks UTF-8 (true) or CP437 (false, the default).
  void SetUtf8(bool on);

 private:
  void Drain();
  void Decode();

  SerialDriver& driver_;
  std::atomic<Waiter*> waiter_{nullptr};  // set by the door's thread, used by the receive thread's Signal
  HostUart* host_ = nullptr;
  int eventFd_ = -1;
  std::atomic<bool> signalled_{false};  // written to eventFd_ since the last Drain
  bool lent_ = false;
  bool utf8_ = false;
  Utf8Decoder decoder_;
  std::string decoded_;  // translated input not read yet
};

}  // namespace qln
