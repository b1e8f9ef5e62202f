// session_download_bench - a whole D at the real door against the tools alone.
//
// The door side starts quilon for a remote caller on a pseudo-terminal (a
// generated BBS of 40 conferences x 500 messages), goes to the menu, and
// times D: from the command to the caller's rz having the packet complete
// (the scan, the packet build, zip, ZMODEM through the door's line, and the
// two questions between, answered at once). The baseline makes the same
// packet from the same member files with "zip -j -q" and sends it with
// "sz -b" to rz on the same kind of line. Target: the door adds at most 10 %
// (issue 18); at most 1.3x is the step before (issue 21).
// usage: session_download_bench [conferences] [messages per conference]
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_door.h"
#include "tests/e2e/caller_end.h"
#include "tools/gen/gen.h"

using namespace qln;
using namespace qln::bench;
namespace fs = std::filesystem;

namespace {

// Runs argv (looked up on PATH) in dir, output discarded; its exit status.
int RunTool(const std::string& dir, std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Waits for pid up to seconds, checking every millisecond; its exit status, -1 when it was ended.
int WaitFor(pid_t pid, double seconds) {
  const auto t0 = bench::Clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (BenchSince(t0) > seconds) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Seconds from t0 until file has size bytes (the caller's packet complete),
// -1 when it does not within a minute. rz is ended then: what it and the
// sender do after the file is complete is outside the measure, and rz would
// wait seconds for the sender's closing bytes.
double UntilComplete(const std::string& file, int64_t size, pid_t rz, bench::Clock::time_point t0) {
  double s = -1;
  for (std::error_code ec; BenchSince(t0) < 60; usleep(500)) {
    if (int64_t(fs::file_size(file, ec)) >= size && !ec) {
      s = BenchSince(t0);
      break;
    }
    if (waitpid(rz, nullptr, WNOHANG) == rz) return -1;
  }
  kill(rz, SIGTERM);
  WaitFor(rz, 3);
  return s;
}

// The one file in dir (empty when none).
std::string OnlyFile(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) return e.path().string();
  return "";
}

// Empties dir.
void Empty(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "qln-dl-session-bench-XXXXXX").string();
  const std::string root = mkdtemp(tmpl.data());
  // A watch directory of its own: another door on this machine holding
  // /run/quilon/node1.sock cannot change what the door's start-up costs.
  setenv("QUILON_WATCH_DIR", (root + "/watch").c_str(), 1);
  GenOptions o;
  o.dir = root + "/bbs";
  o.conferences = argc > 1 ? std::atoi(argv[1]) : 40;
  o.messages = argc > 2 ? std::atoi(argv[2]) : 500;
  o.remoteCaller = true;
  o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
  GenResult g = GenerateBbs(o);
  if (!g.ok) return std::fprintf(stderr, "session_download_bench: %s\n", g.error.c_str()), 1;
  const std::string doorRecv = root + "/door-rz", members = root + "/members", toolRecv = root + "/tools-rz",
                    toolOut = root + "/tools-zip";
  for (const std::string& d : {doorRecv, members, toolRecv, toolOut}) fs::create_directories(d);
  // No daily limit in the way: lines 19 to 24 of the configuration (messages per day by connect speed).
  {
    std::ifstream in(g.configHost, std::ios::binary);
    std::string cfg(std::istreambuf_iterator<char>(in), {}), out;
    size_t line = 1;
    for (size_t i = 0; i < cfg.size(); ++line) {
      size_t end = cfg.find("\r\n", i);
      end = end == std::string::npos ? cfg.size() : end + 2;
      out += line >= 19 && line <= 24 ? std::string("32000\r\n") : cfg.substr(i, end - i);
      i = end;
    }
    std::ofstream(g.configHost, std::ios::binary | std::ios::trunc) << out;
  }
  // Every message new to the caller: its last-read pointers (MBF numbers) of the first 40 conferences set to 0.
  {
    std::fstream users(g.cHost + "/PCB/users", std::ios::in | std::ios::out | std::ios::binary);
    users.seekp((g.callerRecord - 1) * 400 + 225);
    users << std::string(4 * 40, '\0');
  }
  // What a session writes back, restored before each run so that every D finds the same new messages.
  std::vector<std::pair<std::string, std::string>> written;
  for (const char* f : {"users", "qlextusr", "NODE1/PCBOARD.SYS"}) {
    std::ifstream in(g.cHost + "/PCB/" + f, std::ios::binary);
    if (in) written.emplace_back(g.cHost + "/PCB/" + f, std::string(std::istreambuf_iterator<char>(in), {}));
  }

  const std::string quilon = BenchProgram("door/quilon");
  std::string failure, packetName = "DEMOBBS.QWK";  // the BBS's id, as the generator names it
  int64_t packetBytes = 0;
  int packetMessages = 0;
  // The fastest run of each side, and its parts: the door's to the packet
  // question, to the transfer question and to the end; the tools' zip and send.
  std::array<double, 2> fastest = {0, 0}, toolPhases = {0, 0};
  std::array<double, 3> phases = {0, 0, 0};
  auto doorD = [&]() -> double {
    for (const auto& [path, bytes] : written) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    Empty(doorRecv);
    BenchCaller door(quilon, g.homeHost, g.drives, {"QUILON.CFG"});
    if (!door.Expect("Press (Enter) ")) return failure = "no greeting", 0;
    // An Enter typed before the door reads its line may be dropped as type-ahead: typed again.
    bool menu = false;
    for (int i = 0; i < 10 && !menu; ++i) {
      door.Send("\r");
      menu = door.Expect("Command? ", 2);
    }
    if (!menu) return failure = "no menu:\n" + door.Seen(), 0;
    const auto t0 = bench::Clock::now();
    door.Send("D\r");
    if (!door.Expect("Do you want to download this packet? ", 60)) return failure = "no packet question", 0;
    const double scanned = BenchSince(t0);
    door.Send("Y\r");
    if (!door.Expect("Start transfer? ", 60)) return failure = "no transfer question", 0;
    const double archived = BenchSince(t0);
    const std::string& seen = door.Seen();
    const size_t at = seen.rfind("Packet File Size  :");
    const size_t end = at == std::string::npos ? at : seen.find(" Bytes", at);  // the number just before it
    const size_t digits = end == std::string::npos ? end : seen.find_last_not_of("-0123456789", end - 1) + 1;
    const int64_t size = digits == std::string::npos ? -1 : std::atoll(seen.c_str() + digits);
    const size_t captured = seen.rfind("Total Messages Captured: ");
    if (captured != std::string::npos) packetMessages = std::atoi(seen.c_str() + captured + 25);
    if (size <= 0)
      return failure = "no packet size shown:\n" + seen.substr(seen.size() > 1500 ? seen.size() - 1500 : 0), 0;
    packetBytes = size;
    door.Send("\r");
    double s;
    {
      test::CallerBridge bridge(door.Master());
      pid_t rz = test::StartProgramOn(bridge.ProgramEnd(), doorRecv, {"rz", "-b", "-y"});
      s = UntilComplete(doorRecv + "/" + packetName, size, rz, t0);
    }
    if (s < 0) failure = "the door's packet did not arrive complete";
    if (std::getenv("QLN_BENCH_DEBUG_ROUNDS"))
      std::printf("  door: scan %.1f ms, zip %.1f ms, transfer %.1f ms\n", scanned * 1e3, (archived - scanned) * 1e3,
                  (s - archived) * 1e3);
    if (s > 0 && (fastest[0] == 0 || s < fastest[0])) {
      fastest[0] = s;
      phases = {scanned, archived - scanned, s - archived};
    }
    return s < 0 ? 0 : s;
  };
  // The first D gives the packet the tools get: its members and its size.
  doorD();
  const std::string packet = OnlyFile(doorRecv);
  if (failure.empty() && packet.empty()) failure = "no packet received";
  if (!failure.empty()) {
    std::fprintf(stderr, "session_download_bench: %s\n", failure.c_str());
    std::error_code ec;
    fs::remove_all(root, ec);
    return 1;
  }
  packetName = fs::path(packet).filename().string();
  RunTool(members, {"unzip", "-o", "-qq", packet});
  std::vector<std::string> zipArgs = {"zip", "-j", "-q", toolOut + "/" + packetName};
  int memberCount = 0;
  for (const auto& e : fs::directory_iterator(members)) zipArgs.push_back(e.path().string()), ++memberCount;

  auto toolsD = [&]() -> double {
    Empty(toolOut);
    Empty(toolRecv);
    int master = -1, slave = -1;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    test::CallerBridge bridge(master);
    const auto t0 = bench::Clock::now();
    const int zip = RunTool(toolOut, zipArgs);
    const double zipped = BenchSince(t0);
    pid_t rz = test::StartProgramOn(bridge.ProgramEnd(), toolRecv, {"rz", "-b", "-y"});
    // The protocol file's own send line ("sz -b", progress to stderr as at the
    // door, which shows it in its window); stderr here is /dev/null.
    pid_t sz = test::StartProgramOn(slave, toolOut, {"sz", "-b", packetName});
    const double s =
        UntilComplete(toolRecv + "/" + packetName, int64_t(fs::file_size(toolOut + "/" + packetName)), rz, t0);
    kill(sz, SIGTERM);
    WaitFor(sz, 3);
    if (std::getenv("QLN_BENCH_DEBUG_ROUNDS"))
      std::printf("  tools: zip %.1f ms, transfer %.1f ms\n", zipped * 1e3, (s - zipped) * 1e3);
    if (s > 0 && (fastest[1] == 0 || s < fastest[1])) {
      fastest[1] = s;
      toolPhases = {zipped, s - zipped};
    }
    close(slave);
    close(master);
    if (zip != 0 || s < 0)
      failure = "zip ended with " + std::to_string(zip) + (s < 0 ? ", sz's packet did not arrive complete" : "");
    return s < 0 ? 0 : s;
  };

  std::printf("packet %s: %lld bytes, %d members, %d messages of %zu in %zu conferences\n", packetName.c_str(),
              (long long)packetBytes, memberCount, packetMessages, g.messages.size(), g.conferences.size());
  // One D of each side a round, in more rounds than the harness's default:
  // the best single runs are compared, and each takes tens of milliseconds.
  BenchResult r = BenchCompare("whole D (scan, build, zip, ZMODEM)", {"door", doorD}, {"zip+sz", toolsD}, 1.1,
                               BenchEnv("QLN_BENCH_ROUNDS", 21), 0);
  if (std::getenv("QLN_BENCH_DEBUG_ROUNDS")) {
    for (size_t i = 0; i < r.work.rounds.size(); ++i)
      std::printf("  round %zu: door %.1f ms, tools %.1f ms\n", i, r.work.rounds[i] * 1e3, r.base.rounds[i] * 1e3);
  }
  std::printf("  fastest door run: scan and build %s, bulletins, new files and zip %s, transfer %s\n",
              BenchTime(phases[0]).c_str(), BenchTime(phases[1]).c_str(), BenchTime(phases[2]).c_str());
  std::printf("  fastest tools run: zip %s, transfer %s\n", BenchTime(toolPhases[0]).c_str(),
              BenchTime(toolPhases[1]).c_str());
  // Each round's two runs came one after the other: their ratio leaves out
  // what the machine did between rounds.
  std::vector<double> perRound;
  for (size_t i = 0; i < r.work.rounds.size() && i < r.base.rounds.size(); ++i)
    if (r.base.rounds[i] > 0) perRound.push_back(r.work.rounds[i] / r.base.rounds[i]);
  std::sort(perRound.begin(), perRound.end());
  if (!perRound.empty())
    std::printf("  ratio within a round: best %.2f, median %.2f, worst %.2f\n", perRound.front(),
                perRound[perRound.size() / 2], perRound.back());
  std::printf("  issue 21's step: ratio %.2f against 1.30: %s\n", r.ratio,
              r.ratio > 0 && r.ratio <= 1.3 ? "met" : "missed");
  const bool same = fs::exists(doorRecv + "/" + packetName) && fs::exists(toolRecv + "/" + packetName) &&
                    fs::file_size(toolRecv + "/" + packetName) > 0;
  BenchCheck("whole D: both packets received", failure.empty() && same, failure.empty() ? "yes" : failure);
  std::error_code ec;
  fs::remove_all(root, ec);
  return failure.empty() ? 0 : 1;
}
