// scan.cpp - the download command: the scan table over the scan engine, pointers and rollback.
#include "door/download/scan.h"

#include <algorithm>

#include "common/conffile.h"
#include "common/text.h"
#include "door/door.h"
#include "door/download/extras.h"
#include "door/download/packet.h"
#include "door/download/send.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

// Restores the pointers (and outside network mode the mail-waiting flags) of
// one conference from the copies taken when the caller's record was loaded.
void RestoreConference(Door& d, int c) {
  if (d.s.NetworkMode) {
    d.t.NetworkPointers[c] = d.t.SavedLastReadPointers[c];
    return;
  }
  d.t.LastReadPointers[c] = d.t.SavedLastReadPointers[c];
  d.t.MailWaiting[c] = d.t.SavedMailWaiting[c];
}

// Ends a rollback: the day's count and the packet counters as before the command.
void ResetCounts(Door& d) {
  d.s.MessagesToday = d.dl.MessagesTodayAtStart;
  d.dl.PacketMessageCount = 0;
  d.dl.PacketPersonalCount = 0;
  d.dl.resultHeld = false;
}

// The conferences a conference-list rollback touches (network mode: all of them).
template <typename F>
void ForListedConferences(const Door& d, F f) {
  if (d.s.NetworkMode) {
    for (int c = 0; c <= kMaxConferences; ++c) f(c);
    return;
  }
  for (int16_t c : d.t.ConferenceList)
    if (c >= 0 && c <= kMaxConferences) f(c);
}

void ShowAfterLineEnd(Door& d, std::string_view text) {
  ShowLine(d, "");
  Show(d, text);
}

void ShowColumn(Door& d, Colour c, std::string_view text) {
  SelectColour(d, c);
  Show(d, text);
}

// The scan's observer over the session: the packet files, the error log, the caller's keys.
class SessionScanObserver : public ScanObserver {
 public:
  explicit SessionScanObserver(Door& d) : d_(d) {}
  void Unreadable(int conference, int32_t record, int32_t block) override {
    LogError(d_, logerr::kBadData, logloc::kDownloadScan,
             d_.mb.Path() + ": conference " + std::to_string(conference) + ", index record " + std::to_string(record) +
                 " (header block " + std::to_string(block) +
                 "): the message header is damaged; the message is skipped");
  }
  bool Written(PacketWriter&) override { return WritePacketOutput(d_); }
  bool StopAsked() override {
    RemotePaceTick(d_);
    return AbortKeyPressed(d_);
  }

 private:
  Door& d_;
};

// Scans one conference of the list: table row, walk, log line, totals and
// pointer advance. True when the packet is to take no further conference.
bool ScanConference(Door& d, int c, const SelectionRules& rules, ScanObserver& observer) {
  DownloadState& dl = d.dl;
  // The base stays open for the walk: one open of the message file per conference.
  if (c < 0 || c > kMaxConferences || !ReadBaseHeader(d, c, &d.mb)) return false;
  ConfPointers& pointers = d.t.Pointers(d.s.NetworkMode);
  ConferenceScan scan;
  scan.conference = c;
  scan.pointer = pointers[c];
  scan.header = d.bbs.base;
  scan.room = d.s.DailyMessageLimit - dl.PacketMessageCount;
  scan.tag = d.s.NetworkMode ? d.s.HubTagline : d.s.SysopTagline;
  const int32_t high = scan.header.HighMessageNumber;
  if (!(high > scan.pointer && d.t.ConferenceFlagged[c])) return false;

  {
    RemoteBatch row(d);  // the row's first half kept whole: the pace may send it while the conference is walked
    ShowColumn(d, Colour::Red, RightAlign(PlainNumber(c), 5) + "  ");
    ShowColumn(d, Colour::Green, PadRight(d.bbs.conf.Name, 25) + "  ");
    ShowColumn(d, Colour::Cyan, RightAlign(PlainNumber(high), 7) + "  ");
    ShowColumn(d, Colour::Magenta, RightAlign(PlainNumber(scan.pointer), 7) + "  ");
  }
  if (!d.s.NetworkMode) CreateConferenceIndex(d, c);
  const ConferenceScanResult r = RunConferenceScan(d.mb, scan, rules, dl.writer, observer);
  {
    RemoteBatch row(d);
    ShowColumn(d, Colour::White, RightAlign(PlainNumber(r.personal), 6) + "  ");
    SelectColour(d, Colour::Blue);
    ShowLine(d, RightAlign(PlainNumber(r.exported), 6));
  }
  DoorLogLine(d, TrimLeft(d.bbs.conf.Name) + ":" + SignedTextBlank(r.exported) + " Exported");

  dl.PacketMessageCount = int16_t(dl.PacketMessageCount + r.exported);
  d.s.MessagesToday = int16_t(d.s.MessagesToday + r.exported);
  dl.PacketPersonalCount = int16_t(dl.PacketPersonalCount + r.personal);
  if (!d.s.NetworkMode) CloseConferenceIndex(d, r.exported == 0);
  if (r.advanced) {
    pointers[c] = r.pointer;
    if (!d.s.NetworkMode) d.t.MailWaiting[c] = false;
  }
  return r.stopped;
}

}  // namespace

