// session_download_bench - a whole D at the real door against the tools alone,
// and the D's scan at 10, 100 and 1,000 conferences.
//
// The whole D: the door side starts quilon for a remote caller on a
// pseudo-terminal (a generated BBS of 40 conferences x 500 messages) and
// times D from the command to the caller's rz having the packet complete (the
// scan, the packet build, zip, ZMODEM through the door's line, and the two
// questions between, answered at once). A door makes one D (its pointers
// then stand), so each round starts enough doors at once, each on a copy of
// the BBS, for the side to last the minimum time (300 ms), and times their
// D's one after another. The baseline does the same work by the simplest
// means: it reads every message file and index the packet is taken from
// whole, writes the door's member files with one write each, makes the
// packet of them with "zip -j -q" and sends it with "sz -b" to rz on the same
// kind of line, as often. Target: the door adds at most 10 %. (The ratio
// against zip and sz alone, the members not made, is shown beside.)
//
// The scale: the same 10,000 messages in 10, 100 and 1,000 conferences,
// every one new to the caller; one door each, the scan timed from D to the
// packet question and declined (the work directory emptied between, as a
// first D finds it). Target: at most 20 us per conference beyond its messages.
// Beside it, the floor: the system calls the scan makes for a conference,
// alone on the same bases and disk, with and without the index file made.
// usage: session_download_bench [conferences] [messages per conference]
//        session_download_bench scan N   (three scans at N conferences alone, for strace or perf)
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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

