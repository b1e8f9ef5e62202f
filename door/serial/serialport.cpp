// serialport.cpp - SerialDriver: open, configure, receive, transmit, close.
#include "door/serial/serialport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <new>

#include "door/serial/serialbus.h"
#include "door/serial/uart.h"
#include "platform/clock.h"

namespace qln {

namespace {
using Cli = std::lock_guard<std::recursive_mutex>;
}

// Sets error 52 unless the current port is open.
bool SerialDriver::RequireOpen() {
  if (Port().Open) return true;
  error_ = serr::kNotOpen;
  return false;
}

// True when another open block uses the IRQ.
bool SerialDriver::IrqInUse(int irq) const {
  for (const SerialPort& p : ports_)
    if (p.Open && p.IrqLine == irq) return true;
  return false;
}

// Empties the ring buffer (interrupts disabled by the caller).
void SerialDriver::EmptyBuffer(SerialPort& p) { p.WriteIndex = p.ReadIndex = p.Count = 0; }

// Opens the current port at base on irq.
void SerialDriver::PortOpen(uint16_t base, int irq) {
  error_ = 0;
  SerialPort& p = Port();
  if (p.Open || IrqInUse(irq)) {
    error_ = serr::kNotOpen;
    return;
  }
  if (!((irq >= 1 && irq <= 7) || (irq >= 10 && irq <= 15)) || base == 0) {
    error_ = serr::kIllegal;
    return;
  }
  p = SerialPort{};
  p.Base = base;
  p.IerPort = base + 1, p.IirPort = base + 2, p.LcrPort = base + 3;
  p.McrPort = base + 4, p.LsrPort = base + 5, p.MsrPort = base + 6;
  try {
    p.Buffer.assign(512, 0);
  } catch (const std::bad_alloc&) {
    error_ = serr::kNoMemory;
    return;
  }
  p.BufferSize = 512;
  p.StopLevel = 448;
  p.ResumeLevel = 32;
  p.FlowMode = FlowControl::None;
  p.IrqLine = static_cast<int16_t>(irq);
  p.InterruptVector = static_cast<int16_t>(IrqVector(irq));
  p.SavedIer = bus_.In(p.IerPort);
  p.SavedLcr = bus_.In(p.LcrPort);
  p.SavedMcr = bus_.In(p.McrPort);
  int block = current_;
  {
    Cli cli(bus_.InterruptLock());
    p.Open = true;
    EmptyBuffer(p);
    p.SavedVector = bus_.SetVector(p.InterruptVector, [this, block] { Interrupt(block); });
    bus_.Out(p.McrPort, uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2);
    bus_.In(p.LsrPort);
    bus_.In(base);
    if (irq < 8) {
      p.SavedMasked = ((bus_.In(0x21) >> irq) & 1) != 0;
      bus_.Out(0x21, bus_.In(0x21) & ~(1 << irq));
    } else {
      p.SavedMasked = ((bus_.In(0xA1) >> (irq - 8)) & 1) != 0;
      bus_.Out(0xA1, bus_.In(0xA1) & ~(1 << (irq - 8)));
    }
    bus_.Out(p.IerPort, 0x01);
    ResumeSender(p);
  }
}

// The receive interrupt of one block: serve every pending cause.
void SerialDriver::Interrupt(int block) {
  SerialPort& p = ports_[block - 1];
  if (p.Open) {
    // A UART reports one cause at a time; bounded so a stuck chip cannot hang us.
    for (int guard = 0; guard < 16; ++guard) {
      uint8_t iir = bus_.In(p.IirPort);
      if (iir & 1) break;
      switch (iir & 0x07) {
        case 4:
          ReceiveStep(p);
          break;
        case 6:
          bus_.In(p.LsrPort);
          break;
        case 0:
          bus_.In(p.MsrPort);
          break;
        default:
          break;  // 2: reading the identification acknowledged it
      }
    }
  }
  if (p.IrqLine >= 8) bus_.Out(0xA0, 0x20);
  bus_.Out(0x20, 0x20);
}

// Moves every byte the UART holds into the ring buffer, applying flow control.
// Nothing is read while the divisor latch is selected (the data register is
// the divisor's then; the bytes wait for the latch to close), and the loop is
// bounded, so a chip whose data-ready bit stays up (an empty I/O address
// reads 0xFF) cannot hold the handler for ever; a FIFO holds far fewer.
void SerialDriver::ReceiveStep(SerialPort& p) {
  if (bus_.In(p.LcrPort) & 0x80) return;
  bool stored = false;
  for (int reads = 0; reads < kMaxReceiveStep && (bus_.In(p.LsrPort) & uart::kLsrDataReady); ++reads) {
    uint8_t b = bus_.In(p.Base);
    if (p.FlowMode == FlowControl::Software) {
      if (b == kXoff) {
        p.TransmitPaused = true;
        continue;
      }
      if (b == kXon && p.TransmitPaused) {
        p.TransmitPaused = false;
        continue;
      }
      p.TransmitPaused = false;
    }
    // A byte that finds the buffer full is dropped; storing it would
    // overwrite the oldest unread byte and put the indices out of step.
    if (p.Count >= p.BufferSize) {
      p.Overflow = true;
    } else {
      p.Buffer[p.WriteIndex] = b;
      p.WriteIndex = static_cast<int16_t>((p.WriteIndex + 1) % p.BufferSize);
      ++p.Count;
      stored = true;
    }
    if (p.FlowMode != FlowControl::None && p.Count > p.StopLevel) {
      p.ReceiverStopped = true;
      if (p.FlowMode == FlowControl::Software)
        bus_.Out(p.Base, kXoff);
      else
        bus_.Out(p.McrPort, bus_.In(p.McrPort) & ~uart::kMcrRts);
    }
  }
  if (stored && onReceive) onReceive();
}

// Lets a stopped sender go on once the buffer has drained to ResumeLevel.
void SerialDriver::ResumeSender(SerialPort& p) {
  Cli cli(bus_.InterruptLock());
  if (p.FlowMode == FlowControl::None || !p.ReceiverStopped || p.Count > p.ResumeLevel) return;
  if (p.FlowMode == FlowControl::Software)
    bus_.Out(p.Base, kXon);
  else
    bus_.Out(p.McrPort, bus_.In(p.McrPort) | uart::kMcrRts);
  p.ReceiverStopped = false;
}

// Programs the divisor and the line format.
void SerialDriver::PortSetLine(int32_t speed, char parity, int dataBits, int stopBits) {
  error_ = 0;
  if (!RequireOpen()) return;
  SerialPort& p = Port();
  // A speed the divisor cannot express (0 would divide by zero) is refused.
  if (speed <= 0 || speed > 115200 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2)) {
    error_ = serr::kIllegal;
    return;
  }
  uint8_t lcr = dataBits == 8 ? 0x03 : 0x02;
  switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'E':
      lcr |= 0x18;
      break;
    case 'O':
      lcr |= 0x08;
      break;
    case 'N':
      break;
    default:
      error_ = serr::kIllegal;
      return;
  }
  if (stopBits == 2) lcr |= 0x04;
  uint16_t divisor = static_cast<uint16_t>(115200 / speed);
  Cli cli(bus_.InterruptLock());
  bus_.Out(p.LcrPort, 0x80);
  bus_.Out(p.Base, divisor & 0xFF);
  bus_.Out(p.IerPort, divisor >> 8);
  bus_.Out(p.LcrPort, lcr);
}

