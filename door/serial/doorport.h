// doorport.h - how the door opens, closes and hangs up the caller's line.
//
// The driver, its bus and the host links live in one process-wide DoorSerial
// (the driver's state is module-level, as the port hardware is). COM n
// reaches the link named by QUILON_COMn (see hostuart.h). Tests replace the
// devices with simulated UARTs through DoorSerialUse.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qln {

struct Door;
class Clock;
class HostUart;
class SerialBus;
class SerialDriver;
class SerialLine;
class UartDevice;

struct DoorSerial {
  std::unique_ptr<SerialBus> bus;
  std::map<int, std::unique_ptr<HostUart>> hosts;  // opened links by COM number
  std::unique_ptr<SerialDriver> driver;
  std::unique_ptr<SerialLine> line;
  // The device for COM n; empty: the host link. Set by tests.
  std::function<UartDevice*(int comPort)> devices;
  std::string lastError;  // why the last open found no link
};

DoorSerial& DoorSerialState();
// Starts over with simulated devices (or, with an empty function, host links) on clock.
void DoorSerialUse(Clock& clock, std::function<UartDevice*(int comPort)> devices);
// Closes everything and forgets the state.
void DoorSerialReset();

void DoorOpenPort(Door& d);                   // after the door information file: COM port, speed
void DoorClosePort(Door& d, bool keepLines);  // keepLines: DTR and RTS stay on (child programs)
void DoorHangUp(Door& d);                     // drop DTR, wait, check carrier

// True when some QUILON_COMn names the door's own standard streams ("stdio",
// "fd:0", "fd:1"): the local console must then not draw on them (run it on
// QUILON_CONSOLE's terminal or headless).
bool SerialLineUsesStdio();

// True when the line is the door's standard streams and stderr is not a file
// of its own (a terminal, socket or pipe shared with the caller, or an SSH
// channel's error stream): the door then writes nothing to stderr.
bool StderrMayReachCaller();

// True when QUILON_CHARSET names UTF-8 ("utf-8", "UTF8", or a locale such as
// "en_US.UTF-8", so a node script may pass the caller's LANG on); anything
// else, or nothing, is CP437. Read when the line is first set up.
bool CallerCharsetIsUtf8();

}  // namespace qln
