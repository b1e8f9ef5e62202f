// gen.h - GenOptions / GenResult: builds a complete BBS tree for tests, benchmarks and the demo.
//
// Drive C: is <dir>/c. Everything is written through the project's own format
// code (conference file, message base, configuration writer, MBF numbers), and
// the same options and seed always give the same bytes (the logon time in
// PCBOARD.SYS and the caller's last visit follow GenOptions::now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace qln {

struct GenOptions {
  std::string dir;  // host directory to build in (created when missing)
  uint32_t seed = 1;
  int conferences = 8;     // N; more than 40 brings in the extended user file
  int messages = 30;       // messages written into each of the first twelve bases (a sixth, at least 2, beyond)
  bool evenBases = false;  // every base gets `messages` (the scale benchmarks)
  bool allNew = false;     // the caller's pointers all 0: every message is new to him
  int users = 0;           // user records in all, at least; numbered names fill up past the fixed ones
  std::string callerName = "JOHN DOE";
  bool remoteCaller = true;        // PCBOARD.SYS for a caller on COM1, else "Local"
  DateTime now{0, 0, 0, 0, 0, 0};  // year 0: the system clock's time
  std::string dataDir;             // the door's menu and help files to copy (empty: none)
  bool network = false;            // network mode: net id HUBNET, translations, HUBNET.PTR
};

// One message the generator wrote.
struct GenMessage {
  int conference = 0;
  int32_t number = 0;
  char status = ' ';
  std::string to, from, subject;  // trimmed
  bool toCaller = false, fromCaller = false, toAll = false, isPrivate = false;
  bool toSysop = false;  // to SYSOP, the user of record 1 (the /L session's user)
  bool deleted = false;  // index entry negative, header inactive
  bool echoed = false;
  std::string text;  // as stored: 0xE3 line ends, blank fill removed
};

struct GenConference {
  int number = 0;
  std::string name;         // trimmed
  std::string messageFile;  // DOS name, C:\PCB\MSGS\...
  int32_t low = 1, high = 0;
  int16_t requiredSecurity = 0, openToAll = 0;
  bool echoed = false;
  bool joined = false, flagged = false;  // the caller's record bits
  int32_t callerPointer = 0;             // as stored in the caller's record
};

struct GenUser {
  int record = 0;
  std::string name;
  int security = 0;
  bool indexed = true;  // listed in a PCBNDX file
};

struct GenResult {
  bool ok = false;
  std::string error;
  std::string root;                              // GenOptions::dir
  std::string drives;                            // "C=<root>/c", the QUILON_DRIVES value
  std::string cHost;                             // host directory of drive C:
  std::string homeDos = "C:\\QUILON", homeHost;  // the door's home (QUILON.CFG)
  std::string configDos = "C:\\QUILON\\QUILON.CFG", configHost;
  std::string bbsDir = "C:\\PCB", nodeDir = "C:\\PCB\\NODE1", workDir = "C:\\QUILON\\WORK";
  std::string qwkDir = "C:\\QWK", repDir = "C:\\REP";
  std::string callerName;  // trimmed
  int callerRecord = 0;    // the remote caller of PCBOARD.SYS; record 1 is SYSOP, the /L
                           // session's user, whose tables read like the caller's
  int callerSecurity = 0;
  std::vector<GenUser> users;
  std::vector<GenConference> conferences;
  std::vector<GenMessage> messages;
  std::vector<std::string> bulletins;  // DOS names, in bulletin-list order
  // Network mode: the net id, (my conference, host conference) pairs and the
  // pointers written into the network pointer file (one per conference).
  std::string networkNetId;
  std::vector<std::pair<int, int>> translation;
  std::vector<int32_t> networkPointers;

  // Messages in conference c.
  std::vector<const GenMessage*> In(int conference) const;
};

GenResult GenerateBbs(const GenOptions& options);

}  // namespace qln
