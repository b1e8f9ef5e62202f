// tables.h - the caller's per-conference tables and the conference list.
//
// Loaded from the BBS user record (and the network pointer file in network
// mode) at start-up, changed in memory during the session, written back at
// the end. Indexed by conference number 0..1023 (one spare entry).
#pragma once

#include <vector>

#include "door/session/session.h"

namespace qln {

struct CallerTables {
  ConfFlags Registered{};
  ConfFlags ConferenceFlagged{};
  ConfFlags MailWaiting{};
  ConfFlags SavedMailWaiting{};
  ConfPointers LastReadPointers{};
  ConfPointers SavedLastReadPointers{};
  ConfPointers NetworkPointers{};
  // The conferences the caller may scan, ascending (network mode: the
  // translated conferences in configuration order).
  std::vector<int16_t> ConferenceList;

  // The live pointer table: NetworkPointers in network mode, else LastReadPointers.
  ConfPointers& Pointers(bool networkMode) { return networkMode ? NetworkPointers : LastReadPointers; }
};

}  // namespace qln