// Ends a caller's program: SIGTERM, and the wait for it.
void EndProgram(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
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

// The host path of a generated conference's message file (its C: name under drive C's directory).
std::string BaseHost(const GenResult& g, const GenConference& c) {
  std::string host = g.cHost + c.messageFile.substr(2);
  std::replace(host.begin() + long(g.cHost.size()), host.end(), '\\', '/');
  return host;
}

// The number in seen just before the last " Bytes" after label (-1 when none).
int64_t ShownNumber(const std::string& seen, const std::string& label, const std::string& unit) {
  const size_t at = seen.rfind(label);
  const size_t end = at == std::string::npos ? at : seen.find(unit, at);
  const size_t digits = end == std::string::npos ? end : seen.find_last_not_of("-0123456789", end - 1) + 1;
  return digits == std::string::npos ? -1 : std::atoll(seen.c_str() + digits);
}

// One generated BBS the door runs on, with what a session writes back kept.
struct BenchBbs {
  std::string root, home, drives, work, watch, doorRecv;
  BenchFiles written;
};

// A BBS in root (the generated one, or a copy of it) with a receive
// directory and a watch directory of its own.
BenchBbs MakeBbs(const GenResult& g, const std::string& root) {
  BenchBbs b;
  b.root = root;
  if (root != g.root) fs::copy(g.root, root, fs::copy_options::recursive);
  b.home = root + g.homeHost.substr(g.root.size());
  b.drives = "C=" + root + g.cHost.substr(g.root.size());
  b.work = b.home + "/WORK";
  b.watch = root + "/watch";
  b.doorRecv = root + "/door-rz";
  fs::create_directories(b.watch);
  fs::create_directories(b.doorRecv);
  const std::string pcb = root + g.cHost.substr(g.root.size()) + "/PCB/";
  for (const char* f : {"users", "qlextusr", "NODE1/PCBOARD.SYS"}) b.written.Keep(pcb + f);
  return b;
}

// A BBS for the benchmark: every message new to the caller, no day's limit.
GenResult Generate(const std::string& dir, int conferences, int messages, bool even) {
  GenOptions o;
  o.dir = dir;
  o.conferences = conferences;
  o.messages = messages;
  o.evenBases = even;
  o.allNew = true;
  o.remoteCaller = true;
  o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
  GenResult g = GenerateBbs(o);
  if (g.ok) BenchNoDailyLimit(g.configHost);
  return g;
}

// The door on one BBS, started at once with others and brought to its menu.
std::unique_ptr<BenchCaller> StartDoor(const std::string& quilon, const BenchBbs& b) {
  b.written.Restore();
  return std::make_unique<BenchCaller>(quilon, b.home, b.drives, std::vector<std::string>{"QUILON.CFG"},
                                       std::vector<std::pair<std::string, std::string>>{{"QUILON_WATCH_DIR", b.watch}});
}

// What the whole-D comparison finds out along the way.
struct WholeD {
  std::string failure, packetName = "DEMOBBS.QWK";  // the BBS's id, as the generator names it
  int64_t packetBytes = 0;
  int packetMessages = 0;
  // The fastest run of each side, and its parts: the door's to the packet
  // question, to the transfer question and to the end; the tools' zip and send.
  std::array<double, 2> fastest = {0, 0};
  std::array<double, 3> toolPhases = {0, 0, 0};
  std::array<double, 3> phases = {0, 0, 0};
};

// One D at a door waiting at its menu: seconds from the command to the
// caller's rz having the packet complete (0 on a failure, said in w).
double DoorD(BenchCaller& door, const BenchBbs& b, WholeD& w) {
  Empty(b.doorRecv);
  BenchFileWatch received(b.doorRecv);
  const auto t0 = bench::Clock::now();
  door.Send("D\r");
  if (!door.Expect("Do you want to download this packet? ", 60)) return w.failure = "no packet question", 0;
  const double scanned = BenchSince(t0);
  door.Send("Y\r");
  if (!door.Expect("Start transfer? ", 60)) return w.failure = "no transfer question", 0;
  const double archived = BenchSince(t0);
  const std::string& seen = door.Seen();
  const int64_t size = ShownNumber(seen, "Packet File Size  :", " Bytes");
  const int64_t captured = ShownNumber(seen, "Total Messages Captured: ", "\r");
  if (captured > 0) w.packetMessages = int(captured);
  if (size <= 0)
    return w.failure = "no packet size shown:\n" + seen.substr(seen.size() > 1500 ? seen.size() - 1500 : 0), 0;
  w.packetBytes = size;
  door.Send("\r");
  double s;
  {
    test::CallerBridge bridge(door.Master());
    pid_t rz = test::StartProgramOn(bridge.ProgramEnd(), b.doorRecv, {"rz", "-b", "-y"});
    // rz is ended once the file is complete: what it and the sender do after
    // that is outside the measure, and rz would wait seconds for the sender's
    // closing bytes.
    s = received.UntilComplete(w.packetName, size, t0, rz);
    EndProgram(rz);
  }
  if (s < 0) w.failure = "the door's packet did not arrive complete";
  if (std::getenv("QLN_BENCH_DEBUG_ROUNDS"))
    std::printf("  door: scan %.1f ms, zip %.1f ms, transfer %.1f ms\n", scanned * 1e3, (archived - scanned) * 1e3,
                (s - archived) * 1e3);
  if (s > 0 && (w.fastest[0] == 0 || s < w.fastest[0])) {
    w.fastest[0] = s;
    w.phases = {scanned, archived - scanned, s - archived};
  }
  return s < 0 ? 0 : s;
}

// The D's of one round: a door on each BBS, all started at once and brought
// to the menu (untimed), then each one's D timed in turn; their sum.
double DoorRound(const std::string& quilon, const std::vector<BenchBbs>& bbs, WholeD& w) {
  std::vector<std::unique_ptr<BenchCaller>> doors;
  for (const BenchBbs& b : bbs) doors.push_back(StartDoor(quilon, b));
  double sum = 0;
  for (size_t i = 0; i < doors.size() && w.failure.empty(); ++i) {
    if (!doors[i]->ToMenu()) return w.failure = "no menu:\n" + doors[i]->Seen(), 0;
    sum += DoorD(*doors[i], bbs[i], w);
  }
  // Hung up together, so that their ends are waited for at once.
  for (auto& door : doors) door->HangUp();
  const auto t0 = bench::Clock::now();
  for (auto& door : doors) door->End();
  if (std::getenv("QLN_BENCH_DEBUG_ROUNDS")) std::printf("  doors ended in %.1f ms\n", BenchSince(t0) * 1e3);
  return sum;
}

// The whole D against zip and sz alone. False when something failed.
bool CompareWholeD(const std::string& root, int conferences, int messages) {
  // The generated BBS stays as it is made; the doors run on copies of it.
  GenResult g = Generate(root + "/gen", conferences, messages, false);
  if (!g.ok) return std::fprintf(stderr, "session_download_bench: %s\n", g.error.c_str()), false;
  const std::string quilon = BenchProgram("door/quilon");
  WholeD w;
  std::vector<BenchBbs> bbs = {MakeBbs(g, root + "/bbs0")};
  // The first D gives the packet the tools get, its members and its size, and
  // the time of one D: as many doors as make up the minimum time are used.
  const double first = DoorRound(quilon, bbs, w);
  const std::string packet = OnlyFile(bbs[0].doorRecv);
  if (w.failure.empty() && packet.empty()) w.failure = "no packet received";
  if (!w.failure.empty()) return std::fprintf(stderr, "session_download_bench: %s\n", w.failure.c_str()), false;
  const int perRound = std::clamp(int(std::ceil(BenchMinSeconds() / std::max(first, 1e-3))), 1, 30);
  for (int i = 1; i < perRound; ++i) bbs.push_back(MakeBbs(g, root + "/bbs" + std::to_string(i)));

  const std::string members = root + "/members", toolRecv = root + "/tools-rz", toolOut = root + "/tools-zip";
  const std::string made = root + "/tools-members";
  for (const std::string& d : {members, toolRecv, toolOut, made}) fs::create_directories(d);
  w.packetName = fs::path(packet).filename().string();
  RunTool(members, {"unzip", "-o", "-qq", packet});
  // The members are made by the simplest means: every message file and index
  // the packet is taken from read whole, each member's bytes written at once.
  std::vector<std::pair<std::string, std::string>> memberBytes;  // name, bytes
  for (const auto& e : fs::directory_iterator(members)) {
    std::ifstream in(e.path(), std::ios::binary);
    memberBytes.emplace_back(e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::vector<std::string> sources;
  for (const GenConference& c : g.conferences) {
    sources.push_back(BaseHost(g, c));
    sources.push_back(BaseHost(g, c) + ".NDX");
  }
  std::vector<std::string> zipArgs = {"zip", "-j", "-q", toolOut + "/" + w.packetName};
  const int memberCount = int(memberBytes.size());
  for (const auto& [name, bytes] : memberBytes) zipArgs.push_back(made + "/" + name);
  std::vector<char> readBuf(1 << 20);
  auto makeMembers = [&] {
    for (const std::string& f : sources) {
      const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      while (fd >= 0 && read(fd, readBuf.data(), readBuf.size()) > 0) {
      }
      if (fd >= 0) close(fd);
    }
    for (const auto& [name, bytes] : memberBytes) {
      const int fd = open((made + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) w.failure = "a member not written";
      if (fd >= 0) close(fd);
    }
  };

  auto toolsD = [&]() -> double {
    Empty(toolOut);
    Empty(toolRecv);
    Empty(made);
    int master = -1, slave = -1;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    test::CallerBridge bridge(master);
    BenchFileWatch received(toolRecv);
    const auto t0 = bench::Clock::now();
    makeMembers();
    const double built = BenchSince(t0);
    const int zip = RunTool(toolOut, zipArgs);
    const double zipped = BenchSince(t0);
    pid_t rz = test::StartProgramOn(bridge.ProgramEnd(), toolRecv, {"rz", "-b", "-y"});
    // The protocol file's own send line ("sz -b", progress to stderr as at the
    // door, which shows it in its window); stderr here is /dev/null.
    pid_t sz = test::StartProgramOn(slave, toolOut, {"sz", "-b", w.packetName});
    const double s = received.UntilComplete(w.packetName, int64_t(fs::file_size(toolOut + "/" + w.packetName)), t0, rz);
    EndProgram(rz);
    EndProgram(sz);
    if (std::getenv("QLN_BENCH_DEBUG_ROUNDS"))
      std::printf("  tools: members %.1f ms, zip %.1f ms, transfer %.1f ms\n", built * 1e3, (zipped - built) * 1e3,
                  (s - zipped) * 1e3);
    if (s > 0 && (w.fastest[1] == 0 || s < w.fastest[1])) {
      w.fastest[1] = s;
      w.toolPhases = {built, zipped - built, s - zipped};
    }
    close(slave);
    close(master);
    if (zip != 0 || s < 0)
      w.failure = "zip ended with " + std::to_string(zip) + (s < 0 ? ", sz's packet did not arrive complete" : "");
    return s < 0 ? 0 : s;
  };

  std::printf("packet %s: %lld bytes, %d members, %d messages of %zu in %zu conferences; %d D's a round\n",
              w.packetName.c_str(), (long long)w.packetBytes, memberCount, w.packetMessages, g.messages.size(),
              g.conferences.size(), perRound);
  BenchSide door{"door", [&] { return DoorRound(quilon, bbs, w); }, perRound};
  BenchResult r = BenchCompare("whole D (scan, build, zip, ZMODEM)", door, {"tools", toolsD}, 1.1);
  if (std::getenv("QLN_BENCH_DEBUG_ROUNDS")) {
    for (size_t i = 0; i < r.work.rounds.size(); ++i)
      std::printf("  round %zu: door %.1f ms, tools %.1f ms\n", i, r.work.rounds[i] * 1e3, r.base.rounds[i] * 1e3);
  }
  std::printf("  fastest door run: scan and build %s, bulletins, new files and zip %s, transfer %s\n",
              BenchTime(w.phases[0]).c_str(), BenchTime(w.phases[1]).c_str(), BenchTime(w.phases[2]).c_str());
  std::printf("  fastest tools run: members %s, zip %s, transfer %s\n", BenchTime(w.toolPhases[0]).c_str(),
              BenchTime(w.toolPhases[1]).c_str(), BenchTime(w.toolPhases[2]).c_str());
  // Against zip and sz alone (the members made for nothing), as the line was before the members counted.
  if (r.base.Best() > w.toolPhases[0])
    std::printf("  against zip and sz alone (the fastest members' making taken off): ratio %.2f\n",
                r.work.Best() / (r.base.Best() - w.toolPhases[0]));
  // Each round's two sides ran one after the other: their ratio leaves out
  // what the machine did between rounds.
  std::vector<double> inRound;
  for (size_t i = 0; i < r.work.rounds.size() && i < r.base.rounds.size(); ++i)
    if (r.base.rounds[i] > 0) inRound.push_back(r.work.rounds[i] / r.base.rounds[i]);
  std::sort(inRound.begin(), inRound.end());
  if (!inRound.empty())
    std::printf("  ratio within a round: best %.2f, median %.2f, worst %.2f\n", inRound.front(),
                inRound[inRound.size() / 2], inRound.back());
  const bool same = fs::exists(bbs[0].doorRecv + "/" + w.packetName) && fs::exists(toolRecv + "/" + w.packetName) &&
                    fs::file_size(toolRecv + "/" + w.packetName) > 0;
  BenchCheck("whole D: both packets received", w.failure.empty() && same, w.failure.empty() ? "yes" : w.failure);
  return w.failure.empty();
}

// The system calls a D's scan makes for one conference, alone, on the same
// disk and the same bases (as strace shows them at the door): the name
// cache's check of the bases' directory, the base and its index opened, their
// status, header, index and texts read, the door log's line, the packet's
// index file made exclusively (as root, the user and the directory's status
// it asks for its owner, and its own), its records written, all closed.
struct ScanCalls {
  std::vector<std::string> bases;  // host paths of the message files
  std::string bbsDir, work, log;
  std::vector<char> buf = std::vector<char>(65536);

  // Seconds for one pass over every base (with or without making the index
  // files); those made are removed first (untimed).
  double Pass(bool make) {
    for (size_t c = 0; c < bases.size(); ++c) unlink((work + "/" + std::to_string(c) + ".NDX").c_str());
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const auto t0 = bench::Clock::now();
    struct stat st;
    for (size_t c = 0; c < bases.size(); ++c) {
      stat(bbsDir.c_str(), &st);
      const int msg = open(bases[c].c_str(), O_RDONLY | O_CLOEXEC);
      fstat(msg, &st);
      (void)!pread(msg, buf.data(), 16, 0);
      const int ndx = open((bases[c] + ".NDX").c_str(), O_RDONLY | O_CLOEXEC);
      fstat(ndx, &st);
      (void)!pread(ndx, buf.data(), 16384, 0);
      (void)!pread(msg, buf.data(), 65536, 128);
      (void)!write(logFd, "Conference 499           : 5  Extracted\n", 40);
      close(ndx);
      if (!make) {
        close(msg);
        continue;
      }
      const std::string name = work + "/" + std::to_string(c) + ".NDX";
      (void)!geteuid();
      const int out = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      (void)!geteuid();
      stat(work.c_str(), &st);
      fstat(out, &st);
      (void)!pwrite(out, buf.data(), 40, 0);
      close(out);
      close(msg);
    }
    const double s = BenchSince(t0);
    close(logFd);
    return s;
  }
};

// The scan's calls for a generated BBS's bases, the index files made in a directory of the work's file system.
ScanCalls ScanCallsOn(const GenResult& g, const std::string& scratch) {
  ScanCalls calls;
  for (const GenConference& c : g.conferences) {
    calls.bases.push_back(BaseHost(g, c));
  }
  calls.bbsDir = g.cHost + "/PCB";
  calls.work = scratch;
  calls.log = scratch + ".log";
  fs::create_directories(scratch);
  return calls;
}

// The D's scan at 10, 100 and 1,000 conferences holding the same messages.
bool ScanScale(const std::string& root) {
  const std::array<int, 3> sizes = {10, 100, 1000};
  constexpr int kMessages = 10000;
  const std::string quilon = BenchProgram("door/quilon");
  std::vector<BenchBbs> bbs;
  std::vector<ScanCalls> calls;
  for (int n : sizes) {
    GenResult g = Generate(root + "/scale" + std::to_string(n), n, kMessages / n, true);
    if (!g.ok) return std::fprintf(stderr, "session_download_bench: %s\n", g.error.c_str()), false;
    bbs.push_back(MakeBbs(g, g.root));
    calls.push_back(ScanCallsOn(g, g.root + "/calls"));
  }
  std::vector<std::unique_ptr<BenchCaller>> doors;
  for (const BenchBbs& b : bbs) doors.push_back(StartDoor(quilon, b));
  std::string failure;
  std::array<int, 3> captured = {0, 0, 0};
  // One scan: the work directory emptied (untimed), D, the packet question, N.
  auto scan = [&](size_t i) -> double {
    BenchCaller& door = *doors[i];
    Empty(bbs[i].work);
    const auto t0 = bench::Clock::now();
    door.Send("D\r");
    if (!door.Expect("Do you want to download this packet? ", 60)) return failure = "no packet question", 0;
    const double s = BenchSince(t0);
    captured[i] = int(ShownNumber(door.Seen(), "Total Messages Captured: ", "\r"));
    door.Send("N\r");
    if (!door.Expect("Command? ", 20)) return failure = "no menu after N", 0;
    return s;
  };
  for (size_t i = 0; i < doors.size(); ++i)
    if (!doors[i]->ToMenu()) failure = "no menu";
  std::array<BenchTimes, 3> t;
  for (size_t i = 0; i < doors.size() && failure.empty(); ++i) scan(i);  // warm-up
  for (int round = 0; round < BenchRounds() && failure.empty(); ++round)
    for (size_t k = 0; k < sizes.size(); ++k) {
      const size_t i = round % 2 ? sizes.size() - 1 - k : k;
      BenchRound({"scan", [&] { return scan(i); }}, &t[i]);
    }
  doors.clear();
  if (!failure.empty()) return std::fprintf(stderr, "session_download_bench: scale: %s\n", failure.c_str()), false;
  for (size_t i = 0; i < sizes.size(); ++i)
    std::printf("  D's scan, %4d conferences: %s (median %s), %d messages captured\n", sizes[i],
                BenchTime(t[i].Best()).c_str(), BenchTime(t[i].Median()).c_str(), captured[i]);
  auto slope = [&](const std::array<BenchTimes, 3>& times, size_t a, size_t b) {
    return (times[b].Best() - times[a].Best()) / (sizes[b] - sizes[a]) * 1e6;
  };
  std::printf("  per conference: %.1f us from 10 to 100, %.1f us from 100 to 1,000\n", slope(t, 0, 1), slope(t, 1, 2));
  // The floor: the same system calls alone, timed the same way.
  std::array<BenchTimes, 3> floor, reads;
  for (int round = 0; round < BenchRounds(); ++round)
    for (size_t i = 0; i < sizes.size(); ++i) {
      BenchRound({"calls", [&] { return calls[i].Pass(true); }}, &floor[i]);
      BenchRound({"reads", [&] { return calls[i].Pass(false); }}, &reads[i]);
    }
  const double calls1 = slope(floor, 0, 2), index1 = calls1 - slope(reads, 0, 2);
  std::printf("  the scan's system calls alone: %.1f us per conference from 10 to 1,000", calls1);
  std::printf(", %.1f us of them making the packet's index file; the door adds %.1f us\n", index1,
              slope(t, 0, 2) - calls1);
  BenchValue("D's scan per conference (10 to 1,000)", slope(t, 0, 2), 20, "us");
  return true;
}

// Three scans at one door on 10,000 messages in the given number of
// conferences, each printed (for strace or perf). False when one failed.
bool ScanOnly(const std::string& root, int conferences) {
  GenResult g = Generate(root + "/scan", conferences, 10000 / conferences, true);
  if (!g.ok) return std::fprintf(stderr, "session_download_bench: %s\n", g.error.c_str()), false;
  const BenchBbs b = MakeBbs(g, g.root);
  std::unique_ptr<BenchCaller> door = StartDoor(BenchProgram("door/quilon"), b);
  if (!door->ToMenu()) return std::fprintf(stderr, "session_download_bench: no menu\n"), false;
  for (int i = 0; i < 3; ++i) {
    Empty(b.work);
    const auto t0 = bench::Clock::now();
    door->Send("D\r");
    if (!door->Expect("Do you want to download this packet? ", 60)) return false;
    std::printf("%.2f ms\n", BenchSince(t0) * 1e3);
    door->Send("N\r");
    if (!door->Expect("Command? ", 20)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "qln-dl-session-bench-XXXXXX").string();
  const std::string root = mkdtemp(tmpl.data());
  // "scan N": three scans at a door on N conferences alone.
  if (argc > 2 && std::string(argv[1]) == "scan") {
    const bool ok = ScanOnly(root, std::atoi(argv[2]));
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
  }
  bool ok = CompareWholeD(root, argc > 1 ? std::atoi(argv[1]) : 40, argc > 2 ? std::atoi(argv[2]) : 500);
  ok = ScanScale(root) && ok;
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