// Replaces the receive buffer and its flow-control levels; the buffer is emptied.
void SerialDriver::PortSetBuffer(int size, int resumeLevel, int stopLevel) {
  error_ = 0;
  if (!RequireOpen()) return;
  if (size < 128 || size > 32767 || resumeLevel < 1 || resumeLevel > size - 1 || stopLevel < 1 ||
      stopLevel > size - 1) {
    error_ = serr::kIllegal;
    return;
  }
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(size, 0);
  } catch (const std::bad_alloc&) {
    error_ = serr::kNoMemory;
    return;
  }
  SerialPort& p = Port();
  Cli cli(bus_.InterruptLock());
  p.Buffer.swap(buffer);
  p.BufferSize = static_cast<int16_t>(size);
  p.ResumeLevel = static_cast<int16_t>(resumeLevel);
  p.StopLevel = static_cast<int16_t>(stopLevel);
  EmptyBuffer(p);
  ResumeSender(p);
}

// "N" none, "C"/"R" hardware, "X" software.
void SerialDriver::PortSetFlowControl(std::string_view text) {
  error_ = 0;
  if (!RequireOpen()) return;
  char c = text.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  FlowControl mode;
  if (c == 'N') {
    mode = FlowControl::None;
  } else if (c == 'C' || c == 'R') {
    mode = FlowControl::Hardware;
  } else if (c == 'X') {
    mode = FlowControl::Software;
  } else {
    error_ = serr::kIllegal;
    return;
  }
  Cli cli(bus_.InterruptLock());
  Port().FlowMode = mode;
  if (mode != FlowControl::Software) Port().TransmitPaused = false;
}

