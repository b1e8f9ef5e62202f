// import.cpp - ImportMessages: the import engine run for the session, its reports on the screens and logs.
#include "door/upload/import.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "common/text.h"
#include "door/door.h"
#include "door/upload/importer.h"
#include "door/upload/replyreader.h"
#include "door/upload/todoor.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

// The caller's listing, the door log and the sysop's notes.
class SessionImportObserver : public ImportObserver {
 public:
  explicit SessionImportObserver(Door& d) : d_(d) {}
  void Entered(int, const ImportConference& conf) override {
    DoorLogLine(d_, "Importing Messages into " + PadRight(conf.name, 25));
  }
  void Stored(const ImportConference& conf, const ReplyHeader& h) override { Line(conf, h.To, h.Subject); }
  void Duplicate(const ImportConference& conf, const ReplyHeader& h) override {
    Marked(conf, h.To, "Duplicate Msg. Rejected!");
  }
  void NotStored(const ImportConference& conf, const ReplyHeader& h, NotStoredReason why) override {
    Marked(conf, h.To, ImportNotStoredText(why));
  }
  void Unrecorded(const ImportConference& conf, const ReplyHeader& h) override {
    Marked(conf, h.To, "Stored, Not Recorded!");
  }
  void Control(const ImportConference& conf, const ReplyHeader& h, ControlKind kind, bool applied) override {
    Change(conf, h.To, kind == ControlKind::Add, !applied);
  }
  void Stopped(int64_t notRead, int64_t length) override {
    SelectColour(d_, Colour::White);
    ShowLine(d_, "");
    ShowLine(d_,
             " The last" + SignedText(notRead) + " of your packet's" + SignedText(length) + " bytes were not read.");
    SelectColour(d_, Colour::Yellow);
    DoorLogLine(d_, "Import stopped:" + SignedText(notRead) + " of" + SignedText(length) + " bytes not read");
  }
  void Unavailable(int conferenceCount) override {
    SelectColour(d_, Colour::White);
    ShowLine(d_, "");
    ShowLine(d_, " Your packet has mail in it for a conference number");
    ShowLine(d_, " which is unavailable on this bbs.");
    SelectColour(d_, Colour::Green);
    ShowLine(d_, " The highest conference available is #" + SignedText(conferenceCount - 1) + "!");
  }
  // Every failure goes to the error log; the sysop's console hears of each file and reason once.
  void Fault(const std::string& file, const std::string& why, int error, int location) override {
    const std::string text = file + ": " + why;
    LogError(d_, error ? error : EIO, location, text);
    if (told_.insert(text).second && d_.pf.console) d_.pf.console->Print("Import: cannot write " + text + "\r\n");
  }
  // A subscription change from a QWKE reader's area list.
  void AreaChanged(const ImportConference& conf, bool subscribe, bool refused) {
    Change(conf, "(QWKE area list)", subscribe, refused);
  }

 private:
  // One listing line: conference name, addressee, then the subject or a note.
  void Line(const ImportConference& conf, const std::string& to, std::string_view tail) {
    ShowLine(d_, PadRight(conf.name, 25) + "  " + PadRight(to, 25) + "  " + std::string(tail));
  }
  // A selection change (a control message or the area list); an ADD where the caller is not registered is refused.
  void Change(const ImportConference& conf, const std::string& to, bool subscribe, bool refused) {
    if (refused) SelectColour(d_, Colour::Red);
    Line(conf, to, refused ? "Not Registered, Not Added!" : subscribe ? "Conference Added!" : "Conference Dropped!");
    SelectColour(d_, Colour::Yellow);
  }
  // A listing line in red: a reply that was not stored as the caller sent it.
  void Marked(const ImportConference& conf, const std::string& to, std::string_view note) {
    SelectColour(d_, Colour::Red);
    Line(conf, to, note);
    SelectColour(d_, Colour::Yellow);
  }
  Door& d_;
  std::set<std::string> told_;
};

// The addressees' flags, each through a users-file record of its own; the
// name index is read once for the import, not for every reply. An addressee
// whose record could not be flagged (another program keeps its lock) is not
// tried again: each try waits for the lock.
class SessionMailFlagger : public ImportMailFlagger {
 public:
  explicit SessionMailFlagger(Door& d) : d_(d), names_(*d.pf.fs, d.bbs.UserIndexDir) {}
  bool Flag(const std::string& name, int conference, const std::function<void()>& beforeWait) override {
    if (failed_.count(name)) return false;
    // One try first: only a record that another program keeps locked is waited for.
    if (SetMailWaitingFor(d_, names_, name, conference, 0)) return true;
    if (names_.Find(name) == 0) return false;
    beforeWait();
    if (SetMailWaitingFor(d_, names_, name, conference, d_.ul.MailLockWaitMs)) return true;
    failed_.insert(name);
    LogError(d_, EIO, logloc::kMailWaiting, name + ": the users-file record cannot be locked, read or written");
    return false;
  }

