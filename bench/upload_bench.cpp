// upload_bench - the import of 10,000 replies beside the message-base append
// code alone on the same messages, on the shared harness: first as the caller
// sees it, at the real door over a pseudo-terminal (from "Transfer Complete."
// after the caller's sz to the line with the total imported: the unpacking,
// the import and its listing line of every reply on the caller's line), then
// in-process (ImportMessages alone); then the import of 1,000 replies
// against an empty QlnCrc.DAT and one of 1,000,000 records whose last record
// is the CRC-32 of one reply, which must be rejected as a duplicate.
// Duplicate check and mail waiting are on.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_door.h"
#include "bench_support.h"
#include "door/upload/import.h"
#include "support/layouts.h"
#include "tests/door/upload_fixture.h"
#include "tests/e2e/caller_end.h"
#include "tools/gen/gen.h"

using namespace qln;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<test::RepMessage> Replies(int count) {
  std::vector<test::RepMessage> msgs;
  for (int i = 0; i < count; ++i) {
    test::RepMessage m;
    m.conference = std::to_string(i % 3);
    m.to = "SOMEONE ELSE";
    m.subject = "Reply " + std::to_string(i);
    m.text = "This is reply number " + std::to_string(i) + std::string(size_t(200 + i % 300), '.');
    msgs.push_back(m);
  }
  return msgs;
}

// Sets the BBS's directories (all but the work directory, which the unpacking
// has just written) ten seconds back, as those of a BBS that has been running.
// Done before the clock starts.
void AgeTree(const std::string& root) {
  timespec old[2];
  clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 10;
  old[1] = old[0];
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_directory() && e.path().filename() != "WORK") utimensat(AT_FDCWD, e.path().c_str(), old, 0);
  utimensat(AT_FDCWD, root.c_str(), old, 0);
  // Their status times cannot be set back: let them age past the resolve cache's 100 ms too.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Imports the replies into a fresh BBS whose store holds storeRecords values,
// the last of them planted's text CRC when planted is given.
double ImportSeconds(const std::vector<test::RepMessage>& msgs, uint32_t storeRecords, int32_t* imported,
                     const test::RepMessage* planted = nullptr) {
  test::UploadBbs bbs;
  bbs.PutReply(msgs);
  std::string store;
  store.reserve(size_t(storeRecords) * 4);
  for (uint32_t i = 0; i < storeRecords; ++i) store += U32Bytes(i * 2654435761u + 12345u);
  if (planted) store.replace(store.size() - 4, 4, U32Bytes(fixture::Crc32(test::RepText(planted->text))));
  bbs.Put("DOOR/QlnCrc.DAT", store);
  bbs.d.s.UpdateMailWaiting = -1;
  bbs.d.ul.ImportStatus = ImportState::Started;
  AgeTree(bbs.root);
  const auto t0 = Clock::now();
  ImportMessages(bbs.d);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  *imported = bbs.d.ul.ImportedCount;
  return s;
}

// One conference's base for the append: its DOS name and its echo flag.
struct AppendBase {
  std::string name;
  bool echoed = false;
};

