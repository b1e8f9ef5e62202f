// settings.h - the caller's configuration menu and conference select screen.
#pragma once

#include <cstdint>

namespace qln {

struct Door;

struct SettingsState {
  int16_t DisplayMode = 1;  // select screen: 1 all, 2 flagged, 3 unflagged
};

void CallerConfigurationMenu(Door& d);  // the command C
void ConferenceSelectScreen(Door& d);

}  // namespace qln
