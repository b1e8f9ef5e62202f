// The import engine on a scratch drive with only a file system: the rules
// table, replies that cannot be stored, recovery after a kill, two nodes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "common/conffile.h"
#include "common/crc32.h"
#include "common/mbf.h"
#include "common/qwkheader.h"
#include "common/text.h"
#include "door/upload/dupstore.h"
#include "door/upload/importer.h"
#include "door/upload/replyreader.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "support/faults.h"
#include "support/smalldisk.h"

namespace qln {
namespace {

// --- the rules, no files ---------------------------------------------------

TEST(ImportRulesTest, DecidesEachHeaderFromTheCallersRights) {
  ConfFlags registered{};
  registered[0] = registered[1] = registered[2] = true;  // not 3
  std::array<int16_t, kMaxConferences + 1> hostToLocal;
  hostToLocal.fill(-1);
  hostToLocal[14] = 2;
  hostToLocal[15] = 5;  // beyond this BBS's conferences
  struct Case {
    const char* what;
    bool host;
    std::string conference;  // reply: the number text; host: the hub's number
    std::string to, subject;
    int64_t blocks;
    int addSecurity;
    ImportAction action;
    SkipReason skip;
    int conferenceWanted;  // -1: none entered or controlled
    bool enter;
    ControlKind control;
    bool applies;
  };
  using A = ImportAction;
  using S = SkipReason;
  using K = ControlKind;
  const Case cases[] = {
      {"a reply", false, "1", "ALL", "Hello", 2, 0, A::Store, S::None, 1, true, K::None, false},
      {"the low 16 bits name it", false, "65537", "ALL", "Hello", 2, 0, A::Store, S::None, 1, true, K::None, false},
      {"a conference this BBS lacks stops", false, "4", "ALL", "Hello", 2, 0, A::Stop, S::NoSuchConference, -1, false,
       K::None, false},
      {"a negative conference", false, "-1", "ALL", "Hello", 2, 0, A::Skip, S::NoSuchConference, -1, false, K::None,
       false},
      {"not registered: skipped, still entered", false, "3", "ALL", "Hello", 2, 0, A::Skip, S::NoAccess, 3, true,
       K::None, false},
      {"security too low: skipped, still entered", false, "1", "ALL", "Hello", 2, 50, A::Skip, S::NoAccess, 1, true,
       K::None, false},
      {"ADD where registered", false, "1", "QUILON", "ADD", 1, 0, A::Skip, S::Control, 1, false, K::Add, true},
      {"ADD where not registered", false, "3", "QUILON", "ADD", 1, 0, A::Skip, S::Control, 3, false, K::Add, false},
      {"DROP anywhere, to the control name in any case", false, "3", "quilon", "please DROP", 1, 0, A::Skip, S::Control,
       3, false, K::Drop, true},
      {"ADD to anyone else is a reply", false, "1", "ALL", "ADDRESS change", 2, 0, A::Store, S::None, 1, true, K::None,
       false},
      {"DROP to a user is a reply", false, "1", "QUILON FAN", "DROPPED carrier", 2, 0, A::Store, S::None, 1, true,
       K::None, false},
      {"255 blocks fit the base", false, "1", "ALL", "Hello", 255, 0, A::Store, S::None, 1, true, K::None, false},
      {"256 blocks do not", false, "1", "ALL", "Hello", 256, 0, A::TooLong, S::None, 1, true, K::None, false},
      {"a hub's conference translated", true, "14", "ALL", "Hello", 2, 99, A::Store, S::None, 2, true, K::None, false},
      {"a hub's conference untranslated", true, "16", "ALL", "Hello", 2, 0, A::Skip, S::NoSuchConference, -1, false,
       K::None, false},
      {"a hub's conference past the table", true, "1025", "ALL", "Hello", 2, 0, A::Skip, S::NoSuchConference, -1, false,
       K::None, false},
      {"translated past this BBS's conferences", true, "15", "ALL", "Hello", 2, 0, A::Skip, S::NoSuchConference, -1,
       false, K::None, false},
  };
  for (const Case& c : cases) {
    ImportRights rights;
    rights.host = c.host;
    rights.conferenceCount = 4;
    rights.securityLevel = 20;
    rights.registered = &registered;
    rights.hostToLocal = &hostToLocal;
    ReplyHeader h;
    if (c.host) {
      h.HostConference = int32_t(ParseNumber(c.conference));
    } else {
      h.ConferenceText = ParseNumber(c.conference);
    }
    h.To = PadRight(c.to, 25);
    h.Subject = PadRight(c.subject, 25);
    h.Blocks = c.blocks;
    const ImportDecision d = ImportDecide(h, rights, c.addSecurity);
    EXPECT_EQ(d.action, c.action) << c.what;
    EXPECT_EQ(d.skip, c.skip) << c.what;
    if (c.conferenceWanted >= 0) {
      EXPECT_EQ(d.conference, c.conferenceWanted) << c.what;
    }
    EXPECT_EQ(d.enter, c.enter) << c.what;
    EXPECT_EQ(d.control, c.control) << c.what;
    EXPECT_EQ(d.controlApplies, c.applies) << c.what;
  }
}

// --- a scratch BBS -----------------------------------------------------------

// Conferences 0..n-1 with bases C:\MSGS\CONFn, the store C:\DOOR\QlnCrc.DAT.
struct ScratchBbs {
  std::string root;
  std::unique_ptr<DosFs> fs;
  int conferences;

