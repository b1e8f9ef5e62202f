// main.cpp - qlncrc2, the duplicate-check file rebuild: qlncrc2 <directory of the conference file>.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/cli.h"
#include "crcmaint/rebuild.h"
#include "platform/dosfs.h"

static const char kUsage[] =
    "Usage: qlncrc2 <directory of the conference file>\n"
    "Rebuilds the duplicate-check file QlnCrc.DAT in the current directory from\n"
    "every message of every conference (the conference file is <dir>\\QLCONF.@@@).\n"
    "DOS names reach the host through QUILON_DRIVES. See qlncrc2(1).\n";

int main(int argc, char** argv) {
  if (int rc = qln::CliStandardOptions(argc, argv, "qlncrc2", kUsage); rc >= 0) return rc;
  // The whole argument text, leading blanks and tabs skipped, names the directory.
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) dir += ' ';
    dir += argv[i];
  }
  const size_t start = dir.find_first_not_of(" \t");
  dir.erase(0, start == std::string::npos ? dir.size() : start);
  while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) dir.pop_back();
  if (dir.empty()) return qln::CliUsageError("qlncrc2", kUsage);
  std::string cwdError;
  const std::string cwd = qln::StartDirectory(&cwdError);
  if (cwd.empty()) {
    std::fprintf(stderr, "qlncrc2: %s\n", cwdError.c_str());
    return 1;
  }
  std::string mapError;
  qln::DosFs fs(qln::DriveMap::FromEnvironment(cwd, &mapError), cwd);
  if (!mapError.empty()) std::fprintf(stderr, "qlncrc2: %s\n", mapError.c_str());

  qln::CrcRebuild run;
  run.plain = !isatty(STDOUT_FILENO);  // a pipe or cron: plain lines
  run.write = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  run.warn = [](std::string_view s) { std::fprintf(stderr, "qlncrc2: %.*s\n", int(s.size()), s.data()); };
  const int status = qln::RunCrcRebuild(fs, dir, "QlnCrc.DAT", &run);
  if (status != 0) qln::CliNoteUnsetDriveMap("qlncrc2", cwd);
  return status;
}