 private:
  Door& d_;
  UserNameIndex names_;
  std::set<std::string> failed_;  // addressees with a record that could not be flagged
};

// Where a QWKE reader's area list is unpacked.
std::string ImportAreaListPath(Door& d) { return d.cfg.WorkDir + "\\TODOOR.EXT"; }

// Whether the packet brought an entry of that name, whatever it is (a link or
// FIFO is not passed over in silence).
bool ImportHasAreaList(Door& d) {
  const DosResolved where = d.pf.fs->Resolve(ImportAreaListPath(d));
  struct stat st;
  return where.ok && lstat(where.hostPath.c_str(), &st) == 0;
}

// A line of the listing in red, and in the door log.
void ImportWarning(Door& d, const std::string& text) {
  SelectColour(d, Colour::Red);
  ShowLine(d, text);
  SelectColour(d, Colour::Yellow);
  DoorLogLine(d, text);
}

// A QWKE reader's TODOOR.EXT (a regular file only): each change taken like
// an ADD or DROP control message, into the working selection, with a listing
// line. A file that cannot be read as one, or that is longer than any area
// list (whose last line might be cut), changes nothing, and the caller is told.
void ImportAreaChanges(Door& d, SessionImportObserver& observer, ImportSink& sink) {
  if (!ImportHasAreaList(d)) return;
  const std::string path = ImportAreaListPath(d);
  DosFile f;
  std::string bytes;
  const bool opened = f.Open(*d.pf.fs, path, DosOpenMode::Read, true);
  if (opened) bytes = f.ReadAt(0, int64_t(kToDoorReadLimit) + 1);
  f.Close();
  if (!opened || bytes.size() > kToDoorReadLimit) {
    ImportWarning(d, std::string("Your area list (TODOOR.EXT) ") +
                         (opened ? "is longer than 256 KB" : "is not a file the door can read") +
                         ": no subscription changed.");
    return;
  }
  const std::vector<AreaChange> changes = ParseToDoor(bytes);
  int elsewhere = 0;
  for (const AreaChange& change : changes) {
    const int c = change.conference;
    if (c >= d.bbs.ConferenceCount || c >= kMaxConferences) {
      ++elsewhere;
      continue;
    }
    const bool refused = change.subscribe && !d.t.Registered[size_t(c)];
    if (!refused) d.ul.WorkingFlagged[size_t(c)] = change.subscribe;
    observer.AreaChanged(sink.Conference(c), change.subscribe, refused);
  }
  if (elsewhere > 0)
    ImportWarning(
        d, "Area list changes for" + SignedText(elsewhere) + " conferences this BBS does not have were passed over.");
}

// A packet that is not imported at all: the caller and the door log hear why.
void ImportRefusePacket(Door& d, const std::string& why) {
  SelectColour(d, Colour::Red);
  ShowLine(d, "");
  ShowLine(d, why);
  DoorLogLine(d, "Packet refused: " + why);
  d.ul.ImportStatus = ImportState::NotAccepted;
}

}  // namespace

// One listing text per reason, each within the 25 columns of a subject.
const char* ImportNotStoredText(NotStoredReason why) {
  switch (why) {
    case NotStoredReason::TooLong:
      return "Too Long, Not Stored!";
    case NotStoredReason::PastEnd:
      return "Damaged, Not Stored!";
    case NotStoredReason::NoBlocks:
      return "Bad Header, Not Stored!";
    case NotStoredReason::NoAccess:
      return "No Access, Not Stored!";
    case NotStoredReason::NoSuchConference:
      return "No Such Conf, Not Stored!";
    case NotStoredReason::BaseFull:
      return "Base Full, Not Stored!";
    case NotStoredReason::BaseUnavailable:
      return "Base Error, Not Stored!";
    case NotStoredReason::BaseBusy:
      return "Base Busy, Not Stored!";
    case NotStoredReason::DiskFull:
      return "Disk Full, Not Stored!";
    case NotStoredReason::FileLimit:
      return "File Limit, Not Stored!";
    case NotStoredReason::WriteFailed:
      return "Write Error, Not Stored!";
    case NotStoredReason::StoreBusy:
      return "Busy, Not Stored!";
    case NotStoredReason::StoreFailed:
      return "Check Failed, Not Stored!";
  }
  return "Not Stored!";
}