  // parent: where its directory is made (empty: the temporary directory).
  explicit ScratchBbs(int n = 3, const std::string& parent = "") : conferences(n) {
    const std::filesystem::path under =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string tmpl = (under / "qlnimp-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    std::string err;
    fs = std::make_unique<DosFs>(DriveMap::Parse(("C=" + root).c_str(), root, &err), root);
    for (const char* dir : {"NODE", "MSGS", "DOOR", "WORK"}) std::filesystem::create_directories(root + "/" + dir);
    std::vector<ConferenceRecord> recs(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      recs[size_t(c)].MessageFile = "C:\\MSGS\\CONF" + PlainNumber(c);
      recs[size_t(c)].Name = "Conference " + PlainNumber(c);
      MessageBase::Create(*fs, recs[size_t(c)].MessageFile, &err);
    }
    ConferenceFile::Write(*fs, "C:\\NODE\\QLCONF.@@@", recs, &err);
  }
  ~ScratchBbs() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string Host(const std::string& rel) const { return root + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// One reply of a packet, built with the packet header codec.
std::string Reply(int conference, const std::string& subject, const std::string& text, int blocksClaim = 0) {
  std::string t = text + "\xE3";
  t.resize((t.size() + 127) / 128 * 128, ' ');
  QwkHeader q;
  q.NumberField = PlainNumber(conference);
  q.Date = "12-22-26";
  q.Time = "14:05";
  q.To = "ALL";
  q.From = "SOMEONE";
  q.Subject = subject;
  q.BlocksField = PlainNumber(blocksClaim ? blocksClaim : int64_t(t.size() / 128 + 1));
  return QwkHeaderEncode(q) + t;
}

std::string Packet(const std::vector<std::string>& replies) {
  std::string p = PadRight("DEMO", 128);
  for (const std::string& r : replies) p += r;
  return p;
}

// Everything the engine reported.
struct RecordingObserver : ImportObserver {
  std::vector<std::string> events;
  std::vector<std::string> faults;
  void Entered(int c, const ImportConference&) override { events.push_back("enter " + PlainNumber(c)); }
  void Stored(const ImportConference& conf, const ReplyHeader& h) override {
    events.push_back("stored " + TrimRight(conf.name) + " " + TrimRight(h.Subject));
  }
  void Duplicate(const ImportConference&, const ReplyHeader& h) override {
    events.push_back("dup " + TrimRight(h.Subject));
  }
  void NotStored(const ImportConference&, const ReplyHeader& h, NotStoredReason why) override {
    events.push_back("not stored " + TrimRight(h.Subject) + " " + PlainNumber(int(why)));
  }
  void Unrecorded(const ImportConference&, const ReplyHeader& h) override {
    events.push_back("unrecorded " + TrimRight(h.Subject));
  }
  void Control(const ImportConference&, const ReplyHeader& h, ControlKind kind, bool applied) override {
    events.push_back(std::string(kind == ControlKind::Add ? "add " : "drop ") + TrimRight(h.Subject) +
                     (applied ? "" : " refused"));
  }
  void Unavailable(int) override { events.push_back("unavailable"); }
  void Stopped(int64_t notRead, int64_t length) override {
    events.push_back("stopped " + PlainNumber(notRead) + " of " + PlainNumber(length));
  }
  void Fault(const std::string& file, const std::string& why, int, int) override {
    faults.push_back(file + ": " + why);
  }
};

// Faults put between the engine and the real files: the store's record
// writes failing (the add numbered failAdd, from 1, fails with ENOSPC), and a
// base that cannot take a message back.
struct Interference {
  int failAdd = 0;
  bool noTakeBack = false;
  int lockWaitMs = 10000;  // the store's wait for another node's lock
  int* locks = nullptr;    // counts the store's lock attempts
  int baseWaitMs = -1;     // an append's wait for its base's lock (-1: the sink's own)
  int* appends = nullptr;  // counts the appends tried
  int* leaves = nullptr;   // counts the base header rewrites
};

// The store with one record write failing.
struct FailingDuplicates : ImportDuplicates {
  ImportDuplicates& real;
  int failAdd, adds = 0;
  int* locks;
  bool failed = false;
  FailingDuplicates(ImportDuplicates& r, int n, int* count) : real(r), failAdd(n), locks(count) {}
  void Prepare(const std::vector<uint32_t>& crcs) override { real.Prepare(crcs); }
  bool Lock() override {
    if (locks) ++*locks;
    return failed = false, real.Lock();
  }
  void Unlock() override { real.Unlock(); }
  void Hold() override { real.Hold(); }
  bool Contains(uint32_t crc, bool* found) override { return failed = false, real.Contains(crc, found); }
  bool Reserve() override { return failed = false, real.Reserve(); }
  bool Add(uint32_t crc) override {
    failed = ++adds == failAdd;
    return !failed && real.Add(crc);
  }
  void Keep(uint32_t crc) override { real.Keep(crc); }
  std::string Name() const override { return real.Name(); }
  std::string LastError() const override { return failed ? "No space left on device" : real.LastError(); }
  int LastErrorNumber() const override { return failed ? ENOSPC : real.LastErrorNumber(); }
  int LastErrorLocation() const override { return failed ? 4303 : real.LastErrorLocation(); }
};

// The bases, with taking a message back refused when asked.
struct RefusingSink : ImportSink {
  ConferenceBaseSink& real;
  bool refuse;
  int *appends, *leaves;
  RefusingSink(ConferenceBaseSink& r, const Interference& f)
      : real(r), refuse(f.noTakeBack), appends(f.appends), leaves(f.leaves) {}
  ImportConference Conference(int c) override { return real.Conference(c); }
  bool Enter(int c, std::string* why) override { return real.Enter(c, why); }
  bool Leave(std::string* why) override {
    if (leaves) ++*leaves;
    return real.Leave(why);
  }
  bool LastMessageIs(const MessageHeader& h, std::string_view text) override { return real.LastMessageIs(h, text); }
  bool Append(MessageHeader* h, std::string_view text, int32_t* number, AppendFault* fault, int* error,
              std::string* why, bool* newest) override {
    if (appends) ++*appends;
    return real.Append(h, text, number, fault, error, why, newest);
  }
  bool TakeBack(int32_t number, std::string* why) override {
    if (refuse) *why = "another message followed it";
    return !refuse && real.TakeBack(number, why);
  }
  void Close() override { real.Close(); }
};

// One import of WORK/DEMO.MSG with the duplicate check on.
// A job for JOHN CALLER, registered everywhere at security 20, with the tables it points at.
struct CallerJob {
  ConfFlags registered{};
  std::array<int16_t, kMaxConferences + 1> hostToLocal;
  ConfFlags selection{};
  ImportJob job;
  explicit CallerJob(const ScratchBbs& bbs) {
    registered.fill(true);
    hostToLocal.fill(-1);
    job.rights.conferenceCount = bbs.conferences;
    job.rights.securityLevel = 20;
    job.rights.registered = &registered;
    job.rights.hostToLocal = &hostToLocal;
    job.callerName = PadRight("JOHN CALLER", 25);
    job.selection = &selection;
  }
};

ImportResult ImportOnce(ScratchBbs& bbs, RecordingObserver* seen = nullptr, Interference faults = {}) {
  CallerJob caller(bbs);
  ImportJob& job = caller.job;
  DupStore store;
  DupStoreDuplicates dups(store, "C:\\DOOR\\QlnCrc.DAT", bbs.Host("DOOR/QlnCrc.DAT"));
  dups.SetLockWait(faults.lockWaitMs);
  FailingDuplicates failing(dups, faults.failAdd, faults.locks);
  job.duplicates = &failing;
  ReplyReader reader;
  if (!reader.Open(*bbs.fs, "C:\\WORK\\DEMO.MSG")) return {};
  ConferenceFile conferences;
  conferences.Open(*bbs.fs, "C:\\NODE\\QLCONF.@@@");
  ConferenceBaseSink bases(*bbs.fs, conferences);
  if (faults.baseWaitMs >= 0) bases.SetLockWait(faults.baseWaitMs);
  RefusingSink sink(bases, faults);
  RecordingObserver local;
  return RunImport(reader, sink, seen ? *seen : local, job);
}

// An independent reading of a base: subjects by the index, and by block counts.
struct BaseContents {
  std::vector<std::string> byIndex, byBlocks;
  bool blocksEndClean = false;
};
BaseContents ReadBase(const ScratchBbs& bbs, int c) {
  BaseContents out;
  const std::string raw = bbs.Get("MSGS/CONF" + PlainNumber(c));
  const std::string ndx = bbs.Get("MSGS/CONF" + PlainNumber(c) + ".NDX");
  const int32_t high = MbfToLong(reinterpret_cast<const uint8_t*>(raw.data()), 4);
  const int32_t low = MbfToLong(reinterpret_cast<const uint8_t*>(raw.data()) + 4, 4);
  for (int64_t r = 1; r <= int64_t(high) - low + 1 && r * 4 <= int64_t(ndx.size()); ++r) {
    const int32_t b = MbfToLong(reinterpret_cast<const uint8_t*>(ndx.data()) + (r - 1) * 4, 4);
    if (b < 2 || size_t(b) * 128 > raw.size()) continue;
    out.byIndex.push_back(TrimRight(raw.substr(size_t(b - 1) * 128 + 83, 25)));
  }
  size_t pos = 128;
  while (pos + 128 <= raw.size()) {
    const size_t blocks = uint8_t(raw[pos + 9]);
    if (blocks == 0 || pos + blocks * 128 > raw.size()) break;
    out.byBlocks.push_back(TrimRight(raw.substr(pos + 83, 25)));
    pos += blocks * 128;
  }
  out.blocksEndClean = pos == raw.size();
  return out;
}

// What a trial loop counts: replies missing from their base or its store, and
// replies found more than once.
struct StoredFigures {
  int lost = 0, duplicated = 0;
};

// Each reply subject once in its base, by both readings, and its text's CRC once
// in the store. Subjects starting with "other" are another appender's and are
// left to its own check.
StoredFigures ExpectEachStoredOnce(const ScratchBbs& bbs, const std::map<std::string, int>& where,
                                   const std::map<std::string, uint32_t>& crcs, const std::string& round) {
  StoredFigures f;
  std::map<std::string, int> seenIndex, seenBlocks;
  for (int c = 0; c < bbs.conferences; ++c) {
    const BaseContents b = ReadBase(bbs, c);
    EXPECT_TRUE(b.blocksEndClean) << round << " conference " << c;
    for (const std::string& s : b.byIndex) {
      if (s.rfind("other", 0) == 0) continue;
      ++seenIndex[s];
      EXPECT_EQ(where.at(s), c) << round << " " << s;
    }
    for (const std::string& s : b.byBlocks) ++seenBlocks[s];
  }
  const std::string store = bbs.Get("DOOR/QlnCrc.DAT");
  EXPECT_EQ(store.size() % 4, 0u) << round;
  std::map<uint32_t, int> inStore;
  for (size_t i = 0; i + 4 <= store.size(); i += 4) ++inStore[GetU32(store.data() + i)];
  for (const auto& [subject, c] : where) {
    const int n = std::max({seenIndex[subject], seenBlocks[subject], inStore[crcs.at(subject)]});
    if (seenIndex[subject] == 0 || seenBlocks[subject] == 0 || inStore[crcs.at(subject)] == 0) ++f.lost;
    if (n > 1) ++f.duplicated;
    EXPECT_EQ(seenIndex[subject], 1) << round << " " << subject;
    EXPECT_EQ(seenBlocks[subject], 1) << round << " " << subject;
    EXPECT_EQ(inStore[crcs.at(subject)], 1) << round << " " << subject;
  }
  EXPECT_EQ(store.size() / 4, where.size()) << round;
  return f;
}

// --- replies that are not stored ----------------------------------------------

TEST(ImporterTest, EveryReplyNotStoredIsReportedWithItsReason) {
  ScratchBbs bbs(4);
  std::filesystem::remove(bbs.Host("MSGS/CONF2"));  // a base that cannot be opened
  std::string full = bbs.Get("MSGS/CONF3");         // a base at 32,767 index records
  PutMbf(&full[0], 32767);
  PutMbf(&full[4], 1);
  bbs.Put("MSGS/CONF3", full);
  bbs.Put("WORK/DEMO.MSG", Packet({
                               Reply(1, "kept", "a text"), Reply(1, "long", std::string(255 * 128, 'x')),  // 257 blocks
                               Reply(2, "nobase", "b text"), Reply(3, "fullbase", "c text"),
                               Reply(1, "torn", "d text", 9),  // runs past the end
                           }));
  RecordingObserver seen;
  const ImportResult r = ImportOnce(bbs, &seen);
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.notStored, 4);
  const std::vector<std::string> want = {
      "enter 1",
      "stored Conference 1 kept",
      "not stored long " + PlainNumber(int(NotStoredReason::TooLong)),
      "enter 2",
      "not stored nobase " + PlainNumber(int(NotStoredReason::BaseUnavailable)),
      "enter 3",
      "not stored fullbase " + PlainNumber(int(NotStoredReason::BaseFull)),
      "not stored torn " + PlainNumber(int(NotStoredReason::PastEnd)),  // read, never entered
      "stopped 256 of 34048",                                           // its header and its one block
  };
  EXPECT_EQ(seen.events, want);
  ASSERT_EQ(seen.faults.size(), 1u);
  EXPECT_EQ(seen.faults[0].rfind("C:\\MSGS\\CONF2: ", 0), 0u) << seen.faults[0];
  EXPECT_EQ(bbs.Get("DOOR/QlnCrc.DAT").size(), 4u);  // only the stored one is recorded
}

// A duplicate store that cannot be written stores nothing (a reply without
// its record would be stored again when the packet comes again); the failures
// name the file.
TEST(ImporterTest, ADuplicateFileThatCannotBeWrittenStoresNothing) {
  ScratchBbs bbs;
  std::filesystem::create_directories(bbs.Host("DOOR/QlnCrc.DAT"));  // a directory in its place
  bbs.Put("WORK/DEMO.MSG", Packet({Reply(1, "one", "x"), Reply(1, "two", "y")}));
  RecordingObserver seen;
  const ImportResult r = ImportOnce(bbs, &seen);
  EXPECT_EQ(r.imported, 0);
  EXPECT_EQ(r.notStored, 2);
  const std::string failed = PlainNumber(int(NotStoredReason::StoreFailed));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"enter 1", "not stored one " + failed, "not stored two " + failed}));
  EXPECT_TRUE(ReadBase(bbs, 1).byIndex.empty());
  ASSERT_FALSE(seen.faults.empty());
  for (const std::string& f : seen.faults) EXPECT_EQ(f.rfind("C:\\DOOR\\QlnCrc.DAT: ", 0), 0u) << f;
}

// A file-size limit part-way through: what does not fit is reported under a
// label of its own, what was stored is whole and recorded once.
TEST(ImporterTest, AFileSizeLimitStoresWhatFitsAndReportsTheRest) {
  ScratchBbs bbs;
  std::vector<std::string> replies;
  for (int i = 0; i < 30; ++i)
    replies.push_back(Reply(1, "r" + PlainNumber(i), std::string(size_t(300 + i * 40), 'a' + char(i % 26))));
  bbs.Put("WORK/DEMO.MSG", Packet(replies));
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = rlim_t(std::filesystem::file_size(bbs.Host("MSGS/CONF1")) + 30 * 128);
    struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    RecordingObserver seen;
    const ImportResult r = ImportOnce(bbs, &seen);
    int limited = 0;
    for (const std::string& e : seen.events)
      if (e.find("not stored") == 0 && e.substr(e.rfind(' ') + 1) == PlainNumber(int(NotStoredReason::FileLimit)))
        ++limited;
    bool told = false;  // the error log keeps the system's reason
    for (const std::string& f : seen.faults) told = told || f.find("File too large") != std::string::npos;
    _exit(r.imported > 0 && r.notStored > 0 && limited == r.notStored && r.imported + r.notStored == 30 && told ? 0
                                                                                                                : 1);
  }
  int st = 0;
  waitpid(kid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const BaseContents b = ReadBase(bbs, 1);
  EXPECT_TRUE(b.blocksEndClean);
  EXPECT_EQ(b.byIndex, b.byBlocks);
  EXPECT_EQ(bbs.Get("DOOR/QlnCrc.DAT").size(), 4 * b.byIndex.size());
}

// A record that fails after its append (a disk without the room reserved):
// the reply is taken back out of its base and listed; when it cannot be (a
// message followed it), it stays stored, is listed as not recorded, and its
// record is written at the next lock, the import's last one included.
TEST(ImporterTest, ARecordThatFailsAfterTheAppendTakesTheReplyBackOrKeepsItsRecord) {
  const std::vector<std::string> replies = {Reply(1, "r0", "zero"), Reply(1, "r1", "one"), Reply(1, "r2", "two")};
  const std::string disk = PlainNumber(int(NotStoredReason::DiskFull));
  {
    ScratchBbs bbs;
    bbs.Put("WORK/DEMO.MSG", Packet(replies));
    RecordingObserver seen;
    const ImportResult r = ImportOnce(bbs, &seen, {2, false});
    EXPECT_EQ(seen.events, (std::vector<std::string>{"enter 1", "stored Conference 1 r0", "not stored r1 " + disk,
                                                     "stored Conference 1 r2"}));
    EXPECT_EQ(r.imported, 2);
    const BaseContents b = ReadBase(bbs, 1);
    EXPECT_EQ(b.byIndex, (std::vector<std::string>{"r0", "r2"}));
    EXPECT_EQ(b.byBlocks, b.byIndex);
    EXPECT_TRUE(b.blocksEndClean);
    const ImportResult again = ImportOnce(bbs);
    EXPECT_EQ(again.imported, 1);
    EXPECT_EQ(again.duplicates, 2);
  }
  for (int failing : {2, 3}) {
    ScratchBbs bbs;
    bbs.Put("WORK/DEMO.MSG", Packet(replies));
    RecordingObserver seen;
    const ImportResult r = ImportOnce(bbs, &seen, {failing, true});
    EXPECT_EQ(r.imported, 2) << failing;
    EXPECT_EQ(r.unrecorded, 1) << failing;
    EXPECT_EQ(seen.events[size_t(failing)], "unrecorded r" + PlainNumber(failing - 1)) << failing;
    EXPECT_EQ(bbs.Get("DOOR/QlnCrc.DAT").size(), 12u) << failing;
    const ImportResult again = ImportOnce(bbs);
    EXPECT_EQ(again.duplicates, 3) << failing;
    EXPECT_EQ(ReadBase(bbs, 1).byIndex, (std::vector<std::string>{"r0", "r1", "r2"})) << failing;
  }
}

// Another node keeps the store locked (stuck): the first reply waits for it
// once, then no reply is stored without its check and none waits again.
TEST(ImporterTest, AStoreLockedByAStuckNodeIsWaitedForOnce) {
  ScratchBbs bbs;
  bbs.Put("WORK/DEMO.MSG", Packet({Reply(1, "a", "one"), Reply(1, "b", "two"), Reply(2, "c", "three")}));
  DupStore other;
  ASSERT_TRUE(DupStoreLock(other, bbs.Host("DOOR/QlnCrc.DAT")));
  RecordingObserver seen;
  int locks = 0;
  Interference faults;
  faults.lockWaitMs = 20;
  faults.locks = &locks;
  const ImportResult r = ImportOnce(bbs, &seen, faults);
  const std::string busy = PlainNumber(int(NotStoredReason::StoreBusy));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"enter 1", "not stored a " + busy, "not stored b " + busy, "enter 2",
                                                   "not stored c " + busy}));
  EXPECT_EQ(r.notStored, 3);
  EXPECT_EQ(locks, 1);
  EXPECT_TRUE(ReadBase(bbs, 1).byIndex.empty());
  DupStoreClose(other);
  EXPECT_EQ(ImportOnce(bbs).imported, 3);  // once the node lets go
}

