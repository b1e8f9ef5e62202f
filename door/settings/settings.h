// settings.h - the caller's configuration menu and conference select screen.
#pragma once

namespace qln {

struct SettingsState {};

}  // namespace qln
