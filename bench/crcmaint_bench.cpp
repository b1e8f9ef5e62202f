// crcmaint_bench - qlncrc2 over about 100 MB of message bases against a plain
// sequential read of the same files, warm cache, on the shared harness.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/conffile.h"
#include "crcmaint/rebuild.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

using namespace qln;

namespace {

// One message file of about bytes bytes: messages of 1 to 20 text blocks.
std::string MakeBase(std::mt19937& rng, size_t bytes) {
  // The leading 128-byte block comes before the first message. Whole messages are then added until
  // the size is reached, so a file can run past bytes by part of its last message.
  std::string f(128, '\0');
  while (f.size() < bytes) {
    const int text = int(rng() % 20) + 1;
    std::string h(128, ' ');
    // Byte 9 counts the header block too: 1 text block gives 2, 20 give 21.
    h[9] = char(text + 1);
    f += h;
    for (int i = 0; i < text * 128; ++i) f += char('a' + rng() % 26);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int conferences = 20;
  // The argument is the total in MB; the default 100 gives 100 * 1048576 / 20 = 5242880 bytes per
  // base.
  const size_t perBase = (argc > 1 ? std::stoul(argv[1]) : 100) * 1024 * 1024 / conferences;
  char tmpl[] = "/tmp/qln-crcbench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/MSGS");
  char cwd[4096];
  std::string error;
  DosFs fs(DriveMap::Parse(("C=" + root).c_str(), getcwd(cwd, sizeof cwd), &error), cwd);

  // The fixed seed gives the same bases on every run, so timings can be compared between runs.
  std::mt19937 rng(7);
  std::vector<ConferenceRecord> recs(conferences, ConferenceRecord{});
  std::vector<std::string> hostFiles;
  for (int c = 0; c < conferences; ++c) {
    recs[size_t(c)].MessageFile = "C:\\MSGS\\CONF" + std::to_string(c);
    recs[size_t(c)].Name = "Conference " + std::to_string(c);
    hostFiles.push_back(root + "/MSGS/CONF" + std::to_string(c));
    // The temporary stream closes at the end of the statement, so each base is written out before
    // anything reads it.
    std::ofstream(hostFiles.back(), std::ios::binary) << MakeBase(rng, perBase);
  }
  ConferenceFile::Write(fs, "C:\\QLCONF.@@@", recs, &error);

  // Warm the page cache the same way for both runs.
  auto readAll = [&] {
    std::vector<char> buf(1 << 20);
    size_t total = 0;
    for (const std::string& f : hostFiles) {
      DosFile in;
      in.OpenHost(f, DosOpenMode::Read);
      int64_t off = 0, got;
      // Zero ends the file and a negative count ends it as well.
      while ((got = in.ReadAt(off, buf.data(), int64_t(buf.size()))) > 0) {
        off += got;
        total += size_t(got);
      }
    }
    return total;
  };
  size_t total = 0;
  // Results are ORed together over the warm-up and all rounds, so one nonzero result survives
  // later zero ones.
  int status = 0;
  CrcRebuild run;
  using namespace bench;
  BenchCompare("qlncrc2 rebuild",
               BenchTimed("qlncrc2", [&] { status |= RunCrcRebuild(fs, "C:", "C:\\QlnCrc.DAT", &run); }),
               BenchTimed("read", [&] { total = readAll(); }), 1.5);
  std::printf("  bases: %.1f MB in %d conferences, %lld messages, status %d\n", double(total) / 1048576.0, conferences,
              (long long)run.processed, status);
  std::filesystem::remove_all(root);
  // A missed target only shows in the printed line; the exit status comes from the rebuilds alone.
  return status;
}