// A mail flag that lets the store go first and then finds it free.
struct StoreFreeFlagger : ImportMailFlagger {
  std::string path;
  std::vector<std::string> seen;
  bool Flag(const std::string& name, int c, const std::function<void()>& beforeWait) override {
    beforeWait();
    DupStore other;
    seen.push_back(name + " " + PlainNumber(c) + (DupStoreLock(other, path, 0) ? " free" : " locked"));
    DupStoreClose(other);
    return true;
  }
};

// The store's lock, kept from one reply to the next, is let go before the
// mail flag may wait, before another conference's base is entered and when
// the import ends: another node finds it free at each of those moments.
TEST(ImporterTest, AKeptStoreLockIsLetGoBeforeEveryWaitAndAtTheEnd) {
  ScratchBbs bbs;
  std::string mary = Reply(1, "a", "one"), bob = Reply(2, "c", "three");
  mary.replace(21, 25, PadRight("MARY SMITH", 25));
  bob.replace(21, 25, PadRight("BOB JONES", 25));
  bbs.Put("WORK/DEMO.MSG", Packet({Reply(1, "b", "two"), mary, Reply(1, "d", "four"), bob}));
  const std::string path = bbs.Host("DOOR/QlnCrc.DAT");
  StoreFreeFlagger mail;
  mail.path = path;
  struct EnterObserver : RecordingObserver {
    std::string path;
    void Entered(int c, const ImportConference& conf) override {
      DupStore other;
      RecordingObserver::Entered(c, conf);
      events.back() += DupStoreLock(other, path, 0) ? " free" : " locked";
      DupStoreClose(other);
    }
  } seen;
  seen.path = path;
  CallerJob caller(bbs);
  ImportJob& job = caller.job;
  job.mail = &mail;
  DupStore store;
  DupStoreDuplicates dups(store, "C:\\DOOR\\QlnCrc.DAT", path);
  job.duplicates = &dups;
  ReplyReader reader;
  ASSERT_TRUE(reader.Open(*bbs.fs, "C:\\WORK\\DEMO.MSG"));
  ConferenceFile conferences;
  conferences.Open(*bbs.fs, "C:\\NODE\\QLCONF.@@@");
  ConferenceBaseSink sink(*bbs.fs, conferences);
  EXPECT_EQ(RunImport(reader, sink, seen, job).imported, 4);
  EXPECT_EQ(mail.seen, (std::vector<std::string>{"MARY SMITH 1 free", "BOB JONES 2 free"}));
  EXPECT_EQ(seen.events[0], "enter 1 free");
  EXPECT_EQ(seen.events[4], "enter 2 free");
  DupStore other;
  EXPECT_TRUE(DupStoreLock(other, path, 0));  // nothing kept once the import returned
  DupStoreClose(other);
}

