// scan.cpp - the conference scan: message selection, the walk, pointer advance and rollback.
#include "door/download/scan.h"

#include <algorithm>

#include "common/text.h"
#include "door/door.h"
#include "door/download/extras.h"
#include "door/download/packet.h"
#include "door/download/send.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

constexpr int kToOffset = 23;
constexpr int kFromOffset = 58;
constexpr int kFieldWidth = 25;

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
void ForListedConferences(Door& d, F f) {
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

// Scans one conference of the list: table row, walk, log line, pointer advance.
void ScanConference(Door& d, int c) {
  DownloadState& dl = d.dl;
  dl.ConferencePersonalCount = 0;
  dl.ConferenceExportCount = 0;
  dl.LastExportedNumber = 0;
  dl.ScanCompleted = false;
  dl.StopRequested = false;
  if (c < 0 || c > kMaxConferences || !ReadBaseHeader(d, c)) return;
  ConfPointers& pointers = d.t.Pointers(d.s.NetworkMode);
  int32_t p = pointers[c];
  int32_t high = d.bbs.base.HighMessageNumber;
  int32_t low = d.bbs.base.LowMessageNumber;
  const int32_t start = MessageBase::FirstRecordAfter(p, low);
  const int32_t last = MessageBase::LastRecordOf(d.bbs.base);
  if (!(high > p && d.t.ConferenceFlagged[c])) return;

  ShowColumn(d, Colour::Red, RightAlign(PlainNumber(c), 5) + "  ");
  ShowColumn(d, Colour::Green, PadRight(d.bbs.conf.Name, 25) + "  ");
  ShowColumn(d, Colour::Cyan, RightAlign(PlainNumber(high), 7) + "  ");
  ShowColumn(d, Colour::Magenta, RightAlign(PlainNumber(p), 7) + "  ");
  std::string error;
  bool open = d.mb.Open(*d.pf.fs, d.bbs.conf.MessageFile, &error);
  if (!d.s.NetworkMode) CreateConferenceIndex(d, c);
  if (open) ExportConference(d, c, start, last);
  // A walk cut at the last 16-bit index position did not reach the end of the
  // base: the pointer goes only as far as the last message exported.
  if (last < int64_t(high) - low + 1) dl.ScanCompleted = false;
  ShowColumn(d, Colour::White, RightAlign(PlainNumber(dl.ConferencePersonalCount), 6) + "  ");
  SelectColour(d, Colour::Blue);
  ShowLine(d, RightAlign(PlainNumber(dl.ConferenceExportCount), 6));
  DoorLogLine(d, TrimLeft(d.bbs.conf.Name) + ":" + SignedTextBlank(dl.ConferenceExportCount) + " Exported");

  dl.PacketMessageCount = int16_t(dl.PacketMessageCount + dl.ConferenceExportCount);
  d.s.MessagesToday = int16_t(d.s.MessagesToday + dl.ConferenceExportCount);
  dl.PacketPersonalCount = int16_t(dl.PacketPersonalCount + dl.ConferencePersonalCount);
  if (!d.s.NetworkMode) CloseConferenceIndex(d, dl.ConferenceExportCount == 0);
  if (dl.LastExportedNumber > 0 && dl.ConferenceExportCount > 0) {
    pointers[c] = dl.ScanCompleted ? high : dl.LastExportedNumber;
    if (!d.s.NetworkMode) d.t.MailWaiting[c] = false;
  }
}

}  // namespace

MessageChoice SelectMessage(Door& d, MessageHeader& h) {
  std::string_view name = d.s.CallerName;
  auto field = [&h](size_t offset) {
    return std::string_view(reinterpret_cast<const char*>(h.raw.data()) + offset, kFieldWidth);
  };
  if (!d.s.NetworkMode && field(kToOffset).find("@USER@") != std::string_view::npos) {
    size_t n = std::min<size_t>(name.size(), kFieldWidth);
    std::copy(name.begin(), name.begin() + long(n), h.raw.begin() + kToOffset);
  }
  std::string_view to = field(kToOffset);
  bool named = name.find_first_not_of(' ') != std::string_view::npos;
  MessageChoice m;
  if (named && to.find(name) != std::string_view::npos) {
    m.take = m.personal = m.counted = true;
    return m;
  }
  if (d.s.OnlyMessagesToYou) return m;
  if (to.substr(0, 3) == "ALL") {
    m.take = d.s.IncludeMailToAll;
  } else if (named && field(kFromOffset).find(name) != std::string_view::npos) {
    m.take = m.personal = d.s.ReceiveOwnMessages;
  } else {
    m.take = true;
  }
  // Private mail (and mail behind a password) goes only to its addressee or its writer.
  if (m.take && !m.personal && PacketPrivateStatus(h.Status())) m.take = false;
  return m;
}

bool LimitReached(Door& d) { return d.dl.PacketMessageCount + d.dl.ConferenceExportCount >= d.s.DailyMessageLimit; }

void ExportConference(Door& d, int conference, int32_t startRecord, int32_t lastRecord) {
  DownloadState& dl = d.dl;
  for (int32_t r = startRecord; r <= lastRecord; ++r) {
    int32_t block = d.mb.ReadIndexEntry(r);
    if (block <= 0) continue;
    MessageHeader h;
    if (!d.mb.ReadMessageHeader(block, &h) || h.BlockCount() == 0) {
      // Indexed but unreadable (its blocks run past the end of the file, or
      // none): skipped, and the error log says so.
      LogError(d, logerr::kBadData, logloc::kDownloadScan);
      continue;
    }
    MessageChoice m = SelectMessage(d, h);
    if (!m.take) continue;
    if (m.counted) ++dl.ConferencePersonalCount;
    dl.LastExportedNumber = h.Number();
    ++dl.ConferenceExportCount;
    PacketMessage pm;
    pm.header = &h;
    pm.text = d.mb.ViewMessageText(block, h.BlockCount());
    pm.tag = d.s.NetworkMode ? d.s.HubTagline : d.s.SysopTagline;
    pm.conference = conference;
    pm.personal = m.personal;
    dl.writer.Add(pm);
    WritePacketOutput(d);
    bool limit = LimitReached(d);
    bool abort = AbortKeyPressed(d);
    if (limit || abort || dl.writeFailed) {
      dl.StopRequested = true;
      dl.ScanCompleted = false;
      return;
    }
  }
  dl.ScanCompleted = true;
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

  for (int16_t c : d.t.ConferenceList) {
    ScanConference(d, c);
    if (dl.StopRequested) break;
  }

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
