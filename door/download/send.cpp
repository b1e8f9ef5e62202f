// send.cpp - archive and send: the caller's archiver, the protocol screen, QWKDOOR.BAT.
#include "door/download/send.h"

#include <algorithm>

#include "common/text.h"
#include "door/door.h"
#include "door/download/scan.h"
#include "platform/console.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

// The packet file: the QWK packet, or in network mode the reply-style packet.
const std::string& PacketPath(const Door& d) { return d.s.NetworkMode ? d.s.RepPath : d.s.QwkPath; }
const std::string& PacketFileName(const Door& d) { return d.s.NetworkMode ? d.s.RepName : d.s.QwkName; }

void ShowLabel(Door& d, std::string_view label, std::string_view value) {
  SelectColour(d, Colour::Green);
  Show(d, label);
  SelectColour(d, Colour::Yellow);
  ShowLine(d, value);
}

// The local console's cursor row, so that it can be put back after a child program.
int CursorRow(const Door& d) { return d.pf.console ? d.pf.console->CursorRow() : 1; }
void PutCursorRow(Door& d, int row, int col = 1) {
  if (d.pf.console) d.pf.console->SetCursor(row, col);
}

// The sysop's copy of the packet in a local session; false when the typed
// target was refused and the question should be asked again.
bool CopyPacketLocally(Door& d) {
  SelectColour(d, Colour::White);
  ShowLine(d, "");
  Show(d, "Enter Path to copy '" + PacketFileName(d) + "' to (ENTER)='" + d.cfg.QwkDir + "' ? ");
  std::string target = ReadAnswer(d, 40, true);
  if (d.s.SessionEnding) return true;
  if (target.empty()) target = d.cfg.QwkDir;
  if (!PlainCopyTarget(target)) return false;
  if (RunCommandLine(d, "COPY " + PacketPath(d) + " " + target + " > NUL") != 0) {
    // Not copied is not sent: the pointers roll back as for an abort.
    RollBackConferenceList(d);
    DoorLogLine(d, "Copy of " + PacketFileName(d) + " to " + target + " failed");
    SelectColour(d, Colour::Red);
    ShowLine(d, "");
    ShowLine(d, "The packet could not be copied to " + target + ".");
    PressEnter(d);
    return true;
  }
  CommitScanResult(d);
  if (!d.s.GoodbyeAfterDownload) PressEnter(d);
  return true;
}

// lrzsz's YMODEM sender: sb, or sz with --ymodem.
bool IsYmodemSender(const std::string& command) {
  const std::string program = TransferProgramName(command);
  if (program == "sb" || program == "lsb") return true;
  return (program == "sz" || program == "lsz") && (" " + command + " ").find(" --ymodem ") != std::string::npos;
}

// Writes QWKDOOR.BAT and runs it with the caller's line as the child's line;
// the transfer program's exit status.
// A protocol of kind 1 also receives the caller's reply packet: it handles
// the caller's data and is confined and bounded like a receive program, and
// the work directory holds only the packet it sends and the packet's pointer
// file (for an R after a lost packet) when it starts.
int RunTransfer(Door& d, const ProtocolDef& p) {
  if (p.Kind == 1) EmptyWorkDir(d, {PacketPath(d), PointerFilePath(d)});
  SaveScreen(d);
  ClearLocalRows(d, 8, 23, 0x07, 8);
  std::string batch = d.cfg.NodeDir + "\\QWKDOOR.BAT";
  DosFile::WriteFresh(*d.pf.fs, batch, TransferBatchLine(p, PacketPath(d)) + "\r\n");
  DoorLogLine(d, "Download Started at " + TimeText(d));
  CommitScanResult(d);
  int row = CursorRow(d);
  d.ext.ymodemSend = p.Kind != 1 && IsYmodemSender(p.SendCommand);
  int status = RunExternal(d, d.s.ComSpec, "/C " + batch, batch, ChildLine::CallerLine,
                           p.Kind == 1 ? ChildWrites::CallerData : ChildWrites::Door);
  d.ext.ymodemSend = false;
  if (d.ext.batchEnded && status == 0)
    DoorLogLine(d,
                "The caller's program had the whole packet but did not acknowledge the end of the "
                "YMODEM batch; the door ended the batch for it");
  PutCursorRow(d, row);
  return status;
}