// Another program keeps one base locked (stuck): the first reply to it waits
// once, the next ones are not stored without waiting or taking the store's
// lock, its header is not rewritten, and the other conferences import.
TEST(ImporterTest, ABaseLockedByAStuckProgramIsWaitedForOnce) {
  ScratchBbs bbs;
  bbs.Put("WORK/DEMO.MSG", Packet({Reply(1, "a", "one"), Reply(1, "b", "two"), Reply(2, "c", "three"),
                                   Reply(1, "d", "four"), Reply(2, "e", "five")}));
  DosFile holder;
  ASSERT_TRUE(holder.Open(*bbs.fs, "C:\\MSGS\\CONF1", DosOpenMode::ReadWrite));
  ASSERT_TRUE(holder.LockRange(16, 6, 0));  // the header's status text, the base's lock
  RecordingObserver seen;
  int locks = 0, appends = 0, leaves = 0;
  Interference faults;
  faults.baseWaitMs = 20;
  faults.locks = &locks;
  faults.appends = &appends;
  faults.leaves = &leaves;
  const ImportResult r = ImportOnce(bbs, &seen, faults);
  const std::string busy = PlainNumber(int(NotStoredReason::BaseBusy));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"enter 1", "not stored a " + busy, "not stored b " + busy, "enter 2",
                                                   "stored Conference 2 c", "enter 1", "not stored d " + busy,
                                                   "enter 2", "stored Conference 2 e"}));
  EXPECT_EQ(r.notStored, 3);
  EXPECT_EQ(appends, 3);  // a, c and e
  EXPECT_EQ(locks, 3);
  EXPECT_EQ(leaves, 2);  // conference 2, left for 1 and at the end
  holder.Close();
  EXPECT_EQ(ImportOnce(bbs).imported, 3);  // once the program lets go
  EXPECT_EQ(ReadBase(bbs, 1).byIndex, (std::vector<std::string>{"a", "b", "d"}));
}

