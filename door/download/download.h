// download.h - DownloadState: the download command's state, from the scan to the transfer.
//
// The packet's counters, the packet writer and the packet files open while
// the scan runs, the new bulletins found at start-up and whether the
// upload listing has gone into a NEWFILES.DAT of this session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/download/packetwriter.h"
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

// A packet file written from the packet writer's buffers: one write per 64 KB, not per record.
struct PacketFile {
  DosFile file;
  bool failed = false;  // a write failed (now or earlier)
  bool IsOpen() const { return file.IsOpen(); }
  // Writes the whole 64 KB pieces of bytes (all of it when all) and takes them off its front.
  void Write(std::string& bytes, bool all);
  void Close() { file.Close(); }
};

struct DownloadState {
  int16_t MessagesTodayAtStart = 0;
  // The packet.
  int16_t PacketMessageCount = 0;
  int16_t PacketPersonalCount = 0;
  PacketWriter writer;         // the blocks and index records not yet written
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
