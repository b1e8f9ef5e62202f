// toreader.h - TOREADER.EXT: the caller's area list for a QWKE reader.
//
// A QWKE packet is a QWK packet with this file in it; a reader that finds it
// reads the packet as QWKE. CR LF text, an identifier and its arguments a
// line: one "AREA <conference> <flags>" per conference of the caller's list
// (the BBS's files give the door no alias, so there is no ALIAS line). The
// flags are letters, case by case: the subscription (a all messages, p only
// those to the caller), w (beside a: the caller's own messages come too), X
// (public or private), E echoed or L local, R read-only (the caller may not
// post there), F forced (the main board, which cannot be dropped).
#pragma once

#include <string>
#include <vector>

namespace qln {

struct ToReaderArea {
  int conference = 0;
  bool subscribed = false;    // flagged for the scan
  bool personalOnly = false;  // only messages to the caller
  bool ownMail = false;       // the caller's own messages included
  bool echoed = false;
  bool readOnly = false;
  bool forced = false;
};

// The area's flag letters, in the order above.
std::string ToReaderFlags(const ToReaderArea& area);
// TOREADER.EXT's bytes.
std::string FormatToReader(const std::vector<ToReaderArea>& areas);

}  // namespace qln
