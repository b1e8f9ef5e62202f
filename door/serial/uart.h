// uart.h - UartDevice: one 8250-family UART as the driver sees it, eight
// registers at consecutive I/O addresses and an interrupt line.
//
// SimUart (tests) and HostUart (a Linux descriptor) implement it; SerialBus
// routes the driver's port reads and writes to the device at each address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qln {

// Register offsets from the base address.
namespace uart {
constexpr int kData = 0;  // receive buffer / transmit holding; divisor low with DLAB
constexpr int kIer = 1;   // interrupt enable; divisor high with DLAB
constexpr int kIir = 2;   // interrupt identification (read) / FIFO control (write)
constexpr int kLcr = 3;   // line control (bit 7: divisor latch access)
constexpr int kMcr = 4;   // modem control: 0 DTR, 1 RTS, 3 OUT2 (gates the IRQ)
constexpr int kLsr = 5;   // line status: 0 data ready, 5 holding register empty, 6 idle
constexpr int kMsr = 6;   // modem status: 4 CTS, 5 DSR, 7 carrier detect
constexpr int kScratch = 7;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
constexpr uint8_t kLsrDataReady = 0x01, kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrDcd = 0x80;
}  // namespace uart

// The 8250 family: no scratch register, no FIFO, a FIFO that cannot be used,
// working FIFOs.
enum class UartChip { U8250, U16450, U16550, U16550A };

class UartDevice {
 public:
  virtual ~UartDevice() = default;
  virtual uint8_t In(int reg) = 0;
  virtual void Out(int reg, uint8_t value) = 0;
  // Blocks until a register may have changed (a byte came in, the transmitter
  // drained, a modem line moved) or ms milliseconds passed.
  virtual void WaitChange(int ms) = 0;
  // The driver has finished a burst of transmit writes: a device that
  // collects them hands them on now.
  virtual void TransmitIdle() {}
  // Takes up to n bytes into the transmitter at once, as n writes of the data
  // register each finding the holding register empty would; returns how many
  // it took. 0: the device takes bytes one at a time only.
  virtual size_t TransmitMany(const char* bytes, size_t n) {
    (void)bytes, (void)n;
    return 0;
  }

  // The interrupt line: the device calls it when an enabled cause is pending
  // and OUT2 is set. SerialBus connects it to the interrupt controller.
  std::function<void()> interruptLine;

 protected:
  void RaiseInterrupt() {
    if (interruptLine) interruptLine();
  }
};

}  // namespace qln
