// importer.cpp - RunImport and the sink and duplicate store over the BBS's files.
#include "door/upload/importer.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "common/conffile.h"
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

// The reason for a step that failed with error: no room, the file-size limit, or otherwise.
NotStoredReason ImportSpaceReason(int error, NotStoredReason otherwise) {
  if (error == ENOSPC || error == EDQUOT) return NotStoredReason::DiskFull;
  if (error == EFBIG) return NotStoredReason::FileLimit;
  return otherwise;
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
      return ImportSpaceReason(error, NotStoredReason::WriteFailed);
  }
}

// How long an append waits for its base's lock. It waits under the store's
// lock, so it is shorter than another node's wait for that one: a base held
// by a stuck program does not make every other node's import busy too.
constexpr int kImportBaseWaitMs = 5000;

// The walk's own state.
struct ImportWalk {
  int current = -1;  // the conference whose base is open, -1 none
  bool baseOpen = false;
  ImportConference conf;    // the current conference's record
  bool storeBusy = false;   // another node kept the store's lock past the wait: no further waits
  std::set<int> busyBases;  // conferences whose base lock was kept past the wait: no further waits
};

// A conference this BBS does not have, as the listing names it (the caller's
// bytes shown as printable ASCII only).
ImportConference ImportUnknownConference(const ReplyHeader& h, bool host) {
  ImportConference conf;
  const std::string field = PrintableAscii(TrimLeft(TrimRightBlankNul(h.ConferenceField)));
  conf.name = host ? "Hub Conference " + PlainNumber(h.HostConference) : "Conference " + (field.empty() ? "?" : field);
  return conf;
}

// One reply not stored, with its line.
void ImportNotStored(ImportObserver& observer, ImportResult& r, const ImportConference& conf, const ReplyHeader& h,
                     NotStoredReason why) {
  ++r.notStored;
  observer.NotStored(conf, h, why);
}

// Reports the store's last failure.
void ImportStoreFault(ImportObserver& observer, const ImportDuplicates& dups) {
  observer.Fault(dups.Name(), dups.LastError(), dups.LastErrorNumber(), dups.LastErrorLocation());
}

// The store's step failed: the reply is not stored, since its record could not be sure.
void ImportStoreRefused(const ImportDuplicates& dups, ImportObserver& observer, ImportWalk& w, ImportResult& r,
                        const ReplyHeader& h) {
  ImportStoreFault(observer, dups);
  const int error = dups.LastErrorNumber();
  const bool busy = dups.LastErrorLocation() == logloc::kDupLock && (error == EAGAIN || error == EACCES);
  if (busy) w.storeBusy = true;
  ImportNotStored(observer, r, w.conf, h,
                  busy ? NotStoredReason::StoreBusy : ImportSpaceReason(error, NotStoredReason::StoreFailed));
}

// A reply the store holds already: listed as a duplicate.
void ImportDuplicate(ImportDuplicates& dups, ImportObserver& observer, ImportWalk& w, ImportResult& r,
                     const ReplyHeader& h) {
  dups.Unlock();
  ++r.duplicates;
  observer.Duplicate(w.conf, h);
}

// A reply that a stopped import stored without its record: recorded now, listed as a duplicate.
void ImportLeftOver(ImportDuplicates& dups, ImportObserver& observer, ImportWalk& w, ImportResult& r,
                    const ReplyHeader& h, uint32_t crc) {
  if (!dups.Add(crc)) {
    ImportStoreFault(observer, dups);
    dups.Keep(crc);
  }
  ImportDuplicate(dups, observer, w, r, h);
}

