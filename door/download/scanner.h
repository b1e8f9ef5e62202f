// scanner.h - the scan engine: one conference's message base walked into a packet.
//
// RunConferenceScan walks a conference's index from the caller's last-read
// pointer to the base's last record, decides each message by the selection
// rules (its header only), and adds the messages taken to a PacketWriter. It
// reaches nothing else: the session writes the writer's buffers, logs what
// cannot be read and asks the caller's keyboard through the observer, shows
// the scan table's row and keeps the totals and pointers from the result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/msgbase.h"

namespace qln {

class PacketWriter;

// What decides whether a message goes to the caller.
struct SelectionRules {
  std::string callerName;  // as held (25 characters)
  bool network = false;    // a hub's packet: "@USER@" stays as it is
  bool onlyToCaller = false;
  bool includeAll = false;  // messages to ALL
  bool receiveOwn = false;  // the caller's own messages
};

// What the selection rules decide for one message header.
struct MessageChoice {
  bool take = false;
  bool personal = false;  // goes into PERSONAL.NDX
  bool counted = false;   // counts as addressed to the caller
};

// Statuses of messages that only their addressee (or writer) may receive:
// private, private and read, comments to the sysop, password protected.
bool PacketPrivateStatus(char status);
// Applies the @USER@ placeholder to h (outside network mode) and the selection rules.
MessageChoice SelectMessage(const SelectionRules& rules, MessageHeader& h);

// What the walk asks of the session.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // An indexed message whose header or blocks cannot be read (it is skipped):
  // its conference, index record and header block.
  virtual void Unreadable(int conference, int32_t record, int32_t block) = 0;
  // After each message taken: writes what the writer holds; false when a packet file cannot be written.
  virtual bool Written(PacketWriter& writer) = 0;
  // After each message taken: whether the caller asked to stop.
  virtual bool StopAsked() = 0;
};

// One conference's walk.
struct ConferenceScan {
  int conference = 0;
  int32_t pointer = 0;  // the caller's last-read pointer
  BaseHeader header;    // the base's header as the scan table shows it
  int32_t room = 0;     // messages the packet may still take
  std::string_view tag;
};

struct ConferenceScanResult {
  int32_t exported = 0;
  int32_t personal = 0;   // addressed to the caller (the table's "Your Msgs")
  int32_t pointer = 0;    // the caller's last-read pointer after the walk
  bool advanced = false;  // it moved: the conference's mail is no longer waiting
  bool stopped = false;   // the packet is full, the caller stopped it or it cannot be written
};

// Walks base (open; nothing is taken when it is not) for scan and adds the messages taken to writer.
ConferenceScanResult RunConferenceScan(MessageBase& base, const ConferenceScan& scan, const SelectionRules& rules,
                                       PacketWriter& writer, ScanObserver& observer);

}  // namespace qln
