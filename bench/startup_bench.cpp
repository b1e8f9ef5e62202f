// startup_bench - the door's start-up on a big BBS (10,000 users, 1,024
// conferences, from the generator) against reading the files the start-up
// reads.
//
// The door side starts the real quilon for a remote caller on a
// pseudo-terminal and stops the clock when the first prompt ("Press (Enter)")
// reaches the caller; the one-second wait the start-up makes for its greeting
// is taken off (it shows as the one pause of about a second in the output). The
// baseline starts this benchmark again as a program of its own that reads the
// same files (the files the start-up reads whole, and the caller's records
// of the users and extended user files) and then writes the prompt to the
// caller's line: the same process start, the same reads, the same line.
// usage: startup_bench [users] [conferences]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_door.h"
#include "tools/gen/gen.h"

using namespace qln;
using namespace qln::bench;

namespace {

constexpr char kPrompt[] = "Press (Enter)";

// One stretch of a file the start-up reads: offset and length (-1: to the end).
struct Stretch {
  std::string path;
  int64_t offset = 0, length = -1;
};

// The baseline's program: reads every stretch of the list file, then writes
// the prompt to the caller's line.
int ReadFilesMain(const char* listPath) {
  std::ifstream list(listPath);
  std::vector<char> buf(65536);
  uint64_t sum = 0;
  for (Stretch s; list >> s.offset >> s.length && std::getline(list >> std::ws, s.path);) {
    int fd = open(s.path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    for (int64_t off = s.offset, left = s.length < 0 ? INT64_MAX : s.length; left > 0;) {
      ssize_t n = pread(fd, buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))), off);
      if (n <= 0) break;
      sum += uint8_t(buf[0]);
      off += n;
      left -= n;
    }
    close(fd);
  }
  int line = open(std::getenv("QUILON_COM1"), O_RDWR | O_NOCTTY);
  const std::string prompt = std::string(kPrompt) + " " + std::to_string(sum % 10);
  return line >= 0 && write(line, prompt.data(), prompt.size()) > 0 ? 0 : 1;
}

// What the start-up reads before its first prompt, as strace shows it on the
// generated tree: small files whole, the conference file's header and first
// record, the caller's records of the users and extended user files.
std::vector<Stretch> StartupFiles(const GenResult& g) {
  const std::string c = g.cHost + "/PCB/";
  std::vector<Stretch> v = {{g.homeHost + "/QUILON.CFG"}};
  for (const char* f : {"PCBPROT.DAT", "NODE1/srconfig", "NODE1/PCBOARD.SYS", "NODE1/qlconf.sec", "DIR.LST", "BLT.LST"})
    v.push_back({c + f});
  v.push_back({c + "NODE1/qlconf.@@@", 0, 2 + 500});
  const int64_t rec = g.callerRecord - 1;
  v.push_back({c + "users", rec * 400, 400});
  const int64_t e = int64_t(g.conferences.size()) - 40, extLength = 4 * e + 3 * ((e + 7) / 8);
  if (e > 0) v.push_back({c + "qlextusr", rec * extLength, extLength});
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read-files") return ReadFilesMain(argv[2]);
  const int users = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int conferences = argc > 2 ? std::atoi(argv[2]) : 1024;
  std::string tmpl = (std::filesystem::temp_directory_path() / "qln-startup-bench-XXXXXX").string();
  const std::string root = mkdtemp(tmpl.data());
  GenOptions o;
  o.dir = root + "/bbs";
  o.users = users;
  o.conferences = conferences;
  o.messages = 3;
  o.remoteCaller = true;
  o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
  GenResult g = GenerateBbs(o);
  if (!g.ok) return std::fprintf(stderr, "startup_bench: %s\n", g.error.c_str()), 1;
  const std::string list = root + "/files";
  {
    std::ofstream out(list);
    for (const Stretch& s : StartupFiles(g)) out << s.offset << ' ' << s.length << ' ' << s.path << '\n';
  }
  std::printf("BBS: %zu users, %zu conferences\n", g.users.size(), g.conferences.size());

  // What a session writes back (the caller's records, PCBOARD.SYS), restored
  // before each door run so that every run starts the same call.
  std::vector<std::pair<std::string, std::string>> written;
  for (const char* f : {"users", "qlextusr", "NODE1/PCBOARD.SYS"}) {
    std::ifstream in(g.cHost + "/PCB/" + f, std::ios::binary);
    written.emplace_back(g.cHost + "/PCB/" + f, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  const std::string quilon = BenchProgram("door/quilon");
  bool doorOk = true, readerOk = true;
  int waits = 0, runs = 0;
  BenchCompare(
      "start-up to the first prompt",
      {"door",
       [&] {
         for (const auto& [path, bytes] : written) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
         // A watch directory of its own: two benches at once never share a node's socket.
         BenchCaller door(quilon, g.homeHost, g.drives, {"QUILON.CFG"}, {{"QUILON_WATCH_DIR", root + "/watch"}});
         if (!door.Expect(kPrompt)) {
           if (doorOk)
             std::fprintf(stderr, "startup_bench: the door showed no prompt; it sent:\n%s\n", door.Seen().c_str());
           doorOk = false;
         }
         double s = door.Elapsed();
         ++runs;
         if (door.LongestGap() >= 0.9) {  // the greeting's wait of one second
           s -= 1.0;
           ++waits;
         }
         return s;
       }},
      {"reads",
       [&] {
         BenchCaller reader(std::filesystem::read_symlink("/proc/self/exe").string(), root, g.drives,
                            {"--read-files", list});
         readerOk = reader.Expect(kPrompt) && readerOk;
         return reader.Elapsed();
       }},
      1.5);
  std::printf("  the greeting's wait taken off in %d of %d door runs\n", waits, runs);
  BenchCheck("start-up reached its prompt", doorOk && readerOk,
             std::string("door ") + (doorOk ? "yes" : "NO") + ", reader " + (readerOk ? "yes" : "NO"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return doorOk && readerOk ? 0 : 1;
}
