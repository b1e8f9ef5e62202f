// cli.cpp - --help, --version and the usage error (see cli.h).
#include "common/cli.h"

#include <cstdio>

#ifndef QLN_VERSION
// Used only when the build does not define the macro itself.
#define QLN_VERSION "unknown"
#endif
#ifndef QLN_DATADIR
#define QLN_DATADIR "/usr/local/share/quilon"
#endif

namespace qln {

const char* CliVersion() { return QLN_VERSION; }

const char* CliDataDir() { return QLN_DATADIR; }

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

}  // namespace qln