// The packet did not arrive (the caller hung up, aborted, timed out, or his
// program skipped it): the pointers stay until a re-send works.
void TransferFailed(Door& d, const std::string& failed) {
  WithdrawScanResult(d);
  DoorLogLine(d, "Transfer failed at " + TimeText(d) + ": " + failed + "; the message pointers stay where they were");
  if (d.s.SessionEnding) return;
  SelectColour(d, Colour::Red);
  ShowLine(d, "");
  ShowLine(d, "The packet did not reach you (" + failed + "); your message pointers were kept.");
}

}  // namespace

std::string TransferFailure(int status, const ZmodemSeen& seen) {
  if (status != 0) return "the transfer program ended with status " + std::to_string(status);
  // A ZMODEM receiver asks for the data with ZRPOS; one that skips the file
  // (it has one of the name) makes the sender end well all the same.
  if (seen.skip) return "your program skipped it";
  if (seen.any && !seen.rpos) return "your program took none of it";
  return {};
}

TransferEstimate EstimateTransfer(int64_t fileSize, int32_t connectSpeed) {
  TransferEstimate e;
  e.cps = connectSpeed / 10;
  // Whole divisions as the screen shows them; an unknown speed estimates nothing.
  e.seconds = e.cps > 0 ? int32_t(std::clamp<int64_t>(fileSize / e.cps, INT32_MIN, INT32_MAX)) : 0;
  e.minutes = e.seconds / 60;
  e.rest = e.seconds % 60;
  return e;
}

std::string TransferBatchLine(const ProtocolDef& p, std::string_view packetPath) {
  if (p.Kind == 0) return p.SendCommand + " " + std::string(packetPath);
  return p.SendCommand;
}

bool PlainCopyTarget(std::string_view path) {
  return !path.empty() && path.find_first_of(" \t<>|\"*?%&;") == std::string_view::npos;
}

bool ArchivePacket(Door& d) {
  SelectColour(d, Colour::Magenta);
  SaveScreen(d);
  ClearLocalRows(d, 1, 23, 0x07, 1);
  ShowLine(d, "");
  Show(d, "Please wait.  Archiving Packet...");
  DoorLogLine(d, "Archiving Packet");
  int index = d.s.ArchiverIndex - 1;
  std::string make =
      index >= 0 && index < int(d.s.Archivers.size()) ? d.s.Archivers[size_t(index)].MakeCommand : std::string();
  if (make.find_first_not_of(' ') == std::string::npos) {
    RestoreScreen(d);
    DoorLogLine(d, "Archiving failed: no archiver is configured");
    return false;
  }
  size_t blank = make.find(' ');
  std::string program = make.substr(0, blank);
  std::string rest = blank == std::string::npos ? std::string() : make.substr(blank + 1);
  std::string files = PacketPath(d) + " " + d.cfg.WorkDir + "\\*.*";
  int row = CursorRow(d), col = d.pf.console ? d.pf.console->CursorCol() : 1;
  int status = RunExternal(d, program, rest + " " + files, d.s.ComSpec + " /C " + make + " " + files);
  PutCursorRow(d, row, col);
  if (status == 0 && d.pf.fs->FileSize(PacketPath(d)) > 0) return true;
  // No packet (or a part of one, which is not offered): the log says why.
  DoorLogLine(d, "Archiving failed: exit status " + std::to_string(status) +
                     (d.pf.fs->Exists(PacketPath(d)) ? "" : ", no " + PacketFileName(d)));
  // zip reports its errors on standard output: the window's last lines say why.
  DoorLogChildOutput(d, kArchiverOutputLines);
  d.pf.fs->Delete(PacketPath(d));
  return false;
}