SelectionRules SessionSelectionRules(const Door& d) {
  SelectionRules r;
  r.callerName = d.s.CallerName;
  r.network = d.s.NetworkMode;
  r.onlyToCaller = d.s.OnlyMessagesToYou;
  r.includeAll = d.s.IncludeMailToAll;
  r.receiveOwn = d.s.ReceiveOwnMessages;
  return r;
}

void RollBackFully(Door& d) {
  for (int c = 0; c <= kMaxConferences; ++c) RestoreConference(d, c);
  ResetCounts(d);
}

void RollBackConferenceList(Door& d) {
  if (d.dl.transferStarted) return;  // once sent, the pointers stand
  ForListedConferences(d, [&d](int c) { RestoreConference(d, c); });
  ResetCounts(d);
}

void HoldScanResult(Door& d) {
  DownloadState& dl = d.dl;
  dl.heldPointers = d.t.Pointers(d.s.NetworkMode);
  dl.heldMailWaiting = d.t.MailWaiting;
  dl.heldMessagesToday = d.s.MessagesToday;
  ForListedConferences(d, [&d](int c) { RestoreConference(d, c); });
  d.s.MessagesToday = dl.MessagesTodayAtStart;
  dl.resultHeld = true;
}

void CommitScanResult(Door& d) {
  DownloadState& dl = d.dl;
  dl.transferStarted = true;
  if (!dl.resultHeld) return;
  ConfPointers& pointers = d.t.Pointers(d.s.NetworkMode);
  ForListedConferences(d, [&](int c) {
    pointers[c] = dl.heldPointers[c];
    if (!d.s.NetworkMode) d.t.MailWaiting[c] = dl.heldMailWaiting[c];
  });
  d.s.MessagesToday = dl.heldMessagesToday;
  dl.resultHeld = false;
}

void WithdrawScanResult(Door& d) {
  if (!d.dl.transferStarted) return;
  HoldScanResult(d);
  d.dl.transferStarted = false;
}