// Turns the FIFOs on with a receive trigger level, on a 16550A only.
void SerialDriver::PortSetFifo(int triggerLevel) {
  error_ = 0;
  if (!RequireOpen()) return;
  uint16_t base = Port().Base;
  if (UartType(base) != UartChip::U16550A) {
    error_ = serr::kIllegal;
    return;
  }
  bus_.Out(base + 2, static_cast<uint8_t>(((triggerLevel * 16) & 0xC0) | 1));
  error_ = 0;
}

// Sets or clears DTR.
void SerialDriver::PortSetDtr(bool on) {
  error_ = 0;
  if (!RequireOpen()) return;
  SerialPort& p = Port();
  Cli cli(bus_.InterruptLock());
  uint8_t mcr = bus_.In(p.McrPort);
  bus_.Out(p.McrPort, on ? (mcr | uart::kMcrDtr) : (mcr & ~uart::kMcrDtr));
}

// Chooses the DTR and RTS states that PortClose leaves behind.
void SerialDriver::PortKeepLinesOnClose(bool dtr, bool rts) {
  error_ = 0;
  if (!RequireOpen()) return;
  SerialPort& p = Port();
  p.SavedMcr = static_cast<uint8_t>((p.SavedMcr & ~0x03) | (dtr ? uart::kMcrDtr : 0) | (rts ? uart::kMcrRts : 0));
}

// Carrier detect from the modem status.
bool SerialDriver::PortCarrier() {
  error_ = 0;
  if (!RequireOpen()) return false;
  return bus_.In(Port().MsrPort) & uart::kMsrDcd;
}

// Bytes waiting in the ring buffer.
int SerialDriver::PortWaiting() {
  error_ = 0;
  if (!RequireOpen()) return 0;
  Cli cli(bus_.InterruptLock());
  return Port().Count;
}

// Up to n waiting bytes; error 62 and nothing when none wait.
std::string SerialDriver::PortRead(int n) {
  error_ = 0;
  std::string out;
  if (!RequireOpen()) return out;
  SerialPort& p = Port();
  {
    Cli cli(bus_.InterruptLock());
    if (p.Count == 0) {
      error_ = serr::kEmpty;
      return out;
    }
    int take = n < p.Count ? (n < 0 ? 0 : n) : p.Count;
    int first = std::min(take, p.BufferSize - p.ReadIndex);
    out.append(reinterpret_cast<const char*>(&p.Buffer[p.ReadIndex]), first);
    out.append(reinterpret_cast<const char*>(&p.Buffer[0]), take - first);
    p.ReadIndex = static_cast<int16_t>((p.ReadIndex + take) % p.BufferSize);
    p.Count = static_cast<int16_t>(p.Count - take);
  }
  ResumeSender(p);
  return out;
}

// Waits until ready() or the transmit time-out; false on time-out.
bool SerialDriver::WaitFor(SerialPort& p, const std::function<bool()>& ready) {
  Clock& clock = bus_.clock();
  uint32_t start = clock.Ticks();
  while (!ready()) {
    int64_t elapsed = std::llabs(static_cast<int64_t>(clock.Ticks()) - static_cast<int64_t>(start));
    if (elapsed >= kTransmitTimeoutTicks) return false;
    bus_.WaitChange(p.Base, 10);
  }
  return true;
}

