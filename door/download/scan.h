// scan.h - the download command: the scan table over the scan engine, pointers and rollback.
#pragma once

#include "door/download/scanner.h"
#include "door/session/session.h"

namespace qln {

struct Door;

// The selection rules of the session's caller (or hub).
SelectionRules SessionSelectionRules(const Door& d);
// Writes the packet: control files, the scan table, every flagged
// conference's messages, the totals. False when a packet file could not be written.
bool BuildPacket(Door& d);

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
