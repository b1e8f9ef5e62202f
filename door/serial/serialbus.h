// serialbus.h - SerialBus: the machine under the serial driver.
//
// Stands in for the PC's I/O port space, the two 8259 interrupt controllers,
// the interrupt vector table and the BIOS data area's COM base addresses.
// Devices are attached at a base address and wired to an IRQ; a device's
// interrupt runs the handler installed on its vector while the interrupt lock
// is held. Foreground code takes the same lock where the driver would disable
// interrupts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "door/serial/uart.h"

namespace qln {

class Clock;

class SerialBus {
 public:
  using Handler = std::function<void()>;

  explicit SerialBus(Clock& clock) : clock_(clock) {}
  SerialBus(const SerialBus&) = delete;
  SerialBus& operator=(const SerialBus&) = delete;

  // Connects a device's eight registers at base and its interrupt to irq
  // (replacing whatever was at base); nullptr removes it.
  void Attach(uint16_t base, int irq, UartDevice* device);
  UartDevice* DeviceAt(uint16_t base) const;

  // Port I/O. 0x20/0x21 and 0xA0/0xA1 are the interrupt controllers; other
  // addresses reach the device whose eight registers cover them (reads of
  // nothing give 0xFF).
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);

  // Installs a handler on an interrupt vector; returns the previous one.
  Handler SetVector(int vector, Handler handler);
  // An interrupt request on irq: runs its vector's handler when unmasked.
  void RaiseIrq(int irq);

  // The "interrupts disabled" lock.
  std::recursive_mutex& InterruptLock() { return lock_; }

  // Waits for the device at base to change (see UartDevice::WaitChange).
  void WaitChange(uint16_t base, int ms);
  void TransmitIdle(uint16_t base);
  // Hands bytes to the transmitter of the device at base (see
  // UartDevice::TransmitMany); 0 when it takes them one at a time.
  size_t TransmitMany(uint16_t base, const char* bytes, size_t n);

  Clock& clock() { return clock_; }

  // BIOS data area 0040:0000: the four COM base addresses.
  std::array<uint16_t, 4> biosBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  // Interrupt controller state (bit set = IRQ masked), as after boot.
  uint8_t masterMask = 0xB8, slaveMask = 0xFF;
  int masterEoi = 0, slaveEoi = 0;  // end-of-interrupt commands seen

 private:
  struct Slot {
    uint16_t base = 0;
    int irq = 0;
    UartDevice* device = nullptr;
  };
  const Slot* SlotFor(uint16_t port) const;

  Clock& clock_;
  std::vector<Slot> slots_;
  std::array<Handler, 256> vectors_{};
  std::recursive_mutex lock_;
  std::array<bool, 16> inService_{}, pending_{};
};

// The vector number of an IRQ: IRQ + 8 for 0-7, IRQ + 0x68 for 8-15.
int IrqVector(int irq);

}  // namespace qln