void ChangeProtocol(Door& d) {
  SelectColour(d, Colour::Green);
  ShowLine(d, " ");
  for (const ProtocolDef& p : d.bbs.Protocols) {
    SelectColour(d, Colour::Yellow);
    Show(d, "(");
    SelectColour(d, Colour::White);
    Show(d, std::string(1, p.Letter));
    SelectColour(d, Colour::Yellow);
    Show(d, ") ");
    SelectColour(d, Colour::Cyan);
    ShowLine(d, p.Name);
  }
  SelectColour(d, Colour::White);
  d.s.OutputLine.assign(1, '\n');
  const ProtocolDef* current = CurrentProtocolDef(d);
  if (current) {
    ShowTextRecord(d, 75, TextRoute::AppendShow, 1);
    SelectColour(d, Colour::Green);
    Show(d, std::string(1, current->Letter));
  } else {
    ShowTextRecord(d, 76, TextRoute::AppendShow, 1);
  }
  Show(d, "? ");
  std::string answer = ReadAnswer(d, 1, true);
  if (d.s.SessionEnding) return;
  SelectProtocol(d, answer.empty() ? '\0' : answer[0]);
}

void OfferTransfer(Door& d) {
  bool transferRan = false;
  for (;;) {
    DrawStatusLine(d);
    if (d.s.LocalMode) {
      if (CopyPacketLocally(d)) break;
      continue;
    }
    const ProtocolDef* p = CurrentProtocolDef(d);
    int64_t size = d.pf.fs->FileSize(PacketPath(d));
    ShowLabel(d, "Transfer Protocol : ", p ? p->Name : std::string());
    ShowLabel(d, d.s.NetworkMode ? ".REP Packet Name  : " : ".QWK Packet Name  : ", PacketFileName(d));
    ShowLabel(d, "Packet File Size  :", SignedText(size) + " Bytes");
    TransferEstimate e = EstimateTransfer(size, d.s.ConnectSpeed);
    if (d.s.MinutesLeft < e.minutes) {
      ShowLine(d, "");
      Show(d, d.s.CallerFirstName + ", you do not have enough time left to D/L this packet.");
      if (!d.s.GoodbyeAfterDownload) PressEnter(d);
      RollBackConferenceList(d);
      break;
    }
    ShowLabel(d, "Estimated D/L Time:", SignedText(e.minutes) + " minutes," + SignedText(e.rest) + " seconds");
    if (!d.s.GoodbyeAfterDownload) {
      SelectColour(d, Colour::Magenta);
      Show(d, "(C)hange protocol, (G)oodbye after d/l, (A)bort, (ENTER)=Start transfer? ");
      std::string answer = ReadAnswer(d, 1, true);
      if (d.s.SessionEnding) break;
      char key = answer.empty() ? '\0' : answer[0];
      if (key == 'A') {
        RollBackConferenceList(d);
        DoorLogLine(d, "Download Aborted at " + TimeText(d));
        break;
      }
      if (key == 'C') {
        ChangeProtocol(d);
        continue;
      }
      if (key == 'G') d.s.GoodbyeAfterDownload = true;
    }
    if (!p) {
      // No protocol to send with: let the caller choose one first.
      ChangeProtocol(d);
      if (d.s.SessionEnding) break;
      continue;
    }
    ProtocolDef protocol = *p;
    int status = RunTransfer(d, protocol);
    transferRan = true;
    const std::string failed = TransferFailure(status, d.ext.transferSeen);
    if (!failed.empty()) TransferFailed(d, failed);
    if (protocol.Kind == 1) {
      // The same transfer brought the reply packet, whether the packet reached him or not.
      SelectColour(d, Colour::White);
      DrawStatusLine(d);
      CheckReceivedPacket(d);
      break;
    }
    if (failed.empty()) DoorLogLine(d, "Download Completed at " + TimeText(d));
    if (d.s.SessionEnding || d.s.GoodbyeAfterDownload) break;
    SelectColour(d, Colour::Red);
    ShowLine(d, "");
    ShowLine(d, "");
    Show(d, "Re-send file (N, y)? ");
    std::string again = ReadAnswer(d, 2, true);
    if (d.s.SessionEnding || again.empty() || again[0] != 'Y') break;
  }
  if (d.s.GoodbyeAfterDownload && transferRan) EndSession(d);
}

}  // namespace qln
