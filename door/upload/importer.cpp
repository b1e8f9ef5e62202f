// importer.cpp - RunImport and the sink and duplicate store over the BBS's files.
#include "door/upload/importer.h"

#include <cerrno>
#include <cstring>

#include "common/conffile.h"
#include "common/crc32.h"
#include "common/text.h"
#include "door/session/logs.h"
#include "door/upload/dupstore.h"
#include "door/upload/kludges.h"
#include "door/upload/replyreader.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

// The message base header of an imported message (number and block count are set by the append).
MessageHeader ImportBuildHeader(const ImportJob& job, const ImportConference& conf, const ReplyHeader& h) {
  std::string to = h.To;
  if (job.rights.host && Contains(to, "SYSOP")) to = job.hubName;
  // A caller posts under the name the BBS knows; a hub's messages keep their senders.
  const std::string& from = job.rights.host ? h.From : job.callerName;
  return MessageHeader::Make(h.Status, h.ReferenceNumber, h.Date, h.Time, to, from, h.Subject, conf.echoed);
}

// The listing reason of a failed append.
NotStoredReason ImportAppendReason(AppendFault fault, int error) {
  switch (fault) {
    case AppendFault::TooLong:
      return NotStoredReason::TooLong;
    case AppendFault::NoNumber:
    case AppendFault::NoBlock:
      return NotStoredReason::BaseFull;
    case AppendFault::NotWritable:
      return NotStoredReason::BaseUnavailable;
    case AppendFault::Locked:
      return NotStoredReason::BaseBusy;
    default:
      return error == ENOSPC || error == EFBIG || error == EDQUOT ? NotStoredReason::DiskFull
                                                                  : NotStoredReason::WriteFailed;
  }
}

// The walk's own state.
struct ImportWalk {
  int current = -1;  // the conference whose base is open, -1 none
  bool baseOpen = false;
  ImportConference conf;  // the current conference's record
};

// Reports the store's last failure.
void ImportStoreFault(ImportObserver& observer, const ImportDuplicates& dups) {
  observer.Fault(dups.Name(), dups.LastError(), dups.LastErrorNumber(), dups.LastErrorLocation());
}

// One message that would be stored: duplicate check, append, record.
void ImportStore(const ImportJob& job, ImportSink& sink, ImportObserver& observer, ImportWalk& w, ImportResult& r,
                 const ReplyHeader& h, MessageHeader& m, const std::string& text, int c) {
  ImportDuplicates* dups = job.duplicates;
  const uint32_t crc = dups ? Crc32(text) : 0;
  bool locked = false;
  if (dups) {
    locked = dups->Lock();
    if (!locked) ImportStoreFault(observer, *dups);
    bool found = false;
    if (!dups->Contains(crc, &found)) ImportStoreFault(observer, *dups);
    // Already the base's newest message: an import stopped before its record.
    if (!found && sink.LastMessageIs(m, text)) {
      found = true;
      if (!dups->Add(crc)) ImportStoreFault(observer, *dups);
    }
    if (found) {
      if (locked) dups->Unlock();
      ++r.duplicates;
      observer.Duplicate(w.conf, h);
      return;
    }
  }
  int32_t number = 0;
  AppendFault fault = AppendFault::None;
  int error = 0;
  std::string why;
  const bool ok = sink.Append(&m, text, &number, &fault, &error, &why);
  // Recorded once the message stands in the base, so a failed append never makes it a duplicate.
  if (ok && dups && !dups->Add(crc)) ImportStoreFault(observer, *dups);
  if (locked) dups->Unlock();
  if (!ok) {
    ++r.notStored;
    if (fault == AppendFault::Io) observer.Fault(w.conf.messageFile, why, error, logloc::kImportAppend);
    observer.NotStored(w.conf, h, ImportAppendReason(fault, error));
    return;
  }
  if (job.rights.host && job.networkPointers) (*job.networkPointers)[size_t(c)] = number;
  ++r.imported;
  observer.Stored(w.conf, h);
  r.appended = true;
  if (job.mail) {
    const std::string addressee = TrimRightBlankNul(m.To());
    if (addressee.size() > 4 && job.mail->Flag(addressee, c)) r.mailWaitingUpdated = true;
  }
}

// Makes c current: the base being left gets its header written, c's base is opened.
void ImportEnter(ImportSink& sink, ImportObserver& observer, ImportWalk& w, int c) {
  if (c == w.current) return;
  std::string why;
  if (w.baseOpen && !sink.Leave(&why)) observer.Fault(w.conf.messageFile, why, EIO, logloc::kImportAppend);
  w.conf = sink.Conference(c);
  observer.Entered(c, w.conf);
  w.baseOpen = sink.Enter(c, &why);
  if (!w.baseOpen) observer.Fault(w.conf.messageFile, why, ENOENT, logloc::kImportBase);
  w.current = c;
}

}  // namespace

