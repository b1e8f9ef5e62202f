// settings.h - the caller's configuration menu and conference select screen.
#pragma once

namespace qln {

struct Door;

struct SettingsState {};

void CallerConfigurationMenu(Door& d);  // the command C
void ConferenceSelectScreen(Door& d);

}  // namespace qln