// --- recovery and two nodes -----------------------------------------------------

// A reply that is already its base's newest message but missing from the store
// (an import stopped between the append and the record) is recorded, not stored again;
// a torn record at the store's end is written over.
TEST(ImporterTest, TheBasesNewestMessageMissingFromTheStoreCountsAsADuplicate) {
  ScratchBbs bbs;
  bbs.Put("WORK/DEMO.MSG", Packet({Reply(1, "first", "one"), Reply(2, "second", "two")}));
  ASSERT_EQ(ImportOnce(bbs).imported, 2);
  const std::string store = bbs.Get("DOOR/QlnCrc.DAT");
  bbs.Put("DOOR/QlnCrc.DAT", store.substr(0, 4) + store.substr(4, 2));  // the second record torn
  const ImportResult again = ImportOnce(bbs);
  EXPECT_EQ(again.imported, 0);
  EXPECT_EQ(again.duplicates, 2);
  EXPECT_EQ(bbs.Get("DOOR/QlnCrc.DAT"), store);
  EXPECT_EQ(ReadBase(bbs, 2).byIndex, std::vector<std::string>{"second"});
}

// The packet used by the kill loop and the two-node run.
struct KillPacket {
  std::map<std::string, int> where;
  std::map<std::string, uint32_t> crcs;
  std::string bytes;
};
KillPacket MakeKillPacket(int count) {
  KillPacket p;
  std::vector<std::string> replies;
  for (int i = 0; i < count; ++i) {
    const std::string subject = "k" + PlainNumber(i);
    const std::string text = "reply " + PlainNumber(i) + std::string(size_t(100 + i * 37 % 900), '.');
    replies.push_back(Reply(i % 3, subject, text));
    p.where[subject] = i % 3;
    std::string t = text + "\xE3";
    t.resize((t.size() + 127) / 128 * 128, ' ');
    p.crcs[subject] = Crc32(t);
  }
  p.bytes = Packet(replies);
  return p;
}

