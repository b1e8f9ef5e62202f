// serialport.h - SerialDriver: the interrupt-driven serial port driver.
//
// Four port control blocks (SerialPort) and a current-port selector; a ring
// buffer filled by the receive interrupt with RTS/CTS or XON/XOFF flow
// control; polled transmission with a 90-tick time-out that remembers where
// it stopped. Every operation acts on the current port and leaves the error
// code (0 after success). The driver reaches its UART through SerialBus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/serial/uart.h"

namespace qln {

class SerialBus;

namespace serr {
constexpr int kIllegal = 5;   // illegal argument or unsupported UART feature
constexpr int kNoMemory = 7;  // no memory for the buffer
constexpr int kTimeout = 24;  // transmit time-out
constexpr int kNotOpen = 52;  // port not open, or IRQ already in use
constexpr int kEmpty = 62;    // read from an empty buffer
}  // namespace serr

// How the receiver stops and resumes the sender: not at all, RTS/CTS, XON/XOFF.
enum class FlowControl { None, Hardware, Software };

struct SerialPort {
  bool Open = false;
  bool Overflow = false;        // a byte was dropped because the buffer was full
  std::vector<uint8_t> Buffer;  // stands for BufferSegment
  int16_t IrqLine = 0;
  int16_t InterruptVector = 0;
  int16_t WriteIndex = 0, ReadIndex = 0, Count = 0;
  int16_t BufferSize = 0;
  FlowControl FlowMode = FlowControl::None;
  bool ReceiverStopped = false;  // the sender was told to stop (RTS dropped or XOFF sent)
  bool TransmitPaused = false;   // the caller sent XOFF
  int16_t StopLevel = 0;
  int16_t ResumeLevel = 0;
  uint16_t Base = 0;  // data / divisor low; the other six follow
  uint16_t IerPort = 0, IirPort = 0, LcrPort = 0, McrPort = 0, LsrPort = 0, MsrPort = 0;
  // Saved at open, written back at close.
  std::function<void()> SavedVector;
  bool SavedMasked = false;  // the IRQ was masked at the interrupt controller
  uint8_t SavedIer = 0, SavedLcr = 0, SavedMcr = 0;
};

class SerialDriver {
 public:
  static constexpr uint32_t kTransmitTimeoutTicks = 90;
  static constexpr int kXon = 0x11, kXoff = 0x13;
  static constexpr int kMaxReceiveStep = 4096;  // reads of the data register per receive interrupt

  explicit SerialDriver(SerialBus& bus) : bus_(bus) {}
  ~SerialDriver() { PortCloseAll(); }
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  void PortOpen(uint16_t base, int irq);
  void PortSetLine(int32_t speed, char parity, int dataBits, int stopBits);
  void PortSetBuffer(int size, int resumeLevel, int stopLevel);
  void PortSetFlowControl(std::string_view text);
  void PortSetFifo(int triggerLevel);
  void PortSetDtr(bool on);
  void PortKeepLinesOnClose(bool dtr, bool rts);
  bool PortCarrier();
  int PortWaiting();
  std::string PortRead(int n);
  void PortWrite(std::string_view s);
  void PortFlush();
  void PortClose();
  void PortCloseAll();
  std::array<uint16_t, 4> BiosPortBases() const;
  std::optional<UartChip> UartType(uint16_t base);  // none: bits no chip of the family shows
  void PortSelect(int n);

  int Error() const { return error_; }
  int Current() const { return current_; }
  SerialPort& Block(int n) { return ports_[n - 1]; }
  SerialPort& Port() { return ports_[current_ - 1]; }
  int WritePosition() const { return writePosition_; }
  // Called (interrupt lock held) after a receive interrupt stored bytes.
  std::function<void()> onReceive;

 private:
  bool RequireOpen();
  void Interrupt(int block);
  void ReceiveStep(SerialPort& p);
  void ResumeSender(SerialPort& p);
  void EmptyBuffer(SerialPort& p);
  bool IrqInUse(int irq) const;
  bool WaitFor(SerialPort& p, const std::function<bool()>& ready);

  SerialBus& bus_;
  std::array<SerialPort, 4> ports_{};
  int current_ = 1;
  int error_ = 0;
  int writePosition_ = 1;  // from 1, into the string being sent
};

}  // namespace qln
