// driver_test.cpp - the serial driver on simulated UARTs.
#include <gtest/gtest.h>

#include <memory>

#include "door/serial/serialbus.h"
#include "door/serial/serialport.h"
#include "door/serial/simuart.h"
#include "serial/support/testclock.h"

namespace qln {
namespace {

// Members are built in declaration order, so the clock exists before the bus, and the bus before
// the driver that holds it. The constructor only attaches the UART at 0x3F8, IRQ 4; the port stays
// closed until a test opens it.
struct Rig {
  test::StepClock clock;
  SerialBus bus{clock};
  SimUart uart;
  SerialDriver drv{bus};
  explicit Rig(UartChip chip = UartChip::U16550A) : uart(chip, clock) { bus.Attach(0x3F8, 4, &uart); }
  // The door's setup: 3072 / 400 / 2800, hardware flow control.
  void OpenAsDoor(std::string_view flow = "CTS") {
    drv.PortOpen(0x3F8, 4);
    drv.PortSetLine(38400, 'N', 8, 1);
    drv.PortSetBuffer(3072, 400, 2800);
    drv.PortSetFlowControl(flow);
  }
};

// Starting at from continues an earlier pattern, so Pattern(2800) followed by Pattern(1, 2800)
// equals Pattern(2801). The bytes include 0x11 and 0x13, which software flow control would take as
// XON and XOFF.
std::string Pattern(int n, int from = 0) {
  std::string s;
  for (int i = from; i < from + n; ++i) s.push_back(static_cast<char>(i % 251));
  return s;
}

TEST(SerialDriver, HardwareFlowDropsRtsAboveStopLevelAndRaisesAtResumeLevel) {
  Rig r;
  r.OpenAsDoor();
  r.uart.Inject(Pattern(2800));
  EXPECT_TRUE(r.uart.Rts());
  // The stop level must be exceeded, not just reached: 2800 waiting bytes leave RTS up, the 2801st
  // drops it.
  r.uart.Inject(Pattern(1, 2800));
  EXPECT_FALSE(r.uart.Rts());
  EXPECT_EQ(r.drv.PortWaiting(), 2801);
  // Reading in pieces that wrap around the ring keeps the byte order.
  std::string got = r.drv.PortRead(2400);
  // 2801 - 2400 leaves 401, one above the resume level, so RTS stays down until the next single
  // byte is read.
  EXPECT_EQ(r.drv.PortWaiting(), 401);
  EXPECT_FALSE(r.uart.Rts());
  got += r.drv.PortRead(1);
  EXPECT_TRUE(r.uart.Rts());
  EXPECT_FALSE(r.drv.Port().ReceiverStopped);
  // With 400 bytes left, these 2000 run from stream offset 2801 to 4800 and so pass the ring's end
  // at 3072. The last read asks for more than is there and gets the remaining 2400.
  r.uart.Inject(Pattern(2000, 2801));
  got += r.drv.PortRead(5000);
  EXPECT_EQ(got, Pattern(4801));
  EXPECT_EQ(r.drv.PortWaiting(), 0);
}

TEST(SerialDriver, SoftwareFlowSendsXoffAndXon) {
  Rig r;
  r.OpenAsDoor("XON");
  r.uart.Inject(std::string(2800, 'a'));
  EXPECT_EQ(r.uart.TakeSent(), "");
  r.uart.Inject("a");
  EXPECT_EQ(r.uart.TakeSent(), "\x13");
  // 2801 - 2401 is exactly 400, which is enough for the XON. TakeSent also empties what it
  // returns, so the earlier XOFF does not show up again.
  r.drv.PortRead(2401);
  EXPECT_EQ(r.uart.TakeSent(), "\x11");
}

TEST(SerialDriver, FullBufferDropsNewBytesAndKeepsTheOldInOrder) {
  Rig r;
  r.drv.PortOpen(0x3F8, 4);
  r.drv.PortSetBuffer(128, 32, 100);
  // Two bytes more than the buffer holds: the last two are lost, and the first 128 stay readable.
  r.uart.Inject(Pattern(130));
  EXPECT_EQ(r.drv.PortWaiting(), 128);
  EXPECT_TRUE(r.drv.Port().Overflow);
  EXPECT_EQ(r.drv.PortRead(200), Pattern(128));
  r.drv.PortFlush();
  EXPECT_FALSE(r.drv.Port().Overflow);
}

// XOFF stops PortWrite until XON, any other byte, or 90 ticks.
TEST(SerialDriver, XoffPausesPortWrite) {
  struct Case {
    const char* name;
    std::string release;  // injected after a few waits; empty: nothing comes
    int error;
    std::string sent;
    // The other byte both releases the writer and stays as data, while XON is consumed.
    int kept;  // bytes left in the buffer
  } cases[] = {
      {"xon", "\x11", 0, "AB", 0},
      {"other byte", "x", 0, "AB", 1},
      {"nothing", "", serr::kTimeout, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.OpenAsDoor("X");
    r.uart.Inject("\x13");
    EXPECT_EQ(r.drv.PortWaiting(), 0);  // XOFF is not kept
    int64_t start = r.clock.MonotonicMs();
    // The test has one thread, so the release has to come from inside PortWrite's own waiting,
    // here on the third wait.
    r.uart.onWait = [&] {
      if (r.uart.waits == 3 && !c.release.empty()) r.uart.Inject(c.release);
    };
    r.drv.PortWrite("AB");
    EXPECT_EQ(r.drv.Error(), c.error);
    EXPECT_EQ(r.uart.TakeSent(), c.sent);
    EXPECT_EQ(r.drv.PortWaiting(), c.kept);
    if (c.error) {
      // Milliseconds become timer ticks of 1193182 / 65536, about 18.2 a second. 90 ticks are
      // about 4943 ms, which the truncating divisions turn into 89, hence the lower bound.
      uint32_t ticks = static_cast<uint32_t>((r.clock.MonotonicMs() - start) * 1193182 / 65536 / 1000);
      EXPECT_GE(ticks, 89u);
      EXPECT_LE(ticks, 92u);
    }
  }
}

TEST(SerialDriver, TimedOutWriteResumesAtTheByteNotSent) {
  Rig r;
  r.OpenAsDoor("X");
  // The XOFF arrives while B is being sent, so B still goes out and the write stalls before C.
  r.uart.onTransmit = [&](uint8_t b) {
    if (b == 'B') r.uart.Inject("\x13");
  };
  r.drv.PortWrite("ABCD");
  EXPECT_EQ(r.drv.Error(), serr::kTimeout);
  EXPECT_EQ(r.uart.TakeSent(), "AB");
  // The position counts from 1: A and B are gone, and 3 is C. The next call with the same string
  // goes on from there.
  EXPECT_EQ(r.drv.WritePosition(), 3);
  r.uart.onTransmit = nullptr;
  r.uart.Inject("\x11");
  r.drv.PortWrite("ABCD");
  EXPECT_EQ(r.drv.Error(), 0);
  EXPECT_EQ(r.uart.TakeSent(), "CD");
  // A shorter string than the remembered position starts from its first byte.
  r.uart.onTransmit = [&](uint8_t b) {
    if (b == 'B') r.uart.Inject("\x13");
  };
  r.drv.PortWrite("ABCD");
  r.uart.onTransmit = nullptr;
  r.uart.Inject("\x11");
  // The remembered position is 3 again, past the end of a two-byte string. The AB in the result
  // comes from the timed-out write before it.
  r.drv.PortWrite("xy");
  EXPECT_EQ(r.uart.TakeSent(), "ABxy");
}

TEST(SerialDriver, HardwareFlowWaitsForCts) {
  Rig r;
  r.OpenAsDoor();
  r.uart.SetCts(false);
  r.uart.onWait = [&] {
    if (r.uart.waits == 5) r.uart.SetCts(true);
  };
  r.drv.PortWrite("hi");
  EXPECT_EQ(r.drv.Error(), 0);
  EXPECT_EQ(r.uart.TakeSent(), "hi");
  // Fewer waits would mean the bytes went out while CTS was still down.
  EXPECT_GE(r.uart.waits, 5);
}

TEST(SerialDriver, UartTypeAndFifo) {
  struct Case {
    UartChip chip;
    int fifoError;
    // 0xC1 is the FIFO enable bit plus the 14-byte receive trigger level. On the refused chips the
    // register stays 0.
    uint8_t fcr;
  } cases[] = {
      {UartChip::U8250, serr::kIllegal, 0},
      {UartChip::U16450, serr::kIllegal, 0},
      {UartChip::U16550, serr::kIllegal, 0},
      {UartChip::U16550A, 0, 0xC1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.chip));
    Rig r(c.chip);
    EXPECT_EQ(r.drv.UartType(0x3F8), c.chip);
    r.drv.PortOpen(0x3F8, 4);
    r.drv.PortSetFifo(14);
    EXPECT_EQ(r.drv.Error(), c.fifoError);
    EXPECT_EQ(r.uart.Fcr(), c.fcr);
  }
}

TEST(SerialDriver, ReadOfEmptyBufferAndClosedPort) {
  Rig r;
  EXPECT_EQ(r.drv.PortRead(1), "");
  EXPECT_EQ(r.drv.Error(), serr::kNotOpen);
  EXPECT_EQ(r.drv.PortWaiting(), 0);
  EXPECT_EQ(r.drv.Error(), serr::kNotOpen);
  EXPECT_FALSE(r.drv.PortCarrier());
  EXPECT_EQ(r.drv.Error(), serr::kNotOpen);
  r.drv.PortWrite("x");
  EXPECT_EQ(r.drv.Error(), serr::kNotOpen);
  EXPECT_EQ(r.uart.TakeSent(), "");
  r.drv.PortClose();
  EXPECT_EQ(r.drv.Error(), serr::kNotOpen);

  r.drv.PortOpen(0x3F8, 4);
  EXPECT_EQ(r.drv.PortRead(1), "");
  // An open port with nothing to read reports kEmpty, distinct from kNotOpen, and the next
  // successful read clears the error.
  EXPECT_EQ(r.drv.Error(), serr::kEmpty);
  r.uart.Inject("z");
  EXPECT_EQ(r.drv.PortRead(1), "z");
  EXPECT_EQ(r.drv.Error(), 0);
}

TEST(SerialDriver, OpenCheckedAndCloseRestores) {
  Rig r;
  for (int irq : {0, 8, 9, 16}) {
    r.drv.PortOpen(0x3F8, irq);
    EXPECT_EQ(r.drv.Error(), serr::kIllegal) << irq;
  }
  r.drv.PortOpen(0, 4);
  EXPECT_EQ(r.drv.Error(), serr::kIllegal);

  r.uart.Out(uart::kLcr, 0x03);
  uint8_t maskBefore = r.bus.masterMask;
  r.drv.PortOpen(0x3F8, 4);
  EXPECT_EQ(r.drv.Error(), 0);
  // DTR, RTS and OUT2 are set (1 + 2 + 8). Below, only the received-data interrupt is enabled, and
  // bit 4 of the mask is clear, which lets IRQ 4 through.
  EXPECT_EQ(r.uart.Mcr(), 0x0B);
  EXPECT_EQ(r.uart.Ier(), 0x01);
  EXPECT_EQ(r.bus.masterMask & 0x10, 0);
  // Opening a port that is already open is refused with kNotOpen as well.
  r.drv.PortOpen(0x3F8, 4);
  EXPECT_EQ(r.drv.Error(), serr::kNotOpen);
  r.drv.PortSelect(2);
  r.drv.PortOpen(0x2F8, 4);  // IRQ 4 is taken by port 1
  EXPECT_EQ(r.drv.Error(), serr::kNotOpen);
  // The calls act on the selected port, so port 1 must be current again before it is closed.
  r.drv.PortSelect(1);

  int eoi = r.bus.masterEoi;
  r.uart.Inject("q");
  // One received byte raises one interrupt, acknowledged once.
  EXPECT_EQ(r.bus.masterEoi, eoi + 1);
  r.drv.PortKeepLinesOnClose(true, true);
  r.drv.PortClose();
  EXPECT_EQ(r.drv.Error(), 0);
  EXPECT_EQ(r.uart.Mcr(), 0x03);  // DTR and RTS kept, OUT2 off as before the open
  EXPECT_EQ(r.uart.Ier(), 0x00);
  EXPECT_EQ(r.uart.Lcr(), 0x03);
  EXPECT_EQ(r.bus.masterMask, maskBefore);
  r.uart.Inject("w");  // no handler any more: nothing is received
  r.drv.PortOpen(0x3F8, 4);
  EXPECT_EQ(r.drv.Error(), 0);
  EXPECT_EQ(r.drv.PortWaiting(), 0);
}

TEST(SerialDriver, SetLineProgramsDivisorAndFormat) {
  struct Case {
    int32_t speed;
    char parity;
    int data, stop;
    int error;
    // The divisor is 115200 / speed, so 2400 gives 48. Its format 0x1E adds 7 data bits (2), two
    // stop bits (4), parity on (8) and even (0x10). Refused settings leave the divisor at 12 and
    // the format at 0.
    uint16_t divisor;
    uint8_t lcr;
  } cases[] = {
      {38400, 'N', 8, 1, 0, 3, 0x03},
      {2400, 'e', 7, 2, 0, 48, 0x1E},
      {115200, 'O', 5, 1, 0, 1, 0x0A},
      {0, 'N', 8, 1, serr::kIllegal, 12, 0},
      {230400, 'N', 8, 1, serr::kIllegal, 12, 0},
      {9600, 'Q', 8, 1, serr::kIllegal, 12, 0},
      {9600, 'N', 9, 1, serr::kIllegal, 12, 0},
      {9600, 'N', 8, 3, serr::kIllegal, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    Rig r;
    r.drv.PortOpen(0x3F8, 4);
    r.drv.PortSetLine(c.speed, c.parity, c.data, c.stop);
    EXPECT_EQ(r.drv.Error(), c.error);
    EXPECT_EQ(r.uart.Divisor(), c.divisor);
    EXPECT_EQ(r.uart.Lcr(), c.lcr);
  }
}

// A caller who keeps sending while the door opens its line again after a
// child program: a byte arrives after every register write of the close,
// both opens and a change of speed. Nothing hangs (the receive interrupt never comes while the
// divisor latch is selected, where the data register is the divisor's), no
// divisor byte is taken for a received one, and every byte sent once the
// port has its buffer is received, in order.
TEST(SerialDriver, AFloodDuringEveryStepOfAReopenIsReceived) {
  Rig r;
  std::string sent;
  size_t setUp = 0;  // bytes sent before the line was last set up
  r.uart.onOut = [&](int) {
    if (sent.size() >= 1000) return;  // the flood ends (far beyond the writes of the steps)
    sent.push_back(static_cast<char>(0x40 + sent.size() % 0x80));  // never a divisor byte (3, 0)
    r.uart.Inject(sent.substr(sent.size() - 1));
  };
  std::string got;
  for (int open = 0; open < 2; ++open) {
    if (open > 0) {
      r.drv.PortKeepLinesOnClose(true, true);
      r.drv.PortClose();
    }
    r.drv.PortOpen(0x3F8, 4);
    r.drv.PortSetLine(38400, 'N', 8, 1);
    r.drv.PortSetBuffer(3072, 400, 2800);  // a new buffer: empty
    setUp = sent.size();
    r.drv.PortSetDtr(true);
    r.drv.PortSetFlowControl("CTS");
    r.drv.PortSetFifo(14);
    r.drv.PortSetLine(open ? 19200 : 38400, 'N', 8, 1);  // and a speed change on the open port
    EXPECT_EQ(r.uart.Divisor(), open ? 6 : 3);
    EXPECT_EQ(r.uart.Lcr(), 0x03);
    got = r.drv.PortRead(4096);
  }
  r.uart.onOut = nullptr;
  ASSERT_GE(got.size(), sent.size() - setUp) << got;
  EXPECT_EQ(got.substr(got.size() - (sent.size() - setUp)), sent.substr(setUp));
}

TEST(SerialDriver, BufferAndFlowArgumentsChecked) {
  Rig r;
  r.drv.PortOpen(0x3F8, 4);
  // Each triple breaks one rule: a size below 128, a resume level of 0, a stop level equal to the
  // size. The size stays at 512 after all three.
  for (auto [size, resume, stop] : {std::tuple{127, 10, 20}, {512, 0, 100}, {512, 10, 512}}) {
    r.drv.PortSetBuffer(size, resume, stop);
    EXPECT_EQ(r.drv.Error(), serr::kIllegal);
  }
  EXPECT_EQ(r.drv.Port().BufferSize, 512);
  // The rows share one port and their order matters: the two refused texts must leave the Software
  // mode that X set.
  for (auto [text, mode, error] : {std::tuple{"none", FlowControl::None, 0},
                                   {"rts", FlowControl::Hardware, 0},
                                   {"X", FlowControl::Software, 0},
                                   {"Q", FlowControl::Software, serr::kIllegal},
                                   {"", FlowControl::Software, serr::kIllegal}}) {
    r.drv.PortSetFlowControl(text);
    EXPECT_EQ(r.drv.Error(), error) << text;
    EXPECT_EQ(r.drv.Port().FlowMode, mode) << text;
  }
}

}  // namespace
}  // namespace qln
