// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/upload/upload.h"
#include "door/door.h"

namespace qln {
void ReceivePacket(Door&) {}
void RestorePointers(Door&) {}
}  // namespace qln
