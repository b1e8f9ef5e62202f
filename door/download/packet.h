// packet.h - the QWK packet's own files: message blocks, index records, control files.
//
// The control files' byte layouts are built by plain functions (tests compare
// them byte for byte), the messages' blocks and index records by the packet
// writer (packetwriter.h); the Door& operations write them into the work directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/msgbase.h"
#include "door/download/packetwriter.h"
#include "door/session/session.h"

namespace qln {

struct Door;

// The text of the first block of a caller's packet message file (blank padded).
constexpr std::string_view kPacketFirstBlockText = "Produced by Quillon...QWK offline mail packet";
constexpr char kDoorIdText[] =
    "DOOR = Quillon\r\nVERSION = 4.1\r\nSYSTEM = Larkspur v4.20\r\nCONTROLNAME = QUILON\r\n"
    "CONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n";

// "000.NDX" .. "999.NDX", then "1000.NDX" ..: at least three digits, so
// that every conference has a file of its own.
std::string ConferenceIndexName(int conference);
// What CONTROL.DAT says: the board, the packet, the caller and the conference list.
struct ControlDatInput {
  std::string bbsName, bbsLocation, bbsPhone, sysopName;
  std::string packetName;
  std::string date, time;                                // MM-DD-YYYY, HH:MM:SS
  std::string callerName;                                // as held (25 characters)
  std::vector<std::pair<int, std::string>> conferences;  // number, 25-character name
  std::string helloFile, newsFile, goodbyeFile;          // configured paths
};
std::string FormatControlDat(const ControlDatInput& in);
// The pointer file: N little-endian 32-bit pointers for conferences 0..N-1.
std::string PointerFileBytes(const ConfPointers& pointers, int count);
// The file name part of a configured path (after the last backslash).
std::string FileNamePart(std::string_view path);

// WorkDir + "\" + name.
std::string WorkPath(const Door& d, std::string_view name);
// The host path of a packet file (through the work directory resolved for the packet).
std::string WorkHostPath(const Door& d, std::string_view name);
// CONTROL.DAT (not in network mode; for QWKE packets TOREADER.EXT after it),
// QUILON.PTR and DOOR.ID, in that order.
// Every packet member is created under the upper-case name a DOS program
// writes; a file already there in another case is found and replaced.
void WritePacketControlFiles(Door& d);
void CreatePersonalIndex(Door& d);
// Creates (empty) the packet message file and starts the packet writer with its first block.
void CreatePacketMessageFile(Door& d);
// Names the conference's index file; it is made when its first records are
// written, so a conference that exports nothing never makes one.
void CreateConferenceIndex(Door& d, int conference);
// Writes what the packet writer holds in whole buffers; false once a packet file could not be written.
bool WritePacketOutput(Door& d);
// Writes the rest of the conference's index records and closes its file (removed when remove).
void CloseConferenceIndex(Door& d, bool remove);
// Writes the rest of every buffer and closes the packet files.
void FinishPacketFiles(Door& d);

}  // namespace qln
