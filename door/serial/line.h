// line.h - CallerLine: the caller's connection as the door's code above the
// serial driver sees it.
//
// The serial driver (over a simulated UART in tests, over a Linux descriptor in
// real use) implements it; the session's tests use FakeLine. Bytes are raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

class CallerLine {
 public:
  virtual ~CallerLine() = default;
  virtual bool IsOpen() const = 0;
  virtual bool Carrier() = 0;                      // PortCarrier
  virtual int Waiting() = 0;                       // PortWaiting: bytes received and not read
  virtual std::string Read(int n) = 0;             // PortRead: up to n waiting bytes
  virtual void Write(std::string_view bytes) = 0;  // PortWrite
  virtual void Flush() = 0;                        // PortFlush: discard received bytes
  virtual void SetDtr(bool on) = 0;                // PortSetDtr
  // Descriptor that becomes readable when bytes arrive or the link drops,
  // until the line is next looked at (Waiting, Read, Flush); -1 if none.
  // The serial line also wakes the door's Waiter itself.
  virtual int PollFd() const { return -1; }
  // Lends the line to a child program (sz/rz) as its standard input and output:
  // the driver stops receiving and returns a descriptor the child may use.
  // Returns -1 when the line has no descriptor. EndLend resumes reception.
  virtual int BeginLend() { return -1; }
  // The descriptor the child writes to while lent (differs from BeginLend's
  // when the line is a pair of pipes); -1: the same one.
  virtual int LendOutput() const { return -1; }
  virtual void EndLend() {}
};

}  // namespace qln
