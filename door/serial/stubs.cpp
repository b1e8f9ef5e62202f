// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/serial/doorport.h"
#include "door/door.h"

namespace qln {
void DoorOpenPort(Door&) {}
void DoorClosePort(Door&, bool) {}
void DoorHangUp(Door&) {}
}  // namespace qln