// One recovery trial: a child imports the packet while `disturb` cuts it short
// (given the child's pid, it returns true when the child was cut short), then
// the re-upload. Adds the figures of the check to all.
template <class Child, class Disturb>
bool RecoveryTrial(const KillPacket& packet, int round, Child child, Disturb disturb, StoredFigures* all) {
  ScratchBbs bbs;
  bbs.Put("WORK/DEMO.MSG", packet.bytes);
  pid_t kid = fork();
  if (kid < 0) {
    ADD_FAILURE() << "fork";
    return false;
  }
  if (kid == 0) _exit(child(bbs));
  const bool cut = disturb(kid);
  const ImportResult again = ImportOnce(bbs);
  EXPECT_EQ(again.notStored, 0);
  const StoredFigures f = ExpectEachStoredOnce(bbs, packet.where, packet.crcs, "round " + PlainNumber(round));
  all->lost += f.lost;
  all->duplicated += f.duplicated;
  return cut;
}

// kill -9 at a random moment of an import, then the re-upload: every reply is
// stored exactly once, and recorded once.
TEST(ImporterTest, AReuploadAfterAKillAtAnyMomentStoresEachReplyOnce) {
  const KillPacket packet = MakeKillPacket(60);
  // The kills fall within the time an import takes: the quickest of three, then
  // narrowed whenever a child finishes first (a loaded machine varies).
  double importSeconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    ScratchBbs bbs;
    bbs.Put("WORK/DEMO.MSG", packet.bytes);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ImportOnce(bbs).imported, 60);
    importSeconds =
        std::min(importSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::mt19937 rnd(14);
  const int trials = test::FaultTrials(120);
  int cutShort = 0, round = 0;
  StoredFigures all;
  for (; round < trials && !HasFailure(); ++round) {
    const auto child = [](ScratchBbs& bbs) {
      ImportOnce(bbs);
      return 0;
    };
    const auto kill9 = [&](pid_t kid) {
      usleep(useconds_t(std::uniform_real_distribution<double>(0, importSeconds * 1.3e6)(rnd)));
      kill(kid, SIGKILL);
      int st = 0;
      waitpid(kid, &st, 0);
      importSeconds *= WIFSIGNALED(st) ? 1.02 : 0.8;
      return WIFSIGNALED(st);
    };
    cutShort += RecoveryTrial(packet, round, child, kill9, &all);
  }
  test::FaultFigures("kill -9 during an import, then the re-upload", round, all.lost, all.duplicated,
                     PlainNumber(cutShort) + " imports cut short");
  EXPECT_GT(cutShort, trials * 5 / 12);  // most kills landed inside the import
}

