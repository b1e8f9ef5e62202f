// startup.h - the door's start-up, its main menu and its entry point.
//
// StartUp reads the command line, the configuration, the BBS's files and the
// door information file, greets the caller and validates the work directory;
// MainMenu then dispatches one command at a time until the session ends.
#pragma once

#include <string>
#include <string_view>

namespace qln {

struct Door;

// The command line's configuration file name and local flag.
struct CommandLine {
  std::string configFileName;
  bool local = false;
};
CommandLine ParseCommandLine(std::string_view line);

// Start-up steps up to the main menu. Returns 0 to go on, or the exit status
// when the door cannot start (configuration, door information file or user
// record unreadable: the message is on the console and on stderr).
int StartUp(Door& d, std::string_view commandLine);
// Validates (and enters or creates) the work directory; false when refused.
bool ValidateWorkDir(Door& d);
// The main menu loop; it ends only through EndSession.
[[noreturn]] void MainMenu(Door& d);
// The statistics screen of the menu command W.
void ShowStatistics(Door& d);
// "MM/DD/YY at HH:MM am" from LastDoorDate and LastDoorTime, with the defaults.
std::string LastDoorUseText(Door& d);
// StartUp and MainMenu on a prepared Door; the exit status.
int RunDoor(Door& d, std::string_view commandLine);
// The real program: builds the platform from the environment and runs the door.
int DoorMain(int argc, char** argv);

}  // namespace qln