// One message that would be stored: duplicate check, room for its record,
// append, record (or the append taken back).
void ImportStore(const ImportJob& job, ImportSink& sink, ImportObserver& observer, ImportWalk& w, ImportResult& r,
                 const ReplyHeader& h, MessageHeader& m, const std::string& text, uint32_t crc, int c) {
  if (w.busyBases.count(c)) return ImportNotStored(observer, r, w.conf, h, NotStoredReason::BaseBusy);
  ImportDuplicates* dups = job.duplicates;
  if (dups) {
    if (w.storeBusy) return ImportNotStored(observer, r, w.conf, h, NotStoredReason::StoreBusy);
    if (!dups->Lock()) return ImportStoreRefused(*dups, observer, w, r, h);
    bool found = false;
    if (!dups->Contains(crc, &found)) {
      dups->Unlock();
      return ImportStoreRefused(*dups, observer, w, r, h);
    }
    if (found) return ImportDuplicate(*dups, observer, w, r, h);
    if (!dups->Reserve()) {
      // No room for a record, but none is needed for a message that is in the base already.
      if (sink.LastMessageIs(m, text)) return ImportLeftOver(*dups, observer, w, r, h, crc);
      dups->Unlock();
      return ImportStoreRefused(*dups, observer, w, r, h);
    }
  }
  int32_t number = 0;
  AppendFault fault = AppendFault::None;
  int error = 0;
  std::string why;
  // Already the base's newest message (an import stopped before its record): the
  // append finds it under the base's lock and leaves it the only copy.
  bool newest = false;
  const bool ok = sink.Append(&m, text, &number, &fault, &error, &why, dups ? &newest : nullptr);
  if (ok && newest) return ImportLeftOver(*dups, observer, w, r, h, crc);
  // Recorded once the message stands in the base, so a failed append never makes it a duplicate.
  bool recorded = true;
  if (ok && dups && !dups->Add(crc)) {
    ImportStoreFault(observer, *dups);
    std::string takeBack;
    if (sink.TakeBack(number, &takeBack)) {
      dups->Unlock();
      return ImportNotStored(observer, r, w.conf, h,
                             ImportSpaceReason(dups->LastErrorNumber(), NotStoredReason::StoreFailed));
    }
    observer.Fault(w.conf.messageFile, takeBack, EIO, logloc::kImportAppend);
    dups->Keep(crc);
    recorded = false;
  }
  // A stored and recorded message may leave the lock kept for the next one.
  if (dups) ok&& recorded ? dups->Hold() : dups->Unlock();
  if (!ok) {
    if (fault == AppendFault::Locked) w.busyBases.insert(c);
    if (fault == AppendFault::Io) observer.Fault(w.conf.messageFile, why, error, logloc::kImportAppend);
    return ImportNotStored(observer, r, w.conf, h, ImportAppendReason(fault, error));
  }
  if (job.rights.host && job.networkPointers) (*job.networkPointers)[size_t(c)] = number;
  r.appended = true;
  if (recorded) {
    ++r.imported;
    observer.Stored(w.conf, h);
  } else {
    ++r.unrecorded;
    observer.Unrecorded(w.conf, h);
  }
  if (job.mail) {
    const std::string addressee = TrimRightBlankNul(m.To());
    // A kept store lock is let go before the flag waits for another program's record lock.
    const auto letGo = [dups] {
      if (dups) dups->Unlock();
    };
    if (addressee.size() > 4 && job.mail->Flag(addressee, c, letGo)) r.mailWaitingUpdated = true;
  }
}

// Makes c current: the base being left gets its header written, c's base is opened.
void ImportEnter(ImportSink& sink, ImportObserver& observer, ImportWalk& w, int c) {
  if (c == w.current) return;
  std::string why;
  // A base whose lock another program keeps is left alone: its header is its writer's.
  if (w.baseOpen && !w.busyBases.count(w.current) && !sink.Leave(&why))
    observer.Fault(w.conf.messageFile, why, EIO, logloc::kImportAppend);
  w.conf = sink.Conference(c);
  observer.Entered(c, w.conf);
  w.baseOpen = sink.Enter(c, &why);
  if (!w.baseOpen) observer.Fault(w.conf.messageFile, why, ENOENT, logloc::kImportBase);
  w.current = c;
}

// The listing line of a skipped reply (a control message's or the reason it was not stored).
void ImportSkipped(ImportSink& sink, ImportObserver& observer, ImportWalk& w, ImportResult& r,
                   const ImportDecision& dec, const ReplyHeader& h, bool host) {
  switch (dec.skip) {
    case SkipReason::Control:
      ++r.control;
      observer.Control(sink.Conference(dec.conference), h, dec.control, dec.controlApplies);
      return;
    case SkipReason::NoAccess:
      return ImportNotStored(observer, r, w.conf, h, NotStoredReason::NoAccess);
    default:
      return ImportNotStored(observer, r, ImportUnknownConference(h, host), h, NotStoredReason::NoSuchConference);
  }
}