// The disk fills at a random point of an import (a file-size limit stands in
// for it); the re-upload once there is room again stores exactly the rest.
TEST(ImporterTest, AReuploadAfterTheDiskFilledAnywhereStoresEachReplyOnce) {
  const KillPacket packet = MakeKillPacket(60);
  int64_t empty = 0, full = 0;
  {
    ScratchBbs bbs;
    empty = int64_t(std::filesystem::file_size(bbs.Host("MSGS/CONF0")));
    bbs.Put("WORK/DEMO.MSG", packet.bytes);
    ASSERT_EQ(ImportOnce(bbs).imported, 60);
    for (int c = 0; c < bbs.conferences; ++c)
      full = std::max<int64_t>(full, int64_t(std::filesystem::file_size(bbs.Host("MSGS/CONF" + PlainNumber(c)))));
  }
  std::mt19937 rnd(21);
  const int trials = test::FaultTrials(20);
  int stopped = 0, round = 0;
  StoredFigures all;
  for (; round < trials && !HasFailure(); ++round) {
    const rlim_t limit = rlim_t(std::uniform_int_distribution<int64_t>(empty, full)(rnd));
    const auto child = [limit](ScratchBbs& bbs) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &lim);
      return ImportOnce(bbs).notStored > 0 ? 1 : 0;
    };
    const auto wait = [](pid_t kid) {
      int st = 0;
      waitpid(kid, &st, 0);
      EXPECT_TRUE(WIFEXITED(st));
      return WIFEXITED(st) && WEXITSTATUS(st) == 1;
    };
    stopped += RecoveryTrial(packet, round, child, wait, &all);
  }
  test::FaultFigures("a full disk during an import, then the re-upload", round, all.lost, all.duplicated,
                     PlainNumber(stopped) + " imports stopped by the disk");
  EXPECT_GT(stopped, 0);
}

// What one import reported stands on disk: the replies it listed as stored
// are in their bases and in the store, nothing else is, and every reply was
// counted once.
void ExpectReportedAsStored(const ScratchBbs& bbs, const KillPacket& packet, const ImportResult& r,
                            const RecordingObserver& seen, const std::string& round) {
  std::set<std::string> listed, inBases;
  int notStored = 0;
  for (const std::string& e : seen.events) {
    if (e.rfind("stored ", 0) == 0) listed.insert(e.substr(e.rfind(' ') + 1));
    if (e.rfind("not stored ", 0) == 0) ++notStored;
  }
  EXPECT_EQ(int(listed.size()), r.imported) << round;
  EXPECT_EQ(notStored, r.notStored) << round;
  EXPECT_EQ(r.imported + r.duplicates + r.notStored + r.unrecorded, int(packet.where.size())) << round;
  for (int c = 0; c < bbs.conferences; ++c)
    for (const std::string& s : ReadBase(bbs, c).byIndex) inBases.insert(s);
  EXPECT_EQ(inBases, listed) << round;
  std::set<uint32_t> recorded, want;
  const std::string store = bbs.Get("DOOR/QlnCrc.DAT");
  for (size_t i = 0; i + 4 <= store.size(); i += 4) recorded.insert(GetU32(store.data() + i));
  for (const std::string& s : listed) want.insert(packet.crcs.at(s));
  EXPECT_EQ(recorded, want) << round;
}

