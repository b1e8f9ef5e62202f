// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/session/external.h"
#include "door/door.h"

namespace qln {
void SaveScreen(Door&) {}
void RestoreScreen(Door&) {}
void OpenShellWindow(Door&, int) {}
void CloseShellWindow(Door&) {}
void RunExternal(Door&, std::string_view, std::string_view, std::string_view, ChildLine) {}
int RunCommandLine(Door&, std::string_view) { return 1; }
void SysopShell(Door&) {}
}  // namespace qln
