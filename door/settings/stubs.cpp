// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/settings/settings.h"
#include "door/door.h"

namespace qln {
void CallerConfigurationMenu(Door&) {}
void ConferenceSelectScreen(Door&) {}
}  // namespace qln
