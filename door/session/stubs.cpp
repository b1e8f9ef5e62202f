// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/session/external.h"
#include "door/door.h"

namespace qln {
}  // namespace qln
