// simuart.cpp - SimUart: register behaviour of the 8250 family.
#include "door/serial/simuart.h"

#include "platform/clock.h"

namespace qln {

// Reads a register as the chip answers it.
uint8_t SimUart::In(int reg) {
  switch (reg) {
    case uart::kData: {
      if (Dlab()) return divisor_ & 0xFF;
      if (rx_.empty()) return 0;
      uint8_t b = rx_.front();
      rx_.pop_front();
      return b;
    }
    case uart::kIer:
      return Dlab() ? divisor_ >> 8 : ier_;
    case uart::kIir: {
      uint8_t fifoBits = 0;
      if (chip_ == UartChip::U16550 && (fcr_ & 1)) fifoBits = 0x80;
      if (chip_ == UartChip::U16550A && (fcr_ & 1)) fifoBits = 0xC0;
      if ((ier_ & 0x01) && !rx_.empty()) return fifoBits | 0x04;
      if ((ier_ & 0x08) && msrDelta_) return fifoBits | 0x00;
      return fifoBits | 0x01;
    }
    case uart::kLcr:
      return lcr_;
    case uart::kMcr:
      return mcr_;
    case uart::kLsr: {
      uint8_t v = 0;
      if (!rx_.empty()) v |= uart::kLsrDataReady;
      if (overrunFlag_) v |= 0x02;
      overrunFlag_ = false;
      if (!holdTransmit) v |= uart::kLsrThre | uart::kLsrTemt;
      return v;
    }
    case uart::kMsr: {
      uint8_t v = msr_ | msrDelta_;
      msrDelta_ = 0;
      return v;
    }
    case uart::kScratch:
      return chip_ == UartChip::U8250 ? 0xFF : scratch_;
  }
  return 0xFF;
}

// Writes a register, then gives the test its turn.
void SimUart::Out(int reg, uint8_t value) {
  Write(reg, value);
  if (onOut) onOut(reg);
}

// A register write as the chip takes it.
void SimUart::Write(int reg, uint8_t value) {
  switch (reg) {
    case uart::kData:
      if (Dlab())
        divisor_ = (divisor_ & 0xFF00) | value;
      else {
        sent_.push_back(static_cast<char>(value));
        if (onTransmit) onTransmit(value);
      }
      return;
    case uart::kIer:
      if (Dlab())
        divisor_ = (divisor_ & 0x00FF) | (value << 8);
      else
        ier_ = value & 0x0F;
      Update();
      return;
    case uart::kIir:
      if (chip_ >= UartChip::U16550) fcr_ = value & 0xC9;
      return;
    case uart::kLcr:
      lcr_ = value;
      Update();  // bytes that came while the divisor latch was selected
      return;
    case uart::kMcr:
      mcr_ = value & 0x1F;
      mcrWrites.push_back(mcr_);
      Update();
      return;
    case uart::kScratch:
      scratch_ = value;
      return;
  }
}

// Gives the test a turn, then lets time pass.
void SimUart::WaitChange(int ms) {
  ++waits;
  if (onWait) onWait();
  clock_.SleepMs(ms);
}

// Bytes from the far end, each raising the interrupt as it lands.
void SimUart::Inject(std::string_view bytes) {
  size_t capacity = FifoOn() ? 16 : 1;
  for (unsigned char c : bytes) {
    if (rx_.size() >= capacity) {
      ++overruns_;
      overrunFlag_ = true;
      rx_.pop_back();
    }
    rx_.push_back(c);
    Update();
  }
}

// Changes a modem status line, noting the change for the delta bits.
void SimUart::SetMsrBit(uint8_t bit, bool on) {
  uint8_t old = msr_;
  msr_ = on ? (msr_ | bit) : (msr_ & ~bit);
  if (old != msr_) msrDelta_ |= (bit >> 4);
  Update();
}

// Raises the interrupt line while an enabled cause is pending and OUT2 is on,
// never with the divisor latch selected (the data register is the divisor's then).
void SimUart::Update() {
  if (!(mcr_ & uart::kMcrOut2) || Dlab()) return;
  if (((ier_ & 0x01) && !rx_.empty()) || ((ier_ & 0x08) && msrDelta_)) RaiseInterrupt();
}

}  // namespace qln