// A real disk fills at every point of an import: a small file system of its
// own holds the bases, the store and the packet, and is filled to leave 0, 1,
// 2, ... pages free. What the import says it stored is stored and recorded,
// everything else is listed; the re-upload once there is room stores exactly
// the rest.
TEST(ImporterTest, AReuploadAfterARealDiskFilledAtEveryPointStoresEachReplyOnce) {
  test::SmallDisk disk("3m");
  if (!disk.Skipped().empty()) GTEST_SKIP() << disk.Skipped();
  const std::string& mountDir = disk.Dir();
  const int packets = std::max(1, test::FaultTrials(40) / 40);
  std::mt19937 rnd(28);
  int rounds = 0, stopped = 0;
  StoredFigures all;
  for (int p = 0; p < packets && !HasFailure(); ++p) {
    const KillPacket packet = MakeKillPacket(p == 0 ? 200 : std::uniform_int_distribution<int>(20, 250)(rnd));
    int64_t need = 0;  // the room a whole import takes
    {
      ScratchBbs bbs(3, mountDir);
      bbs.Put("WORK/DEMO.MSG", packet.bytes);
      const int64_t before = disk.Free();
      ASSERT_EQ(ImportOnce(bbs).imported, int(packet.where.size()));
      need = before - disk.Free();
    }
    for (int64_t room = 0; room <= need && !HasFailure(); room += 4096, ++rounds) {
      const std::string round = "packet " + PlainNumber(p) + ", " + PlainNumber(room) + " bytes free";
      ScratchBbs bbs(3, mountDir);
      bbs.Put("WORK/DEMO.MSG", packet.bytes);
      ASSERT_TRUE(disk.LeaveFree("filler", room)) << round;
      RecordingObserver seen;
      const ImportResult r = ImportOnce(bbs, &seen);
      disk.Empty("filler");
      ExpectReportedAsStored(bbs, packet, r, seen, round);
      if (r.notStored > 0) ++stopped;
      const ImportResult again = ImportOnce(bbs);
      EXPECT_EQ(again.notStored, 0) << round;
      const StoredFigures f = ExpectEachStoredOnce(bbs, packet.where, packet.crcs, round);
      all.lost += f.lost;
      all.duplicated += f.duplicated;
    }
  }
  test::FaultFigures("a real full disk at every point of an import, then the re-upload", rounds, all.lost,
                     all.duplicated, PlainNumber(stopped) + " imports stopped by the disk");
  EXPECT_GT(stopped, 0);
}

// Two nodes import one packet at the same moment while a third program
// appends to the same bases: each reply once, and every one of the third
// program's messages too.
TEST(ImporterTest, TwoNodesImportingOnePacketAtOnceStoreEachReplyOnce) {
  const KillPacket packet = MakeKillPacket(60);
  constexpr int kOthers = 40;
  const int trials = test::FaultTrials(5);
  int round = 0;
  StoredFigures all;
  for (; round < trials; ++round) {
    ScratchBbs bbs;
    bbs.Put("WORK/DEMO.MSG", packet.bytes);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[3];
    for (int k = 0; k < 3; ++k) {
      kids[k] = fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);  // all start when the pipe closes
        if (k == 2) {
          for (int i = 0; i < kOthers; ++i) {
            MessageBase mb;
            std::string err;
            if (!mb.Open(*bbs.fs, "C:\\MSGS\\CONF" + PlainNumber(i % 3), &err)) _exit(1);
            MessageHeader h =
                MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "THIRD", "other" + PlainNumber(i), false);
            int32_t n = 0;
            if (!mb.AppendMessage(&h, "from the third program\xE3", &n, &err)) _exit(1);
          }
          _exit(0);
        }
        const ImportResult r = ImportOnce(bbs);
        _exit(r.imported + r.duplicates == 60 && r.notStored == 0 ? 0 : 1);
      }
    }
    close(go[0]);
    close(go[1]);
    for (pid_t kid : kids) {
      int st = 0;
      waitpid(kid, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "round " << round;
    }
    const StoredFigures f = ExpectEachStoredOnce(bbs, packet.where, packet.crcs, "round " + PlainNumber(round));
    all.lost += f.lost;
    all.duplicated += f.duplicated;
    std::map<std::string, int> others;
    for (int c = 0; c < bbs.conferences; ++c)
      for (const std::string& s : ReadBase(bbs, c).byIndex)
        if (s.rfind("other", 0) == 0) ++others[s];
    for (int i = 0; i < kOthers; ++i) {
      const int n = others["other" + PlainNumber(i)];
      if (n == 0) ++all.lost;
      if (n > 1) ++all.duplicated;
      EXPECT_EQ(n, 1) << "round " << round << " other" << i;
    }
    if (HasFailure()) break;
  }
  test::FaultFigures("two nodes importing one packet and a third appender at once", round, all.lost, all.duplicated);
}

}  // namespace
}  // namespace qln