// The import walk (reply mode or host mode).
void ImportMessages(Door& d) {
  UploadState& ul = d.ul;
  ul.ImportedCount = 0;
  ul.DuplicateCount = 0;
  ul.NotStoredCount = 0;
  ul.UnrecordedCount = 0;
  ClearLocalRows(d, 4, 23, 0x07, 8);

  const bool host = d.s.NetUploadRequest;
  const std::string path = d.cfg.WorkDir + (host ? "\\MESSAGES.DAT" : "\\" + d.s.PacketName + ".MSG");
  ReplyReader reader;
  // The packet is the caller's: its message file is read only as a regular file, never through a link.
  if (!reader.Open(*d.pf.fs, path)) {
    LogError(d, ENOENT, logloc::kImportOpen);
    ul.ImportStatus = ImportState::NotAccepted;
    return;
  }
  if (!host && !reader.NamesPacket(d.s.PacketName)) {
    const std::string id = reader.PacketId();
    ImportRefusePacket(d, "This packet is for " + (id.empty() ? std::string("no BBS") : id) + ", not for this BBS (" +
                              d.s.PacketName + ").");
    return;
  }
  const bool qwke = !host && d.s.QwkePackets;
  // A QWKE reader may send its area list alone.
  if (!reader.HoldsMessages() && !(qwke && ImportHasAreaList(d))) {
    ImportRefusePacket(d, "Your packet holds no messages.");
    return;
  }
  // The caller's record is on file as it stands before any addressee's
  // record is written, a reply to himself included.
  if (d.s.UpdateMailWaiting) SaveUserRecord(d);

  ImportJob job;
  job.rights.host = host;
  job.rights.conferenceCount = d.bbs.ConferenceCount;
  job.rights.securityLevel = d.s.SecurityLevel;
  job.rights.registered = &d.t.Registered;
  job.rights.hostToLocal = &d.s.HostToLocal;
  job.callerName = d.s.CallerName;
  job.hubName = d.cfg.HubName;
  job.selection = &ul.WorkingFlagged;
  job.networkPointers = &d.t.NetworkPointers;
  SessionImportObserver observer(d);
  SessionMailFlagger mail(d);
  if (d.s.UpdateMailWaiting) job.mail = &mail;
  job.kludges = qwke;
  // A store that cannot even be named stores nothing: a reply without its record would be stored again.
  const DosResolved store = d.s.CrcDupCheck ? d.pf.fs->Resolve(DupStorePath(d)) : DosResolved{};
  DupStoreDuplicates duplicates(ul.dupStore, DupStorePath(d), store.ok ? store.hostPath : std::string(),
                                store.ok ? std::string() : store.error);
  if (d.s.CrcDupCheck) job.duplicates = &duplicates;
  // A write to a caller who does not read may wait: no store lock is kept over one.
  struct LetGoBeforeWrites {
    Door& d;
    ~LetGoBeforeWrites() { d.out.beforeLineWrite = nullptr; }
  } letGo{d};
  d.out.beforeLineWrite = [&duplicates] { duplicates.Unlock(); };

  // The listing reaches the caller in pieces at most a tenth of a second
  // old, as the scan table does, not in a write or three per reply.
  RemotePace pace(d, 100);
  SelectColour(d, Colour::Red);
  ShowLine(d, "Conference                 To                         Subject");
  SelectColour(d, Colour::Green);
  ShowLine(d, "-------------------------  -------------------------  -------------------------");
  SelectColour(d, Colour::Yellow);

  ConferenceBaseSink sink(*d.pf.fs, d.bbs.conferenceFile);
  const ImportResult r = RunImport(reader, sink, observer, job);
  if (qwke) ImportAreaChanges(d, observer, sink);
  ul.ImportedCount = r.imported;
  ul.DuplicateCount = r.duplicates;
  ul.NotStoredCount = r.notStored;
  ul.UnrecordedCount = r.unrecorded;
  if (r.appended) ul.ImportStatus = ImportState::Appended;
  if (r.mailWaitingUpdated) ul.MailWaitingUpdated = true;
}

}  // namespace qln
