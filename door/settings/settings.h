// settings.h - the caller's configuration menu and conference select screen.
#pragma once

namespace qln {

struct Door;

// Which conferences the select screen lists: all, the flagged, the unflagged.
enum class ConferenceDisplay { All, Flagged, Unflagged };

struct SettingsState {
  ConferenceDisplay DisplayMode = ConferenceDisplay::All;
};

void CallerConfigurationMenu(Door& d);  // the command C
void ConferenceSelectScreen(Door& d);

}  // namespace qln
