// scan.h - the conference scan: message selection, the walk, pointer advance and rollback.
#pragma once

#include "common/msgbase.h"
#include "door/session/session.h"

namespace qln {

struct Door;

// What the selection rules decide for one message header.
struct MessageChoice {
  bool take = false;
  bool personal = false;  // goes into PERSONAL.NDX
  bool counted = false;   // counts as addressed to the caller
};

// Applies the @USER@ placeholder to h (outside network mode) and the selection rules.
MessageChoice SelectMessage(Door& d, MessageHeader& h);
// True when the packet has reached the caller's daily limit.
bool LimitReached(Door& d);
// Writes the packet: control files, the scan table, every flagged
// conference's messages, the totals. False when a packet file could not be written.
bool BuildPacket(Door& d);
// Walks the current conference's base from record s to the last record.
void ExportConference(Door& d, int conference, int32_t startRecord, int32_t lastRecord);

void RollBackFully(Door& d);           // the caller declined the packet
void RollBackConferenceList(Door& d);  // aborted or no time: the listed conferences only
// The scan's advanced pointers are held aside (the live tables rolled back)
// until the transfer starts, so that a session ending before it keeps the old ones.
void HoldScanResult(Door& d);
// Puts the held pointers of the listed conferences in force: the transfer starts.
void CommitScanResult(Door& d);
// Holds the committed pointers again after a transfer that failed, so that
// only a re-send that works puts them in force.
void WithdrawScanResult(Door& d);

}  // namespace qln
