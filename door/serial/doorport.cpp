// doorport.cpp - DoorSerial: the door's setup of the driver over its links.
#include "door/serial/doorport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "door/door.h"
#include "door/serial/hostuart.h"
#include "door/serial/serialbus.h"
#include "door/serial/serialline.h"
#include "door/serial/serialport.h"
#include "platform/clock.h"

namespace qln {

namespace {

DoorSerial*& StatePtr() {
  static DoorSerial* state = new DoorSerial;
  return state;
}

// Builds the bus, driver and line on first use.
void EnsureDriver(DoorSerial& st, Clock& clock) {
  if (st.driver) return;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { DoorSerialReset(); });  // terminal settings back, ports closed
  }
  st.bus = std::make_unique<SerialBus>(clock);
  st.driver = std::make_unique<SerialDriver>(*st.bus);
  st.line = std::make_unique<SerialLine>(*st.driver);
  st.line->SetUtf8(CallerCharsetIsUtf8());
  SerialLine* line = st.line.get();
  st.driver->onReceive = [line] { line->Signal(); };
}

// The device for COM n: a simulated one, or its host link (opened once).
UartDevice* DeviceFor(DoorSerial& st, int com) {
  if (st.devices) return st.devices(com);
  auto it = st.hosts.find(com);
  if (it != st.hosts.end()) return it->second.get();  // a lost link stays lost
  std::string error;
  auto host = HostUart::OpenCom(com, &error);
  if (!host) {
    st.lastError = error;
    if (!StderrMayReachCaller()) std::fprintf(stderr, "quilon: cannot open the caller's line %s\n", error.c_str());
    return nullptr;
  }
  SerialLine* line = st.line.get();
  host->onEvent = [line] { line->Signal(); };
  HostUart* raw = host.get();
  st.hosts[com] = std::move(host);
  return raw;
}

}  // namespace

// The process-wide serial state.
DoorSerial& DoorSerialState() { return *StatePtr(); }

// Starts over on the given clock and devices.
void DoorSerialUse(Clock& clock, std::function<UartDevice*(int comPort)> devices) {
  DoorSerialReset();
  DoorSerial& st = DoorSerialState();
  st.devices = std::move(devices);
  EnsureDriver(st, clock);
}

// Closes the ports and links and forgets them.
void DoorSerialReset() {
  DoorSerial*& p = StatePtr();
  if (p->line) p->line->EndLend();
  for (auto& [com, host] : p->hosts) host->Shutdown();  // no more events from the links
  p->driver.reset();                                    // closes every port
  p->line.reset();
  p->hosts.clear();
  p->bus.reset();
  delete p;
  p = new DoorSerial;
}

// Opens port 1 for the caller's COM port with the door's settings.
void DoorOpenPort(Door& d) {
  DoorSerial& st = DoorSerialState();
  // A line of another kind (a test's, a bridge's) was put in place: it is
  // already open and there is no port to set up.
  if (d.pf.line && (!st.line || d.pf.line != st.line.get())) return;
  EnsureDriver(st, *d.pf.clock);
  st.line->SetWaiter(d.pf.waiter);
  int com = d.s.ComPort;
  if (com == 0) {
    if (!d.pf.line) d.pf.line = st.line.get();  // closed: no carrier, nothing sent
    return;
  }
  uint16_t base = 0;
  int irq = 0;
  if (d.s.SerialPortIrq == 0) {
    // The BIOS's base for the port, on the PC's usual IRQ (4 for COM1 and
    // COM3, 3 for COM2 and COM4).
    if (com >= 1 && com <= 4) {
      base = st.bus->biosBases[com - 1];
      irq = (com % 2) ? 4 : 3;
    }
  } else {
    base = static_cast<uint16_t>(d.s.SerialPortBase);
    irq = d.s.SerialPortIrq;
  }
  UartDevice* dev = base ? DeviceFor(st, com) : nullptr;
  d.pf.line = st.line.get();
  // Without a link there is nothing to open: an open port on empty I/O
  // addresses would read as a carrier that never drops.
  if (!dev) return;
  st.bus->Attach(base, irq, dev);
  HostUart* host = st.devices ? nullptr : st.hosts[com].get();
  if (host) st.line->SetHost(host);
  SerialDriver& drv = *st.driver;
  drv.PortSelect(1);
  drv.PortOpen(base, irq);
  drv.PortSetLine(d.s.PortSpeed, 'N', 8, 1);
  drv.PortSetBuffer(3072, 400, 2800);
  drv.PortSetDtr(true);
  drv.PortSetFlowControl("CTS");
  drv.PortSetFifo(14);
  // Reading the link starts only now: opening the port clears the UART's
  // data register, which would throw away a byte the caller typed ahead.
  if (host) host->Start();
}

// Closes port 1; keepLines leaves DTR and RTS on and the link open for a child.
void DoorClosePort(Door& d, bool keepLines) {
  DoorSerial& st = DoorSerialState();
  if (!st.driver || (d.pf.line && d.pf.line != st.line.get())) return;
  st.driver->PortSelect(1);
  if (keepLines) st.driver->PortKeepLinesOnClose(true, true);
  st.driver->PortClose();
  if (!keepLines) {
    for (auto& [com, host] : st.hosts) host->Shutdown();
    st.line->SetWaiter(nullptr);  // the door's waiter may go before the line
  }
}

// Drops DTR until the carrier goes, as a modem hangs up.
void DoorHangUp(Door& d) {
  DoorSerial& st = DoorSerialState();
  if (!st.driver || (d.pf.line && d.pf.line != st.line.get())) {
    if (d.pf.line) d.pf.line->SetDtr(false);
    return;
  }
  SerialDriver& drv = *st.driver;
  Clock& clock = *d.pf.clock;
  // Waits up to ms, ending early once the carrier is gone.
  auto waitNoCarrier = [&](int ms) {
    for (int t = 0; t < ms; t += 50) {
      drv.PortSelect(1);
      if (!drv.PortCarrier()) return;
      clock.SleepMs(50);
    }
  };
  drv.PortSelect(1);
  drv.PortSetDtr(false);
  waitNoCarrier(2000);
  drv.PortSelect(1);
  if (drv.PortCarrier()) {
    clock.SleepMs(1000);
    drv.PortSetDtr(false);
    waitNoCarrier(2000);
  }
}

// Whether a COM mapping claims the door's standard streams.
bool SerialLineUsesStdio() {
  for (int n = 1; n <= 8; ++n) {
    std::string name = "QUILON_COM" + std::to_string(n);
    const char* v = std::getenv(name.c_str());
    if (!v) continue;
    std::string s = v;
    if (s == "stdio" || s == "fd:0" || s == "fd:1") return true;
  }
  return false;
}

// A regular file (the sysop's redirection) is the one stderr that cannot be the caller's.
bool StderrMayReachCaller() {
  struct stat st;
  return SerialLineUsesStdio() && !(fstat(2, &st) == 0 && S_ISREG(st.st_mode));
}

// QUILON_CHARSET holding "utf-8" or "utf8" in any case.
bool CallerCharsetIsUtf8() {
  const char* v = std::getenv("QUILON_CHARSET");
  if (!v) return false;
  std::string s;
  for (const char* p = v; *p; ++p) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

}  // namespace qln
