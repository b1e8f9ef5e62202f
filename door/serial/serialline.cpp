// serialline.cpp - SerialLine: CallerLine over the driver's port 1.
#include "door/serial/serialline.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "door/serial/hostuart.h"
#include "door/serial/serialport.h"
#include "platform/waiter.h"

namespace qln {

// Creates the event descriptor.
SerialLine::SerialLine(SerialDriver& driver) : driver_(driver) { eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

SerialLine::~SerialLine() {
  if (eventFd_ >= 0) close(eventFd_);
}

// Makes PollFd readable and wakes the waiter. The flag is raised after the
// write, so a Drain that finds it lowered has nothing to read yet.
void SerialLine::Signal() {
  if (eventFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
    signalled_.store(true, std::memory_order_release);
  }
  if (Waiter* w = waiter_.load(std::memory_order_acquire)) w->Wake();
}

// Clears PollFd before the line's state is looked at; no system call unless
// a Signal came since the last Drain (the scan looks after every message).
void SerialLine::Drain() {
  if (eventFd_ < 0 || !signalled_.exchange(false, std::memory_order_acquire)) return;
  uint64_t v;
  [[maybe_unused]] ssize_t n = read(eventFd_, &v, sizeof v);
}

// True while port 1 is open.
bool SerialLine::IsOpen() const { return driver_.Block(1).Open; }

// PortCarrier.
bool SerialLine::Carrier() {
  driver_.PortSelect(1);
  bool on = driver_.PortCarrier();
  if (!on) Drain();
  return on;
}

// Moves received bytes through the UTF-8 decoder, a little ahead of the
// reader only: the rest stays in the driver's buffer, whose flow control
// holds a flooding caller back as it does in CP437.
void SerialLine::Decode() {
  constexpr size_t kAhead = 256;
  if (decoded_.size() >= kAhead) return;
  driver_.PortSelect(1);
  if (int n = driver_.PortWaiting(); n > 0)
    decoder_.Feed(driver_.PortRead(std::min(n, static_cast<int>(kAhead))), &decoded_);
}

// PortWaiting (translated characters for a UTF-8 caller).
int SerialLine::Waiting() {
  Drain();
  if (utf8_) {
    Decode();
    return static_cast<int>(decoded_.size());
  }
  driver_.PortSelect(1);
  return driver_.PortWaiting();
}

// PortRead (translated for a UTF-8 caller).
std::string SerialLine::Read(int n) {
  Drain();
  if (utf8_) {
    Decode();
    std::string out = decoded_.substr(0, static_cast<size_t>(std::max(n, 0)));
    decoded_.erase(0, out.size());
    return out;
  }
  driver_.PortSelect(1);
  return driver_.PortRead(n);
}

// PortWrite (CP437 as UTF-8 for a UTF-8 caller).
void SerialLine::Write(std::string_view bytes) {
  driver_.PortSelect(1);
  if (utf8_)
    driver_.PortWrite(Cp437ToUtf8Terminal(bytes));
  else
    driver_.PortWrite(bytes);
}

// PortFlush, with what the decoder holds.
void SerialLine::Flush() {
  Drain();
  decoded_.clear();
  decoder_.Reset();
  driver_.PortSelect(1);
  driver_.PortFlush();
}

// Translation on or off; what was received so far is kept as it was read.
void SerialLine::SetUtf8(bool on) {
  utf8_ = on;
  decoder_.Reset();
}

// PortSetDtr.
void SerialLine::SetDtr(bool on) {
  driver_.PortSelect(1);
  driver_.PortSetDtr(on);
}

// Stops reading the host link and returns its input descriptor.
int SerialLine::BeginLend() {
  if (!host_ || !host_->LinkUp()) return -1;
  host_->Pause(true);
  lent_ = true;
  decoder_.Reset();  // the child's bytes are no part of a sequence begun before
  return host_->InFd();
}

// The descriptor a borrowing child writes to.
int SerialLine::LendOutput() const { return host_ ? host_->OutFd() : -1; }

// Reading the link resumes.
void SerialLine::EndLend() {
  if (!lent_) return;
  lent_ = false;
  if (host_) host_->Pause(false);
}

}  // namespace qln