ImportResult RunImport(ReplyReader& reader, ImportSink& sink, ImportObserver& observer, const ImportJob& job) {
  ImportResult r;
  ImportWalk w;
  const ImportRights& rights = job.rights;
  if (job.duplicates) job.duplicates->Prepare(reader.TextCrcs(job.kludges && !rights.host ? &job.callerName : nullptr));
  ReplyHeader h;
  while (reader.NextHeader(&h)) {
    const int named = ImportNamedConference(h, rights.host);
    const bool named_here = !rights.host && named >= 0 && named <= rights.conferenceCount - 1;
    const ImportDecision dec = ImportDecide(h, rights, named_here ? sink.Conference(named).addSecurity : 0);
    if (dec.action == ImportAction::Stop) {
      observer.Unavailable(rights.conferenceCount);
      break;
    }
    // A count of 0, not a number or negative ends the walk quietly; one past the end of the file ends it too.
    if (reader.NoBlocks()) break;
    if (reader.RunsPastEnd()) {
      if (dec.action == ImportAction::Store || dec.action == ImportAction::TooLong) {
        ++r.notStored;
        observer.NotStored(sink.Conference(dec.conference), h, NotStoredReason::PastEnd);
      }
      break;
    }
    if (dec.control != ControlKind::None && dec.controlApplies && job.selection)
      (*job.selection)[size_t(dec.conference)] = dec.control == ControlKind::Add;
    if (dec.enter) ImportEnter(sink, observer, w, dec.conference);
    std::string text = reader.ReadText();
    if (dec.action == ImportAction::Skip) continue;
    // A QWKE reader's long fields: To and Subject into the header, the text as it is stored.
    if (job.kludges && !rights.host) ApplyReplyKludges(job.callerName, &h, &text);
    MessageHeader m = ImportBuildHeader(job, w.conf, h);
    if (dec.action == ImportAction::TooLong || !w.baseOpen) {
      ++r.notStored;
      observer.NotStored(w.conf, h, w.baseOpen ? NotStoredReason::TooLong : NotStoredReason::BaseUnavailable);
      continue;
    }
    ImportStore(job, sink, observer, w, r, h, m, text, dec.conference);
  }
  std::string why;
  if (r.imported > 0 && w.baseOpen && !sink.Leave(&why))
    observer.Fault(w.conf.messageFile, why, EIO, logloc::kImportAppend);
  sink.Close();
  return r;
}

// --- ConferenceBaseSink -----------------------------------------------------

ImportConference ConferenceBaseSink::Conference(int c) {
  for (const auto& [n, conf] : records_)
    if (n == c) return conf;
  ConferenceRecord rec;
  conferences_.Read(c, &rec);
  ImportConference conf{rec.Name, rec.MessageFile, rec.AddSecurity, rec.EchoFlag};
  records_.emplace_back(c, conf);
  return conf;
}

bool ConferenceBaseSink::Enter(int c, std::string* why) {
  const ImportConference conf = Conference(c);
  why->clear();
  lastAppended_ = 0;
  if (!base_.Open(fs_, conf.messageFile, why)) return false;
  if (base_.Writable()) return true;
  *why = "cannot be written: " + base_.WriteError();
  return false;
}

bool ConferenceBaseSink::Leave(std::string* why) { return base_.WriteBaseHeader(why); }

bool ConferenceBaseSink::LastMessageIs(const MessageHeader& h, std::string_view text) {
  // The newest message is still this sink's own last append: recorded already, no need to read it.
  return base_.LastMessageIs(h, text, lastAppended_);
}

bool ConferenceBaseSink::Append(MessageHeader* h, std::string_view text, int32_t* number, AppendFault* fault,
                                int* error, std::string* why) {
  const bool ok = base_.AppendMessage(h, text, number, why);
  if (ok) lastAppended_ = *number;
  *fault = base_.LastFault();
  *error = base_.LastErrno();
  return ok;
}

// --- DupStoreDuplicates -----------------------------------------------------

DupStoreDuplicates::~DupStoreDuplicates() { DupStoreClose(st_); }
void DupStoreDuplicates::Prepare(const std::vector<uint32_t>& crcs) { DupStorePrepare(st_, crcs); }
bool DupStoreDuplicates::Lock() { return DupStoreLock(st_, hostPath_); }
void DupStoreDuplicates::Unlock() { DupStoreUnlock(st_); }
bool DupStoreDuplicates::Contains(uint32_t crc, bool* found) { return DupStoreContains(st_, hostPath_, crc, found); }
bool DupStoreDuplicates::Add(uint32_t crc) { return DupStoreAdd(st_, hostPath_, crc); }
std::string DupStoreDuplicates::LastError() const { return std::strerror(st_.errorNumber ? st_.errorNumber : EIO); }
int DupStoreDuplicates::LastErrorNumber() const { return st_.errorNumber; }
int DupStoreDuplicates::LastErrorLocation() const { return st_.errorLocation; }

}  // namespace qln
