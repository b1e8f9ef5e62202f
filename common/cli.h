// cli.h - what every program of the system answers alike: --help, --version,
// the usage-error status, where the installed shared data lives, and the
// word on a drive map left unset.
#pragma once

#include <string>
#include <string_view>

namespace qln {

// Exit status of a program started with a wrong command line.
constexpr int kUsageErrorStatus = 2;

// The system's version, as the build was configured ("4.2.0").
const char* CliVersion();
// The installed shared data directory (menus, help, examples): share/quilon
// beside the program's bin directory when it is there, else <prefix>/share/quilon.
const char* CliDataDir();

// Answers argv[1] when it is --help (usage on stdout, status 0) or --version
// (status 0); another argument starting with "--" is a usage error (usage on
// stderr, status 2). Returns -1 when the program should go on.
int CliStandardOptions(int argc, char** argv, std::string_view program, std::string_view usage);

// The usage text on stderr and the usage-error status.
int CliUsageError(std::string_view program, std::string_view usage);

// After a name that could not be found: when QUILON_DRIVES is unset, the line
// "<program>: QUILON_DRIVES is not set, so drive C: is the current directory
// (<start>); ..." on stderr; nothing when it is set.
void CliNoteUnsetDriveMap(std::string_view program, const std::string& start);

}  // namespace qln
