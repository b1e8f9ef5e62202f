// download.h - DownloadState: the download command's state, from the scan to the transfer.
//
// The per-packet and per-conference counters of the scan, the packet files
// open while it runs, the new bulletins found at start-up and whether the
// upload listing has gone into a NEWFILES.DAT of this session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/session/session.h"
#include "platform/dosfile.h"

namespace qln {

struct Door;

// One bulletin newer than the caller's last visit: its number in the bulletin list and its path.
struct NewBulletin {
  int Number = 0;
  std::string Path;
};

constexpr int kMaxNewBulletins = 99;

// A packet file written through a buffer: one write per 64 KB, not per record.
struct PacketFile {
  DosFile file;
  std::string pending;
  bool failed = false;
  bool IsOpen() const { return file.IsOpen(); }
  void Put(std::string_view bytes);  // at the end of what is written so far
  bool Flush();                      // false when a write failed (now or earlier)
  void Close();
};

struct DownloadState {
  int16_t MessagesTodayAtStart = 0;
  // The conference being walked.
  int16_t ConferencePersonalCount = 0;
  int16_t ConferenceExportCount = 0;
  int32_t LastExportedNumber = 0;
  bool ScanCompleted = false;
  bool StopRequested = false;
  // The packet.
  int16_t PacketMessageCount = 0;
  int16_t PacketPersonalCount = 0;
  int32_t NextBlock = 2;
  PacketFile messageFile;      // messages.dat (network mode: PacketName + ".MSG")
  PacketFile personalIndex;    // personal.ndx
  PacketFile conferenceIndex;  // NNN.NDX of the conference being walked
  std::string conferenceIndexName;
  std::string workHostDir;   // WorkDir resolved once while a packet is built
  bool writeFailed = false;  // a packet file could not be written
  // The scan's result while the packet is offered (see HoldScanResult).
  bool resultHeld = false;
  bool transferStarted = false;
  ConfPointers heldPointers{};
  ConfFlags heldMailWaiting{};
  int16_t heldMessagesToday = 0;
  // Start-up and session.
  std::vector<NewBulletin> NewBulletins;
  bool UploadListingDone = false;
};

void BuildAndOfferPacket(Door& d);  // the download command D
void FindNewBulletins(Door& d);     // at start-up, after the caller's statistics
// The protocol change dialog (also the caller's configuration menu key 7).
void ChangeProtocol(Door& d);

}  // namespace qln