// Transmits s from the remembered position; a time-out keeps the position.
void SerialDriver::PortWrite(std::string_view s) {
  error_ = 0;
  if (!RequireOpen()) return;
  SerialPort& p = Port();
  if (writePosition_ > static_cast<int>(s.size())) writePosition_ = 1;
  auto thre = [&] { return (bus_.In(p.LsrPort) & uart::kLsrThre) != 0; };
  auto cts = [&] { return (bus_.In(p.MsrPort) & uart::kMsrCts) != 0; };
  auto notPaused = [&] {
    Cli cli(bus_.InterruptLock());
    return !p.TransmitPaused;
  };
  while (writePosition_ <= static_cast<int>(s.size())) {
    bool ok = WaitFor(p, thre);
    if (ok) ok = p.FlowMode == FlowControl::Hardware ? WaitFor(p, cts) : WaitFor(p, notPaused);
    if (!ok) {
      error_ = serr::kTimeout;
      bus_.TransmitIdle(p.Base);
      return;
    }
    // A device that takes a run of bytes gets what is left of s in one piece
    // (as far as its holding register has room); others get one byte.
    size_t at = static_cast<size_t>(writePosition_ - 1);
    size_t took = bus_.TransmitMany(p.Base, s.data() + at, s.size() - at);
    if (took == 0) {
      bus_.Out(p.Base, static_cast<uint8_t>(s[at]));
      took = 1;
    }
    writePosition_ += static_cast<int>(took);
  }
  writePosition_ = 1;
  bus_.TransmitIdle(p.Base);
}

// Discards everything received.
void SerialDriver::PortFlush() {
  error_ = 0;
  if (!RequireOpen()) return;
  SerialPort& p = Port();
  {
    Cli cli(bus_.InterruptLock());
    EmptyBuffer(p);
    p.Overflow = false;
  }
  ResumeSender(p);
}

// Closes the current port, putting back what the open changed.
void SerialDriver::PortClose() {
  error_ = 0;
  if (!RequireOpen()) return;
  SerialPort& p = Port();
  Cli cli(bus_.InterruptLock());
  p.Open = false;
  int irq = p.IrqLine;
  p.IrqLine = 0;
  if (irq < 8) {
    uint8_t m = bus_.In(0x21);
    bus_.Out(0x21, p.SavedMasked ? (m | (1 << irq)) : (m & ~(1 << irq)));
  } else {
    uint8_t m = bus_.In(0xA1);
    bus_.Out(0xA1, p.SavedMasked ? (m | (1 << (irq - 8))) : (m & ~(1 << (irq - 8))));
  }
  bus_.Out(p.IerPort, p.SavedIer);
  bus_.Out(p.LcrPort, p.SavedLcr & 0x7F);
  bus_.Out(p.McrPort, p.SavedMcr);
  bus_.SetVector(p.InterruptVector, std::move(p.SavedVector));
  p.SavedVector = nullptr;
  std::vector<uint8_t>().swap(p.Buffer);
  p.BufferSize = 0;
  EmptyBuffer(p);
}

// Closes every open port (also at program end).
void SerialDriver::PortCloseAll() {
  int keep = current_;
  for (int n = 1; n <= 4; ++n) {
    current_ = n;
    if (Port().Open) PortClose();
  }
  current_ = keep;
  error_ = 0;
}

// The BIOS's COM base addresses.
std::array<uint16_t, 4> SerialDriver::BiosPortBases() const { return bus_.biosBases; }

// The chip by its scratch register and FIFO bits; none for bits no chip of the family shows.
std::optional<UartChip> SerialDriver::UartType(uint16_t base) {
  uint8_t saved = bus_.In(base + 7);
  bus_.Out(base + 7, 0x2A);
  std::optional<UartChip> type;
  if (bus_.In(base + 7) != 0x2A) {
    type = UartChip::U8250;
  } else if (!(bus_.In(base + 2) & 0x30)) {
    bus_.Out(base + 2, 1);
    int top = bus_.In(base + 2) >> 6;
    bus_.Out(base + 2, 0);
    if (top == 0) type = UartChip::U16450;
    if (top == 2) type = UartChip::U16550;
    if (top == 3) type = UartChip::U16550A;
  }
  bus_.Out(base + 7, saved);
  return type;
}

// Makes block n current.
void SerialDriver::PortSelect(int n) {
  error_ = 0;
  if (n < 1 || n > 4) {
    error_ = serr::kIllegal;
    return;
  }
  current_ = n;
}

}  // namespace qln
