// cli.cpp - --help, --version and the usage error (see cli.h).
#include "common/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef QLN_VERSION
// Used only when the build does not define the macro itself.
#define QLN_VERSION "unknown"
#endif
#ifndef QLN_DATADIR
#define QLN_DATADIR "/usr/local/share/quilon"
#endif

namespace qln {

const char* CliVersion() { return QLN_VERSION; }

// bin/../share/quilon beside the running program when it is there (the
// package installs under /usr whatever prefix the build had), else the
// prefix compiled in.
const char* CliDataDir() {
  static const std::string dir = [] {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, size_t(n)) : std::string();
    for (int up = 0; up < 2; ++up) {  // the program's name, then its bin directory
      const size_t slash = path.find_last_of('/');
      path.erase(slash == std::string::npos ? 0 : slash);
    }
    const std::string beside = path + "/share/quilon";
    struct stat st {};
    if (!path.empty() && stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside;
    return std::string(QLN_DATADIR);
  }();
  return dir.c_str();
}

// Writes the text to a stream as it is.
static void CliWrite(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

int CliUsageError(std::string_view program, std::string_view usage) {
  CliWrite(stderr, usage);
  // The precision bounds the print, because a string_view need not end in a NUL.
  std::fprintf(stderr, "Try '%.*s --help' for more information.\n", int(program.size()), program.data());
  return kUsageErrorStatus;
}

int CliStandardOptions(int argc, char** argv, std::string_view program, std::string_view usage) {
  // Only argv[1] is looked at, so --help after another argument is not answered here.
  if (argc < 2) return -1;
  const std::string_view a = argv[1];
  if (a == "--help") {
    CliWrite(stdout, usage);
    return 0;
  }
  if (a == "--version") {
    std::printf("%.*s (quilon) %s\n", int(program.size()), program.data(), QLN_VERSION);
    return 0;
  }
  // substr clips on short arguments, so "" or "-" just fails the match, while a bare "--" is
  // refused as unknown.
  if (a.substr(0, 2) == "--") {
    std::fprintf(stderr, "%.*s: unknown option %s\n", int(program.size()), program.data(), argv[1]);
    return CliUsageError(program, usage);
  }
  return -1;
}

// The drive map's word after a failure, when QUILON_DRIVES is unset.
void CliNoteUnsetDriveMap(std::string_view program, const std::string& start) {
  const char* drives = std::getenv("QUILON_DRIVES");
  if (drives && *drives) return;
  std::fprintf(stderr,
               "%.*s: QUILON_DRIVES is not set, so drive C: is the current directory (%s); set the BBS's drive "
               "map: QUILON_DRIVES=\"C=/srv/bbs/c\" %.*s ...\n",
               int(program.size()), program.data(), start.c_str(), int(program.size()), program.data());
}

}  // namespace qln
