// session.h - DoorSession: the one session record of the door.
//
// Caller identity, mode flags, speeds, time values, door statistics, packet
// names, the shared text buffers and the end-of-session state. Every door
// module reads and writes it through Door::s. Flags are bool, the per-conference
// flag tables (ConfFlags) too; the user record's bits are decoded in its codec.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/config.h"

namespace qln {

constexpr int kMaxConferences = 1024;  // per-conference tables hold 0..1023
using ConfFlags = std::array<bool, kMaxConferences + 1>;
using ConfPointers = std::array<int32_t, kMaxConferences + 1>;

// Why SessionEnding was set.
enum class SessionEndCause { None, CarrierLost, IdleTimeOut, TimeUsedUp };

struct DoorSession {
  // Mode.
  bool LocalMode = false;
  bool ReadDoorInfo = false;
  bool LocalDefaults = false;
  bool NetworkMode = false;

  std::string ConfigFileName;
  std::string CommandLine;  // the whole command line as given
  std::string HomeDir;      // "C:\DIR": menu, help and log files live here
  std::string ComSpec;      // COMSPEC
  std::string DszLogName;   // DSZLOG
  std::string ProductName = "Quillon";
  std::string Version = "v4.2";
  std::string Today;          // YYMMDD
  std::string DoorEntryTime;  // HH:MM:SS
  std::string LogonTime;      // HH:MM (door information file) or HH:MM:SS (local)

  // Caller identity.
  std::string CallerName;  // 25 characters, not trimmed
  std::string CallerFirstName;
  std::string ConnectSpeedText;
  std::string PortSpeedText;
  int32_t PortSpeed = 0;
  int32_t ConnectSpeed = 0;
  int16_t ComPort = 0;
  int16_t NodeNumber = 0;
  int16_t UserRecordNumber = 0;
  int16_t SecurityLevel = 0;
  bool ColourMode = false;
  bool ExpertMode = false;
  bool AnsiCursorControl = false;
  bool PageBell = false;
  std::string SysopAvailable;  // "ON" when the sysop may be paged

  // Time.
  int16_t MinutesAllowed = 0;
  int16_t MinutesUsedBefore = 0;
  int16_t MinutesCredited = 0;
  int16_t MinutesInDoor = 0;
  int16_t MinutesLeft = 0;
  int16_t MinutesBeforeDoor = 0;

  // Door statistics and caller settings (kept in the user record).
  int16_t DailyMessageLimit = 0;
  int16_t MessagesToday = 0;
  int16_t TimesEntered = 0;
  int16_t PacketsDownloaded = 0;
  int16_t PacketsUploaded = 0;
  std::string LastDoorDate;   // YYMMDD
  std::string LastDoorTime;   // HH:MM
  int16_t ArchiverIndex = 1;  // 1..archiver count
  bool ReceiveBulletins = false;
  bool ReceiveFilesList = false;
  bool ReceiveOwnMessages = false;
  bool OnlyMessagesToYou = false;
  bool IncludeMailToAll = false;
  // QWKE packets (TOREADER.EXT in the download, TODOOR.EXT and kludge lines
  // read from the upload). QwkeChosen: the caller's own choice, kept in his
  // record; otherwise the sysop's default (QwkeDefault) holds.
  bool QwkePackets = false;
  bool QwkeChosen = false;

  // Packet names.
  std::string PacketName;        // upper case
  std::string QwkName, RepName;  // PacketName + ".QWK" / ".REP"
  std::string QwkPath, RepPath;  // WorkDir + "\" + name

  // The current command.
  bool NetUploadRequest = false;
  bool NetDownloadRequest = false;
  bool GoodbyeAfterDownload = false;

  // End of the session.
  bool SessionEnding = false;                        // carrier lost, idle too long or time used up: stop at once
  SessionEndCause EndCause = SessionEndCause::None;  // which of them, for the door log's closing line
  bool AbnormalExit = false;
  bool LogOff = false;

  // Shared text buffers.
  int16_t LastKey = -1;
  std::string OutputLine;
  std::string InputLine;

  // Values derived from the configuration.
  bool SwapEnabled = false;
  bool NewFilesScan = false;
  bool UpdateMailWaiting = false;
  bool CrcDupCheck = false;
  bool QwkeDefault = false;  // line 10: "Y" gives callers who have not chosen QWKE packets
  int16_t SerialPortBase = 0;
  int16_t SerialPortIrq = 0;
  std::string SysopTagline, HubTagline;  // cut to 58 characters
  std::vector<ArchiverDef> Archivers;    // numbered from 1 (index 0 = archiver 1)

  // Conference translation (network mode), sized for conferences 0..1024.
  std::array<int16_t, kMaxConferences + 1> LocalToHost{};
  std::array<int16_t, kMaxConferences + 1> HostToLocal{};
  std::vector<int16_t> TranslatedConferences;
  int16_t TranslatedCount = 0;
};

}  // namespace qln
