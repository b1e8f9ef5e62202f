// simuart.h - SimUart: a simulated 8250 / 16450 / 16550 / 16550A for tests.
//
// The far end injects received bytes and sets CTS, DSR and carrier; it
// collects what the driver transmits and sees every modem-control write.
// Reception follows the chip: without a FIFO one holding register (a second
// byte before the first is read is an overrun), with the FIFO enabled 16.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/serial/uart.h"

namespace qln {

class Clock;

class SimUart : public UartDevice {
 public:
  SimUart(UartChip chip, Clock& clock) : chip_(chip), clock_(clock) {}

  uint8_t In(int reg) override;
  void Out(int reg, uint8_t value) override;
  // Runs onWait (the test's chance to act), then sleeps on the clock.
  void WaitChange(int ms) override;

  // Far end.
  void Inject(std::string_view bytes);  // bytes arrive one by one
  void SetCts(bool on) { SetMsrBit(uart::kMsrCts, on); }
  void SetDsr(bool on) { SetMsrBit(uart::kMsrDsr, on); }
  void SetCarrier(bool on) { SetMsrBit(uart::kMsrDcd, on); }
  std::string TakeSent() {
    std::string s;
    s.swap(sent_);
    return s;
  }
  bool Dtr() const { return mcr_ & uart::kMcrDtr; }
  bool Rts() const { return mcr_ & uart::kMcrRts; }
  uint8_t Mcr() const { return mcr_; }
  uint8_t Ier() const { return ier_; }
  uint8_t Lcr() const { return lcr_; }
  uint8_t Fcr() const { return fcr_; }
  uint16_t Divisor() const { return divisor_; }
  int Overruns() const { return overruns_; }
  std::vector<uint8_t> mcrWrites;  // every value written to modem control
  // Holding the transmitter keeps the holding register full (bit 5 clear).
  bool holdTransmit = false;
  std::function<void()> onWait;             // called on every WaitChange
  std::function<void(uint8_t)> onTransmit;  // called after each transmitted byte
  std::function<void(int)> onOut;           // called after each register write
  int waits = 0;

 private:
  bool FifoOn() const { return chip_ >= UartChip::U16550 && (fcr_ & 1); }
  bool Dlab() const { return lcr_ & 0x80; }
  void SetMsrBit(uint8_t bit, bool on);
  void Update();  // raise the interrupt line when an enabled cause is pending
  void Write(int reg, uint8_t value);

  UartChip chip_;
  Clock& clock_;
  std::deque<uint8_t> rx_;
  std::string sent_;
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, fcr_ = 0, scratch_ = 0;
  uint8_t msr_ = uart::kMsrCts | uart::kMsrDsr | uart::kMsrDcd;
  uint8_t msrDelta_ = 0;
  uint16_t divisor_ = 12;
  int overruns_ = 0;
  bool overrunFlag_ = false;
};

}  // namespace qln
