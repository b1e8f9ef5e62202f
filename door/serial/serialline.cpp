// serialline.cpp - SerialLine: CallerLine over the driver's port 1.
#include "door/serial/serialline.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "door/serial/hostuart.h"
#include "door/serial/serialport.h"
#include "platform/waiter.h"

namespace qln {

// Creates the event descriptor.
SerialLine::SerialLine(SerialDriver& driver) : driver_(driver) {
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SerialLine::~SerialLine() {
  if (eventFd_ >= 0) close(eventFd_);
}

// Makes PollFd readable and wakes the waiter.
void SerialLine::Signal() {
  if (eventFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
  }
  if (waiter_) waiter_->Wake();
}

// Clears PollFd before the line's state is looked at.
void SerialLine::Drain() {
  uint64_t v;
  if (eventFd_ >= 0) [[maybe_unused]] ssize_t n = read(eventFd_, &v, sizeof v);
}

// True while port 1 is open.
bool SerialLine::IsOpen() const { return driver_.Block(1).Open != 0; }

// PortCarrier.
bool SerialLine::Carrier() {
  driver_.PortSelect(1);
  bool on = driver_.PortCarrier();
  if (!on) Drain();
  return on;
}

// PortWaiting.
int SerialLine::Waiting() {
  Drain();
  driver_.PortSelect(1);
  return driver_.PortWaiting();
}

// PortRead.
std::string SerialLine::Read(int n) {
  Drain();
  driver_.PortSelect(1);
  return driver_.PortRead(n);
}

// PortWrite.
void SerialLine::Write(std::string_view bytes) {
  driver_.PortSelect(1);
  driver_.PortWrite(bytes);
}

// PortFlush.
void SerialLine::Flush() {
  Drain();
  driver_.PortSelect(1);
  driver_.PortFlush();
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