bool BuildPacket(Door& d) {
  DownloadState& dl = d.dl;
  // The table reaches the caller in pieces at most a tenth of a second old,
  // not in two writes per conference.
  RemotePace pace(d, 100);
  // CONTROL.DAT's list and the scan read every listed conference's record: in pieces of the file.
  ConferencePass pass(d.bbs.conferenceFile);
  WritePacketControlFiles(d);
  SelectColour(d, Colour::Green);
  ShowAfterLineEnd(d, "Scanning Conferences, SPACE Aborts ...");
  ShowLine(d, "");
  SelectColour(d, Colour::Cyan);
  ShowLine(d, "                                   High     Last     Your    Total");
  ShowLine(d, " Num     Conference                Msg      Read     Msgs    Msgs");
  SelectColour(d, Colour::White);
  ShowLine(d, "-----  -------------------------  -------  -------  ------  ------");
  DosResolved work = d.pf.fs->Resolve(d.cfg.WorkDir);
  dl.workHostDir = work.ok && d.pf.fs->IsDirectory(d.cfg.WorkDir) ? work.hostPath : std::string();
  if (!d.s.NetworkMode) CreatePersonalIndex(d);
  CreatePacketMessageFile(d);
  dl.PacketMessageCount = dl.PacketPersonalCount = 0;
  DoorLogLine(d, "Beginning download sequence at " + TimeText(d));

  const SelectionRules rules = SessionSelectionRules(d);
  SessionScanObserver observer(d);
  for (int16_t c : d.t.ConferenceList)
    if (ScanConference(d, c, rules, observer)) break;

  SelectColour(d, Colour::White);
  ShowLine(d, "");
  ShowLine(d, std::string(12, ' ') + "Total Messages Captured:" + SignedText(dl.PacketMessageCount));
  ShowLine(d, std::string(18, ' ') + "Personal Messages:" + SignedText(dl.PacketPersonalCount));
  d.mb.Close();
  FinishPacketFiles(d);
  DoorLogLine(d, "Total number of messages Exported:" + SignedTextBlank(dl.PacketMessageCount));
  dl.workHostDir.clear();
  return !dl.writeFailed;
}

namespace {

// A packet that was not made whole is not offered: nothing moves on, as when
// the caller declines it, and the caller is told why.
void RefusePacket(Door& d, std::string_view why) {
  RollBackFully(d);
  SelectColour(d, Colour::Red);
  ShowAfterLineEnd(d, why);
  PressEnter(d);
}

// The download command up to the end of the transfer (or the refusal).
void OfferPacket(Door& d) {
  DownloadState& dl = d.dl;
  dl.MessagesTodayAtStart = d.s.MessagesToday;
  dl.resultHeld = dl.transferStarted = dl.writeFailed = false;
  if (d.s.DailyMessageLimit <= d.s.MessagesToday) {
    SelectColour(d, Colour::Magenta);
    ShowAfterLineEnd(d, "You have downloaded your limit.");
    PressEnter(d);
    SelectColour(d, Colour::White);
    return;
  }
  if (d.t.ConferenceList.empty()) {
    ShowAfterLineEnd(d, "You have no conferences flagged!");
    PressEnter(d);
    return;
  }
  BuildPacket(d);
  if (dl.writeFailed) {
    DoorLogLine(d, "Packet could not be written in " + d.cfg.WorkDir);
    RefusePacket(d, "The packet could not be written to the work directory.");
    return;
  }
  if (dl.PacketMessageCount == 0) {
    PressEnter(d);
    d.s.MessagesToday = dl.MessagesTodayAtStart;
    return;
  }
  HoldScanResult(d);
  if (!d.s.GoodbyeAfterDownload) {
    SelectColour(d, Colour::White);
    Show(d, "Do you want to download this packet? ");
    const std::string& answer = ReadAnswer(d, 2, true);
    if (d.s.SessionEnding || (!answer.empty() && answer[0] == 'N')) {
      RollBackFully(d);
      return;
    }
  }
  if (!d.s.NetworkMode) CopyPacketExtras(d);
  if (!ArchivePacket(d)) {
    RefusePacket(d, "The packet could not be archived; nothing was sent.");
    return;
  }
  // A packet counts (and reaches the caller log) once it exists.
  ++d.s.PacketsDownloaded;
  CallerLogWrite(d, "      Messages Downloaded from Quilon:" + SignedTextBlank(dl.PacketMessageCount));
  CloseCallerLogLine(d);
  OfferTransfer(d);
}

}  // namespace

void BuildAndOfferPacket(Door& d) {
  OfferPacket(d);
  // "DG" logs off after a transfer only: a refused, empty, declined or
  // unsent packet leaves the caller at the menu.
  if (!d.dl.transferStarted) d.s.GoodbyeAfterDownload = false;
}

}  // namespace qln
