// qlngen.cpp - builds a complete BBS tree: qlngen <dir> [--seed N] [--conferences N]
// [--messages N] [--caller NAME] [--local] [--network] [--data DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cli.h"
#include "tools/gen/gen.h"

static const char kUsage[] =
    "Usage: qlngen <dir> [--seed N] [--conferences N] [--messages N] [--caller NAME]\n"
    "              [--local] [--network] [--data DIR]\n"
    "Builds a BBS tree under <dir> (drive C: is <dir>/c) for the door to run on.\n"
    "See qlngen(1).\n";

// Prints the usage text and fails.
static int Usage() { return qln::CliUsageError("qlngen", kUsage); }

int main(int argc, char** argv) {
  // These two count only as the first argument; later, as options of their own, they end in
  // Usage().
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0))
    return qln::CliStandardOptions(argc, argv, "qlngen", kUsage);
  qln::GenOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the value, so the loop does not read it again as an argument. Null means the
    // option came last. The value is taken as it is, even when it starts with '-'.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--local") {
      o.remoteCaller = false;
    } else if (a == "--network") {
      o.network = true;
    } else if (a == "--seed" || a == "--conferences" || a == "--messages" || a == "--caller" || a == "--data") {
      if (!(v = value())) return Usage();
      if (a == "--seed") o.seed = uint32_t(std::strtoul(v, nullptr, 10));
      // atoi gives 0 for text that is not a number, which the range check after the loop turns
      // down for the conferences.
      if (a == "--conferences") o.conferences = std::atoi(v);
      if (a == "--messages") o.messages = std::atoi(v);
      if (a == "--caller") o.callerName = v;
      if (a == "--data") o.dataDir = v;
    } else if (!a.empty() && a[0] != '-' && o.dir.empty()) {
      // Only the first bare word becomes the directory; a second one ends in Usage().
      o.dir = a;
    } else {
      return Usage();
    }
  }
  // The limit of 1024 conferences is also the size of the translation table in DoorFiles(), which
  // is indexed by conference number, so raise both together.
  if (o.dir.empty() || o.conferences < 1 || o.conferences > 1024 || o.messages < 0 || o.messages > 32000)
    return Usage();
  qln::GenResult r = qln::GenerateBbs(o);
  if (!r.ok) {
    std::fprintf(stderr, "qlngen: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("BBS tree in %s: %zu conferences, %zu messages, caller %s (record %d)\n", r.root.c_str(),
              r.conferences.size(), r.messages.size(), r.callerName.c_str(), r.callerRecord);
  std::printf("run the door with: QUILON_DRIVES=\"%s\" quilon QUILON.CFG /L   (in %s)\n", r.drives.c_str(),
              r.homeHost.c_str());
  return 0;
}
