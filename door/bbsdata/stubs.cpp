// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/bbsdata/bbsconfig.h"
#include "door/bbsdata/userrec.h"
#include "door/door.h"

namespace qln {
void LoadNodeConfiguration(Door&) {}
void LoadConferenceFile(Door&) {}
void LoadConferenceRecord(Door&, int) {}
void SaveNetworkPointers(Door&) {}
void SelectProtocol(Door&, char) {}
const ProtocolDef* CurrentProtocolDef(Door&) { return nullptr; }
bool LoadUserRecord(Door&) { return true; }
bool SaveUserRecord(Door&) { return true; }
void LoadUserStatistics(Door&) {}
void SaveUserStatistics(Door&) {}
int FindUserByName(Door&, std::string_view) { return 0; }
bool SetMailWaitingFor(Door&, std::string_view, int) { return false; }
int BuildConferenceList(Door&) { return -1; }
bool ReadBaseHeader(Door&, int) { return false; }
}  // namespace qln
