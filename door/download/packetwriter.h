// packetwriter.h - PacketWriter: a packet's message blocks and index records, built in memory.
//
// The writer turns each exported message (its stored header and text, the tag
// line and its conference) into the packet's 128-byte header block and its
// blank-filled text blocks, and into the 5-byte index records that point at
// the header block. It keeps them in buffers of its own, which the session
// takes into the packet's files as they fill; it touches no file itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/msgbase.h"
#include "door/session/session.h"

namespace qln {

// The text as it goes into the packet: trailing blanks cut, the tear line or
// tag line added, blank-filled to whole blocks.
std::string PacketMessageText(std::string_view storedText, std::string_view tagText);
// The same appended to out; returns the number of bytes appended.
size_t AppendPacketText(std::string& out, std::string_view storedText, std::string_view tagText);
// The 128-byte packet header of a message, written at block. numberField is
// the message number (network mode: the host conference), blocks counts the
// header block too. The stored fields go straight from h into the block.
void FillPacketHeader(char* block, const MessageHeader& h, int32_t numberField, int conference, int blocks);
// One 5-byte index record: the MBF block number and the conference's low byte.
std::string PacketIndexRecord(int32_t block, int conference);

// Which packet is built. A caller's packet indexes every message in its
// conference's index and the caller's own in the personal one; a hub's
// (network) packet has no index files and carries each message's host
// conference in its number field.
struct PacketLayout {
  bool network = false;
  std::array<int16_t, kMaxConferences + 1> hostConference{};  // network: the host's number of each conference
};

// One message for the packet.
struct PacketMessage {
  const MessageHeader* header = nullptr;  // as stored
  std::string_view text;                  // as stored (its blocks after the header)
  std::string_view tag;                   // the tag line
  int conference = 0;
  bool personal = false;  // PERSONAL.NDX lists it too
};

// What the writer holds that the session has not taken yet.
struct PacketOutput {
  std::string messages;         // the message file's blocks
  std::string conferenceIndex;  // records of the conference being walked
  std::string personalIndex;    // PERSONAL.NDX records
};

class PacketWriter {
 public:
  PacketWriter() = default;
  explicit PacketWriter(const PacketLayout& layout) : layout_(layout) {}

  // The message file's first block: text blank-padded to 128 bytes; messages start at block 2.
  void Start(std::string_view firstBlockText);
  // Adds one message's blocks and index records; returns its block count (the header block included).
  int Add(const PacketMessage& m);
  // The header block the next message gets.
  int32_t NextBlock() const { return nextBlock_; }
  PacketOutput& Output() { return out_; }

 private:
  PacketLayout layout_;
  PacketOutput out_;
  int32_t nextBlock_ = 2;
};

}  // namespace qln
