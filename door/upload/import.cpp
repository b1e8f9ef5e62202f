// import.cpp - ImportMessages: the import engine run for the session, its reports on the screens and logs.
#include "door/upload/import.h"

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
    SelectColour(d_, Colour::Red);
    Line(conf, h.To, "Duplicate Msg. Rejected!");
    SelectColour(d_, Colour::Yellow);
  }
  void NotStored(const ImportConference& conf, const ReplyHeader& h, NotStoredReason why) override {
    SelectColour(d_, Colour::Red);
    Line(conf, h.To, ImportNotStoredText(why));
    SelectColour(d_, Colour::Yellow);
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
  void AreaChanged(const ImportConference& conf, const char* what, bool refused) {
    if (refused) SelectColour(d_, Colour::Red);
    Line(conf, "(QWKE area list)", what);
    SelectColour(d_, Colour::Yellow);
  }

 private:
  // One listing line: conference name, addressee, then the subject or a note.
  void Line(const ImportConference& conf, const std::string& to, std::string_view tail) {
    ShowLine(d_, PadRight(conf.name, 25) + "  " + PadRight(to, 25) + "  " + std::string(tail));
  }
  Door& d_;
  std::set<std::string> told_;
};

// The addressees' flags, each through a users-file record of its own.
class SessionMailFlagger : public ImportMailFlagger {
 public:
  explicit SessionMailFlagger(Door& d) : d_(d) {}
  bool Flag(const std::string& name, int conference) override { return SetMailWaitingFor(d_, name, conference); }

 private:
  Door& d_;
};

// A QWKE reader's TODOOR.EXT (a regular file only): each change taken like
// an ADD or DROP control message, into the working selection, with a listing line.
void ImportAreaChanges(Door& d, SessionImportObserver& observer, ImportSink& sink) {
  const std::string path = d.cfg.WorkDir + "\\TODOOR.EXT";
  if (d.pf.fs->Find(path).empty()) return;
  DosFile f;
  if (!f.Open(*d.pf.fs, path, DosOpenMode::Read, true)) return;
  const std::vector<AreaChange> changes = ParseToDoor(f.ReadAt(0, int64_t(kToDoorReadLimit)));
  f.Close();
  int elsewhere = 0;
  for (const AreaChange& change : changes) {
    const int c = change.conference;
    if (c >= d.bbs.ConferenceCount || c >= kMaxConferences) {
      ++elsewhere;
      continue;
    }
    const bool refused = change.subscribe && !d.t.Registered[size_t(c)];
    if (!refused) d.ul.WorkingFlagged[size_t(c)] = change.subscribe;
    observer.AreaChanged(sink.Conference(c),
                         refused            ? "Not Registered, Not Added!"
                         : change.subscribe ? "Conference Added!"
                                            : "Conference Dropped!",
                         refused);
  }
  if (elsewhere > 0) {
    SelectColour(d, Colour::Red);
    ShowLine(d,
             "Area list changes for" + SignedText(elsewhere) + " conferences this BBS does not have were passed over.");
    SelectColour(d, Colour::Yellow);
  }
}

}  // namespace

// One listing text per reason, each within the 25 columns of a subject.
const char* ImportNotStoredText(NotStoredReason why) {
  switch (why) {
    case NotStoredReason::TooLong:
      return "Too Long, Not Stored!";
    case NotStoredReason::PastEnd:
      return "Damaged, Not Stored!";
    case NotStoredReason::BaseFull:
      return "Base Full, Not Stored!";
    case NotStoredReason::BaseUnavailable:
      return "Base Error, Not Stored!";
    case NotStoredReason::BaseBusy:
      return "Base Busy, Not Stored!";
    case NotStoredReason::DiskFull:
      return "Disk Full, Not Stored!";
    case NotStoredReason::WriteFailed:
      return "Write Error, Not Stored!";
  }
  return "Not Stored!";
}

// The import walk (reply mode or host mode).
void ImportMessages(Door& d) {
  UploadState& ul = d.ul;
  ul.ImportedCount = 0;
  ul.DuplicateCount = 0;
  ul.NotStoredCount = 0;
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
    ul.ImportStatus = ImportState::NotAccepted;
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
  const bool qwke = !host && d.s.QwkePackets;
  job.kludges = qwke;
  // A store that cannot even be named is said so: duplicate checking never stops unnoticed.
  const DosResolved store = d.s.CrcDupCheck ? d.pf.fs->Resolve(DupStorePath(d)) : DosResolved{};
  if (d.s.CrcDupCheck && !store.ok) observer.Fault(DupStorePath(d), store.error, ENOENT, logloc::kDupOpen);
  DupStoreDuplicates duplicates(ul.dupStore, DupStorePath(d), store.hostPath);
  if (store.ok) job.duplicates = &duplicates;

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
  if (r.appended) ul.ImportStatus = ImportState::Appended;
  if (r.mailWaitingUpdated) ul.MailWaitingUpdated = true;
}

}  // namespace qln
