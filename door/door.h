// door.h - Door: everything one door process holds, in one place.
//
// The session record, the configuration, the caller's tables, each module's
// own state and the platform it reaches the outside world through. Tests make
// a fresh Door with fakes in the platform slots. Every door operation takes a
// Door& as its first argument.
#pragma once

#include "common/config.h"
#include "common/msgbase.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/bbsdata/tables.h"
#include "door/bbsdata/userrec.h"
#include "door/download/download.h"
#include "door/session/external.h"
#include "door/session/input.h"
#include "door/session/logs.h"
#include "door/session/output.h"
#include "door/session/session.h"
#include "door/settings/settings.h"
#include "door/upload/upload.h"

namespace qln {

class CallerLine;
class Clock;
class Console;
class DosFs;
class Keyboard;
class ProcessRunner;
class Waiter;
class WatchServer;

// The platform under the door; every pointer is set before a session starts.
struct DoorPlatform {
  Clock* clock = nullptr;
  Console* console = nullptr;
  Keyboard* keyboard = nullptr;
  Waiter* waiter = nullptr;
  DosFs* fs = nullptr;
  CallerLine* line = nullptr;       // the caller's line (may be closed)
  ProcessRunner* runner = nullptr;  // child programs
  WatchServer* watch = nullptr;     // the console's watchers (may be missing)
};

struct Door {
  DoorPlatform pf;
  DoorConfig cfg;
  DoorSession s;
  CallerTables t;
  OutputState out;
  InputState in;
  LogState logs;
  ExternalState ext;
  BbsState bbs;
  UserRecordState user;
  MessageBase mb;
  DownloadState dl;
  UploadState ul;
  SettingsState set;
};

// EndSession ends the process by throwing DoorExit; the door's main (and a
// test harness) catches it and returns the status.
struct DoorExit {
  int status = 0;
};

}  // namespace qln