// Where a walk ends before the end of the file: the header it stopped at, and the
// reason for that message's line (none when what follows is only fill).
bool ImportStopsHere(ReplyReader& reader, const ImportDecision& dec, NotStoredReason* why) {
  if (dec.action == ImportAction::Stop) {
    *why = NotStoredReason::NoSuchConference;
    return true;
  }
  if (reader.NoBlocks()) {
    *why = NotStoredReason::NoBlocks;
    return true;
  }
  if (reader.RunsPastEnd()) {
    *why = NotStoredReason::PastEnd;
    return true;
  }
  return false;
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
    NotStoredReason stop = NotStoredReason::PastEnd;
    if (ImportStopsHere(reader, dec, &stop)) {
      // Blank fill after the last message is no message; anything else is told.
      if (stop == NotStoredReason::NoBlocks && reader.RestIsFill()) break;
      ImportNotStored(observer, r,
                      dec.conference >= 0 ? sink.Conference(dec.conference) : ImportUnknownConference(h, rights.host),
                      h, stop);
      if (dec.action == ImportAction::Stop) observer.Unavailable(rights.conferenceCount);
      r.notRead = reader.Length() - reader.Position();
      observer.Stopped(r.notRead, reader.Length());
      break;
    }
    if (dec.control != ControlKind::None && dec.controlApplies && job.selection)
      (*job.selection)[size_t(dec.conference)] = dec.control == ControlKind::Add;
    if (dec.enter && dec.conference != w.current && job.duplicates) job.duplicates->Unlock();  // the bases may wait
    if (dec.enter) ImportEnter(sink, observer, w, dec.conference);
    const int64_t at = reader.Position();
    std::string text = reader.ReadText();
    if (dec.action == ImportAction::Skip) {
      ImportSkipped(sink, observer, w, r, dec, h, rights.host);
      continue;
    }
    // A QWKE reader's long fields: To and Subject into the header, the text as it is stored.
    if (job.kludges && !rights.host) ApplyReplyKludges(job.callerName, &h, &text);
    MessageHeader m = ImportBuildHeader(job, w.conf, h);
    if (dec.action == ImportAction::TooLong || !w.baseOpen) {
      ImportNotStored(observer, r, w.conf, h, w.baseOpen ? NotStoredReason::TooLong : NotStoredReason::BaseUnavailable);
      continue;
    }
    // The pre-pass worked out the text's CRC-32 for the store already.
    ImportStore(job, sink, observer, w, r, h, m, text, job.duplicates ? reader.TextCrcAt(at, text) : 0, dec.conference);
  }
  if (job.duplicates) job.duplicates->Unlock();  // a lock kept for a next message
  std::string why;
  if (r.appended && w.baseOpen && !w.busyBases.count(w.current) && !sink.Leave(&why))
    observer.Fault(w.conf.messageFile, why, EIO, logloc::kImportAppend);
  sink.Close();
  // Records kept by this walk get one more chance before the store is left.
  if (r.unrecorded > 0 && job.duplicates->Lock()) job.duplicates->Unlock();
  return r;
}

// --- ConferenceBaseSink -----------------------------------------------------

ConferenceBaseSink::ConferenceBaseSink(const DosFs& fs, ConferenceFile& conferences)
    : fs_(fs), conferences_(conferences), lockWaitMs_(kImportBaseWaitMs) {}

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

bool ConferenceBaseSink::TakeBack(int32_t number, std::string* why) {
  if (!base_.TakeBack(number, why)) return false;
  lastAppended_ = 0;
  return true;
}

bool ConferenceBaseSink::LastMessageIs(const MessageHeader& h, std::string_view text) {
  // The newest message is still this sink's own last append: recorded already, no need to read it.
  return base_.LastMessageIs(h, text, lastAppended_);
}

bool ConferenceBaseSink::Append(MessageHeader* h, std::string_view text, int32_t* number, AppendFault* fault,
                                int* error, std::string* why, bool* newest) {
  // The newest message still being this sink's own last append, it was recorded already.
  bool found = false;
  const bool ok = base_.AppendUnlessNewest(h, text, lastAppended_, newest ? &found : nullptr, number, why, lockWaitMs_);
  if (newest) *newest = found;
  if (ok && !found) lastAppended_ = *number;
  *fault = base_.LastFault();
  *error = base_.LastErrno();
  return ok;
}

// --- DupStoreDuplicates -----------------------------------------------------

DupStoreDuplicates::~DupStoreDuplicates() { DupStoreClose(st_); }
void DupStoreDuplicates::Prepare(const std::vector<uint32_t>& crcs) { DupStorePrepare(st_, crcs); }
bool DupStoreDuplicates::Lock() {
  if (!unnamed_.empty()) {
    st_.errorLocation = logloc::kDupOpen;
    st_.errorNumber = ENOENT;
    return false;
  }
  return DupStoreLock(st_, hostPath_, lockWaitMs_);
}
void DupStoreDuplicates::Unlock() { DupStoreUnlock(st_); }
void DupStoreDuplicates::Hold() { DupStoreHold(st_); }
bool DupStoreDuplicates::Contains(uint32_t crc, bool* found) { return DupStoreContains(st_, hostPath_, crc, found); }
bool DupStoreDuplicates::Reserve() { return DupStoreReserve(st_); }
bool DupStoreDuplicates::Add(uint32_t crc) { return DupStoreAdd(st_, hostPath_, crc); }
void DupStoreDuplicates::Keep(uint32_t crc) { DupStoreKeep(st_, crc); }
std::string DupStoreDuplicates::LastError() const {
  if (!unnamed_.empty()) return unnamed_;
  return std::strerror(st_.errorNumber ? st_.errorNumber : EIO);
}
int DupStoreDuplicates::LastErrorNumber() const { return st_.errorNumber; }
int DupStoreDuplicates::LastErrorLocation() const { return st_.errorLocation; }

}  // namespace qln