// Seconds for msgs through MessageBase::AppendMessage alone, conference by
// conference as they come (bases[c] for conference c), from the given sender.
double AppendAll(const DosFs& fs, const std::vector<test::RepMessage>& msgs, const std::vector<AppendBase>& bases,
                 const std::string& from) {
  std::vector<std::string> texts;
  for (const test::RepMessage& m : msgs) texts.push_back(test::RepText(m.text));
  std::string err;
  const auto t0 = Clock::now();
  MessageBase mb;
  int current = -1;
  for (size_t i = 0; i < msgs.size(); ++i) {
    const int c = std::stoi(msgs[i].conference);
    if (c != current) {
      if (current >= 0) mb.WriteBaseHeader(&err);
      mb.Open(fs, bases[size_t(c)].name, &err);
      current = c;
    }
    MessageHeader h = MessageHeader::Make(' ', 0, msgs[i].date, msgs[i].time, msgs[i].to, from, msgs[i].subject,
                                          bases[size_t(c)].echoed);
    mb.AppendMessage(&h, texts[i], nullptr, &err);
  }
  mb.WriteBaseHeader(&err);
  mb.Close();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The same messages appended alone into a fresh BBS like the in-process import's.
double AppendSeconds(const std::vector<test::RepMessage>& msgs) {
  test::UploadBbs bbs;
  AgeTree(bbs.root);
  std::vector<AppendBase> bases;
  for (int c = 0; c < bbs.conferences; ++c) bases.push_back({"C:\\MSGS\\CONF" + std::to_string(c), false});
  return AppendAll(*bbs.fs, msgs, bases, "JOHN CALLER");
}

// A generated BBS the real door imports into, restored before every run.
class SessionBbs {
 public:
  // Builds the BBS and the caller's reply packet of msgs (conferences 0 to 2).
  SessionBbs(const std::string& root, const std::vector<test::RepMessage>& msgs) : root_(root) {
    GenOptions o;
    o.dir = root + "/bbs";
    o.conferences = 12;
    o.messages = 20;
    o.users = 1000;
    o.remoteCaller = true;
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    g_ = GenerateBbs(o);
    if (!g_.ok) return;
    const std::string pcb = g_.cHost + "/PCB/";
    for (const char* f : {"users", "qlextusr", "NODE1/PCBOARD.SYS"}) written_.Keep(pcb + f);
    for (int c = 0; c < 3; ++c) {
      const std::string base = Host(g_.conferences[size_t(c)].messageFile);
      written_.Keep(base);
      written_.Keep(base + ".NDX");
    }
    callerDir_ = root + "/caller";
    std::filesystem::create_directories(callerDir_);
    std::filesystem::create_directories(root + "/watch");
    std::ofstream(callerDir_ + "/DEMOBBS.MSG", std::ios::binary) << test::RepPacket("DEMOBBS", msgs);
    ok_ = Run(callerDir_, {"zip", "-j", "-q", "DEMOBBS.REP", "DEMOBBS.MSG"}) == 0;
  }
  bool Ok() const { return g_.ok && ok_; }
  const GenResult& Gen() const { return g_; }
  // The host path of a DOS name on drive C:.
  std::string Host(const std::string& dos) const {
    std::string p = dos.substr(2);
    for (char& c : p)
      if (c == '\\') c = '/';
    return g_.cHost + p;
  }
  // The bases, the caller's records and an empty duplicate store as before the first run.
  void Restore() const {
    written_.Restore();
    std::ofstream(g_.homeHost + "/QlnCrc.DAT", std::ios::binary | std::ios::trunc);
  }
  // One upload at the door: seconds from "Transfer Complete." to the total
  // imported on the caller's line, or -1 (what failed in *failure).
  double DoorImport(int expected, std::string* failure) const {
    Restore();
    bench::BenchCaller door(bench::BenchProgram("door/quilon"), g_.homeHost, g_.drives, {"QUILON.CFG"},
                            {{"QUILON_WATCH_DIR", root_ + "/watch"}});
    if (!door.ToMenu()) return *failure = "no menu", -1;
    door.Send("U\r");
    if (!door.Expect("now...")) return *failure = "no upload prompt", -1;
    int sent = -1;
    {
      test::CallerBridge bridge(door.Master());
      const pid_t sz = test::StartProgramOn(bridge.ProgramEnd(), callerDir_, {"sz", "-b", "DEMOBBS.REP"});
      sent = test::WaitProgram(sz, 60000);
    }
    if (sent != 0) return *failure = "sz ended with " + std::to_string(sent), -1;
    if (!door.Expect("Transfer Complete.")) return *failure = "no \"Transfer Complete.\"", -1;
    const double from = door.Elapsed();
    const std::string total = "A total of " + std::to_string(expected) + " messages have been imported.";
    if (!door.Expect(total, 60)) return *failure = "not \"" + total + "\"", -1;
    const double s = door.Elapsed() - from;
    door.Expect("Press (Enter) ");
    door.Send("\r");
    door.Expect("Command? ", 5);
    return s;
  }
  // The same messages through MessageBase::AppendMessage alone into the same bases.
  double AppendAlone(const std::vector<test::RepMessage>& msgs) const {
    Restore();
    std::string err;
    DosFs fs(DriveMap::Parse(g_.drives.c_str(), g_.cHost, &err), g_.cHost);
    std::vector<AppendBase> bases;
    for (const GenConference& c : g_.conferences) bases.push_back({c.messageFile, c.echoed});
    return AppendAll(fs, msgs, bases, g_.callerName);
  }
  // Seconds for the door's archiver command (the configuration's unzip) on the packet alone.
  double UnzipAlone() const {
    const std::string dir = root_ + "/unzip";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto t0 = Clock::now();
    Run(dir, {"unzip", "-o", "-j", "-qq", callerDir_ + "/DEMOBBS.REP"});
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

 private:
  // Runs argv in dir, output discarded; its exit status.
  static int Run(const std::string& dir, std::vector<std::string> argv) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = test::StartProgramOn(null, dir, std::move(argv));
    close(null);
    return test::WaitProgram(pid, 60000);
  }
  std::string root_, callerDir_;
  GenResult g_;
  bench::BenchFiles written_;
  bool ok_ = false;
};

// The session's replies: addressed to users of the BBS (whose mail waiting is set), to ALL and to no one known.
std::vector<test::RepMessage> SessionReplies(std::vector<test::RepMessage> msgs) {
  const std::vector<std::string> to = {"MARY SMITH", "BOB JONES", "ALL", "ALICE COOPER", "KAREN WHITE", "NOBODY HERE"};
  for (size_t i = 0; i < msgs.size(); ++i) msgs[i].to = to[i % to.size()];
  return msgs;
}

// A fresh directory for a session's BBS.
std::string SessionRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qln-upload-bench-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

// A few uploads at the door alone, each time printed (for strace or perf). False when one failed.
bool DoorOnly(const std::vector<test::RepMessage>& replies, int runs) {
  const std::string root = SessionRoot();
  const std::vector<test::RepMessage> msgs = SessionReplies(replies);
  SessionBbs bbs(root, msgs);
  std::string failure = bbs.Ok() ? "" : "the BBS or the reply packet could not be made";
  for (int i = 0; i < runs && failure.empty(); ++i) {
    const double s = bbs.DoorImport(int(msgs.size()), &failure);
    if (s >= 0) std::printf("%.3f s\n", s);
  }
  if (!failure.empty()) std::printf("failed: %s\n", failure.c_str());
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return failure.empty();
}

// The import as the caller sees it against the append alone. False when it failed.
bool CompareSession(const std::vector<test::RepMessage>& replies) {
  const std::string root = SessionRoot();
  const std::vector<test::RepMessage> msgs = SessionReplies(replies);
  SessionBbs bbs(root, msgs);
  std::string failure = bbs.Ok() ? "" : "the BBS or the reply packet could not be made";
  using namespace bench;
  if (failure.empty()) {
    const BenchResult r = BenchCompare("import " + std::to_string(msgs.size()) + " as the caller sees it",
                                       {"door",
                                        [&] {
                                          const double s =
                                              failure.empty() ? bbs.DoorImport(int(msgs.size()), &failure) : -1;
                                          return s < 0 ? 0 : s;
                                        }},
                                       {"append", [&] { return bbs.AppendAlone(msgs); }}, 2);
    // The door's span holds the caller's archiver too: the same unzip alone, for the note beside the target.
    BenchTimes unzip;
    for (int i = 0; i < BenchRounds(); ++i) BenchRound({"unzip", [&] { return bbs.UnzipAlone(); }}, &unzip);
    if (unzip.Best() > 0 && r.base.Best() > 0)
      std::printf("  unzip of the packet alone %s: the door against the append and unzip, ratio %.2f\n",
                  BenchTime(unzip.Best()).c_str(), r.work.Best() / (r.base.Best() + unzip.Best()));
  }
  BenchCheck("import at the door: all imported", failure.empty(), failure.empty() ? "yes" : failure);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return failure.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Consecutive replies of one conference, as a reader packs them.
  std::vector<test::RepMessage> msgs = Replies(count);
  std::stable_sort(msgs.begin(), msgs.end(),
                   [](const test::RepMessage& a, const test::RepMessage& b) { return a.conference < b.conference; });
  int32_t imported = 0;
  // "import" or "append" as the second argument: one run of that side alone (for strace or perf);
  // "door": three uploads at the real door alone.
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "import") return std::printf("%.3f s\n", ImportSeconds(msgs, 0, &imported)), 0;
  if (only == "append") return std::printf("%.3f s\n", AppendSeconds(msgs)), 0;
  signal(SIGPIPE, SIG_IGN);
  if (only == "door") return DoorOnly(msgs, 3) ? 0 : 1;
  const bool session = CompareSession(msgs);
  using namespace bench;
  BenchCompare("import of " + std::to_string(count) + " replies",
               {"import", [&] { return ImportSeconds(msgs, 0, &imported); }},
               {"append", [&] { return AppendSeconds(msgs); }}, 2);
  std::printf("  %d imported\n", imported);

  const std::vector<test::RepMessage> small = Replies(1000);
  int32_t emptyCount = 0, fullCount = 0;
  BenchCompare("import, 1,000,000-record store",
               {"full", [&] { return ImportSeconds(small, 1000000, &fullCount, &small[500]); }},
               {"empty", [&] { return ImportSeconds(small, 0, &emptyCount); }}, 2);
  BenchCheck("planted duplicate at the store's end", fullCount == 999, fullCount == 999 ? "found" : "not found");
  return session && imported == count && emptyCount == 1000 && fullCount == 999 ? 0 : 1;
}
