// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/download/download.h"
#include "door/door.h"

namespace qln {
void BuildAndOfferPacket(Door&) {}
void FindNewBulletins(Door&) {}
void ChangeProtocol(Door&) {}
}  // namespace qln
