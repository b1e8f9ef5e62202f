// serialbus.cpp - SerialBus: port routing, interrupt controllers, vectors.
#include "door/serial/serialbus.h"

#include <algorithm>

#include "platform/clock.h"

namespace qln {

// IRQ + 8 for 0-7, IRQ + 0x68 for 8-15.
int IrqVector(int irq) { return irq < 8 ? irq + 8 : irq + 0x68; }

// Wires a device in at base; its interrupt line raises irq.
void SerialBus::Attach(uint16_t base, int irq, UartDevice* device) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (const Slot& s : slots_)
    if (s.base == base && s.irq == irq && s.device == device) return;  // already wired
  slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                              [&](const Slot& s) { return s.base == base || (device && s.device == device); }),
               slots_.end());
  if (!device) return;
  device->interruptLine = [this, irq] { RaiseIrq(irq); };
  slots_.push_back({base, irq, device});
}

// The device answering at base, or nullptr.
UartDevice* SerialBus::DeviceAt(uint16_t base) const {
  const Slot* s = SlotFor(base);
  return s && s->base == base ? s->device : nullptr;
}

// The slot whose eight registers cover port.
const SerialBus::Slot* SerialBus::SlotFor(uint16_t port) const {
  for (const Slot& s : slots_)
    if (port >= s.base && port < s.base + 8) return &s;
  return nullptr;
}

// Reads an I/O port.
uint8_t SerialBus::In(uint16_t port) {
  if (port == 0x21) return masterMask;
  if (port == 0xA1) return slaveMask;
  if (port == 0x20 || port == 0xA0) return 0;
  const Slot* s = SlotFor(port);
  return s ? s->device->In(port - s->base) : 0xFF;
}

// Writes an I/O port.
void SerialBus::Out(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    masterMask = value;
    return;
  }
  if (port == 0xA1) {
    slaveMask = value;
    return;
  }
  if (port == 0x20) {
    if (value == 0x20) ++masterEoi;
    return;
  }
  if (port == 0xA0) {
    if (value == 0x20) ++slaveEoi;
    return;
  }
  if (const Slot* s = SlotFor(port)) s->device->Out(port - s->base, value);
}

// Replaces a vector's handler, returning the old one.
SerialBus::Handler SerialBus::SetVector(int vector, Handler handler) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  Handler old = std::move(vectors_[vector & 0xFF]);
  vectors_[vector & 0xFF] = std::move(handler);
  return old;
}

// Delivers an interrupt request when the controller lets it through.
void SerialBus::RaiseIrq(int irq) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  bool masked = irq < 8 ? (masterMask >> irq) & 1 : ((slaveMask >> (irq - 8)) & 1);
  if (irq < 0 || irq > 15 || masked) return;
  // The controller holds a request that comes in while its IRQ is in service
  // and delivers it after the handler returns.
  if (inService_[irq]) {
    pending_[irq] = true;
    return;
  }
  do {
    pending_[irq] = false;
    Handler h = vectors_[IrqVector(irq)];
    if (!h) return;
    inService_[irq] = true;
    h();
    inService_[irq] = false;
  } while (pending_[irq]);
}

// Waits on the device at base; a plain sleep when nothing is there.
void SerialBus::WaitChange(uint16_t base, int ms) {
  if (const Slot* s = SlotFor(base))
    s->device->WaitChange(ms);
  else
    clock_.SleepMs(ms);
}

// Tells the device at base that a transmit burst ended.
void SerialBus::TransmitIdle(uint16_t base) {
  if (const Slot* s = SlotFor(base)) s->device->TransmitIdle();
}

// Offers the device at base several bytes for its transmitter at once.
size_t SerialBus::TransmitMany(uint16_t base, const char* bytes, size_t n) {
  const Slot* s = SlotFor(base);
  return s && s->base == base ? s->device->TransmitMany(bytes, n) : 0;
}

}  // namespace qln
