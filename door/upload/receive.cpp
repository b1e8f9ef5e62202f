// receive.cpp - ReceivePacket: receive, unpack, verify and import an uploaded packet.
#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "door/door.h"
#include "door/serial/line.h"
#include "door/session/workwatch.h"
#include "door/upload/import.h"
#include "door/upload/replyreader.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/signals.h"

namespace qln {

namespace {

constexpr size_t kUnpackOutputLines = 4;      // the archiver's last lines in the door log when it failed
constexpr int kExtractAfterHangupMs = 20000;  // the extract's time once the caller has hung up

// What one upload receives: the name shown, the file placed in the work
// directory and the message file looked for after unpacking; keep is what a
// refusal leaves in the work directory (after a kind-1 transfer the packet's
// pointer file, for an R after a lost packet).
struct UploadFiles {
  std::string shownName;
  std::string target;
  std::string messageFile;
  std::string keep;
};

// The files of the case the door's state selects.
UploadFiles ReceiveFiles(Door& d) {
  if (d.ul.PointerFileUpload) return {"quilon.ptr", PointerFilePath(d), "", ""};
  if (d.s.NetUploadRequest) return {d.s.QwkName, d.s.QwkPath, d.cfg.WorkDir + "\\MESSAGES.DAT", ""};
  return {d.s.RepName, d.s.RepPath, d.cfg.WorkDir + "\\" + d.s.PacketName + ".MSG", ""};
}

// The local console's cursor to the start of a row.
void ReceiveSetCursorRow(Door& d, int row) {
  if (d.pf.console) d.pf.console->SetCursor(row, 1);
}

// The announcement on both screens and the door log's start line.
void ReceiveAnnounce(Door& d, const UploadFiles& files) {
  DrawStatusLine(d);
  SelectColour(d, Colour::Cyan);
  ShowLine(d, "");
  ShowLine(d, d.ul.PointerFileUpload ? "Ready to receive your 'quilon.ptr' file.  Several crtl-x aborts.."
                                     : "Ready to receive your packet.  Several crtl-x aborts..");
  SelectColour(d, Colour::Green);
  ShowLine(d, "");
  Show(d, "Start sending '" + files.shownName);
  SelectColour(d, Colour::Magenta);
  ShowLine(d, "' now...");
  ShowLine(d, "");
  DoorLogLine(d, "Upload of " + files.shownName + " started at " + TimeText(d));
}

// A local caller names the directory the file is copied from. False when the session ends.
bool ReceiveLocalCopy(Door& d, const UploadFiles& files) {
  SelectColour(d, Colour::White);
  Show(d, "Enter Path to " + (d.ul.PointerFileUpload ? std::string("'quilon.ptr'") : files.shownName) + " (ENTER)='" +
              d.cfg.RepDir + "' ? ");
  std::string answer = ReadAnswer(d, 40, true);
  if (d.s.SessionEnding) return false;
  if (answer.empty()) answer = d.cfg.RepDir;
  if (d.ul.PointerFileUpload)
    RunCommandLine(d, "copy " + answer + "\\quilon.ptr " + d.cfg.WorkDir);
  else
    RunCommandLine(d, "copy " + answer + "\\" + files.shownName + " " + files.target);
  return true;
}

// Makes the work directory current (its drive, then CD).
void ReceiveEnterWorkDir(Door& d) {
  RunCommandLine(d, d.cfg.WorkDir.substr(0, 2));
  RunCommandLine(d, "CD " + d.cfg.WorkDir);
}

// The transfer program through QWKDOOR.BAT over the caller's line. It runs in
// the work directory, so that a receiver which names the file after the
// sender's (a ZMODEM rz) puts it there too. False when it went past the bound.
bool ReceiveRemote(Door& d, const UploadFiles& files) {
  SaveScreen(d);
  ReceiveEnterWorkDir(d);
  const ProtocolDef* protocol = CurrentProtocolDef(d);
  const std::string line = protocol ? ReceiveBatchLine(*protocol, files.target) : std::string();
  // An older file of the name (the download's quilon.ptr before R) would make a
  // receiver that keeps existing files refuse the new one, and a failed transfer
  // look like a received file.
  if (d.pf.fs->Exists(files.target)) d.pf.fs->Delete(files.target);
  const std::string batch = d.cfg.NodeDir + "\\QWKDOOR.BAT";
  if (!DosFile::WriteFresh(*d.pf.fs, batch, line + "\r\n")) LogError(d, EIO, logloc::kUploadBatch);
  RunExternal(d, d.s.ComSpec, "/C " + batch, batch, ChildLine::CallerLine, ChildWrites::CallerData);
  ReceiveSetCursorRow(d, 5);
  SelectColour(d, Colour::White);
  return d.ext.childPastBound == CallerDataLimit::None;
}

// The caller hung up (or the line is gone): his packet may still have arrived whole.
bool ReceiveCallerGone(Door& d) {
  return !d.s.LocalMode && (HangupSignalled() || !d.pf.line || !d.pf.line->IsOpen() || !d.pf.line->Carrier());
}

// The caller's archiver unpacks the packet in the work directory. False when
// it went past the bound. After a hang-up the extract is not ended at once: a
// packet that arrived whole is unpacked (within kExtractAfterHangupMs) and
// imported before the session ends, as everything else is written; *status
// gets the extract's exit status.
bool ReceiveUnpack(Door& d, const UploadFiles& files, int* status) {
  SaveScreen(d);
  ReceiveEnterWorkDir(d);
  std::string extract;
  if (d.s.ArchiverIndex >= 1 && size_t(d.s.ArchiverIndex) <= d.s.Archivers.size())
    extract = d.s.Archivers[size_t(d.s.ArchiverIndex - 1)].ExtractCommand;
  const size_t blank = extract.find(' ');
  const std::string program = blank == std::string::npos ? extract : extract.substr(0, blank);
  const std::string args = blank == std::string::npos ? std::string() : extract.substr(blank + 1);
  if (ReceiveCallerGone(d)) d.ext.hangupGraceMs = kExtractAfterHangupMs;
  *status = RunExternal(d, program, args + " " + files.target, extract + " " + files.target, ChildLine::Window,
                        ChildWrites::CallerData);
  d.ext.hangupGraceMs = 0;
  ReceiveSetCursorRow(d, 8);
  return d.ext.childPastBound == CallerDataLimit::None;
}

// A packet past the bound: the caller is told, the door log says so, and
// its files are removed.
void ReceiveRefuseOversize(Door& d, const UploadFiles& files) {
  SelectColour(d, Colour::Red);
  ShowLine(d, "");
  const std::string why = CallerDataLimitText(d.ext.childPastBound);
  ShowLine(d, d.s.CallerFirstName + ", your packet was refused: " + why + ".");
  DoorLogLine(d, "Upload of " + files.shownName + " refused: " + why);
  EmptyWorkDir(d, {files.keep});
}

// The message file came out of the packet as a regular file (never a link or device).
bool ReceiveMessageFilePresent(Door& d, const std::string& messageFile) {
  if (d.pf.fs->Find(messageFile).empty()) return false;
  DosFile f;
  return f.Open(*d.pf.fs, messageFile, DosOpenMode::Read, true);
}

// The message file holds every block its messages claim (a cut unpack does not).
bool ReceiveMessageFileWhole(Door& d, const std::string& messageFile) {
  ReplyReader reader;
  return reader.Open(*d.pf.fs, messageFile) && reader.Complete();
}

// Nothing of the packet is imported: the caller and the door log hear why, the
// work directory is emptied so that nothing of it is taken later.
void ReceiveRefuse(Door& d, const UploadFiles& files, const std::vector<std::string>& toCaller,
                   const std::string& toLog) {
  SelectColour(d, Colour::Red);
  ShowLine(d, "");
  for (const std::string& line : toCaller) ShowLine(d, line);
  DoorLogLine(d, toLog);
  EmptyWorkDir(d, {files.keep});
}

// An unpack that failed or was cut short.
void ReceiveUnpackFailed(Door& d, const UploadFiles& files, const std::string& why, bool childOutput) {
  ReceiveRefuse(d, files,
                {"Your packet could not be unpacked completely; nothing was imported.", "Please send it again later."},
                "Upload of " + files.shownName + " could not be unpacked: " + why);
  if (childOutput) DoorLogChildOutput(d, kUnpackOutputLines);
}

// The import with the working selection, which then becomes the caller's.
// The addressees' records are written through records of their own, so the
// caller's tables need nothing put back.
void ReceiveImport(Door& d) {
  UploadState& ul = d.ul;
  ul.ImportStatus = ImportState::Started;
  ul.MailWaitingUpdated = false;
  ul.WorkingFlagged = d.t.ConferenceFlagged;
  ImportMessages(d);
  ++d.s.PacketsUploaded;
  d.mb.Close();
  d.t.ConferenceFlagged = ul.WorkingFlagged;
}

// The totals on screen and in both logs.
void ReceiveReports(Door& d) {
  const UploadState& ul = d.ul;
  if (ul.DuplicateCount > 0) {
    ShowLine(d, "");
    ShowLine(d, "A total of" + SignedText(ul.DuplicateCount) + " duplicate messages have been rejected!");
    CallerLogWrite(d, "      Duplicate Messages Rejected by Quilon:" + SignedTextBlank(ul.DuplicateCount));
    CloseCallerLogLine(d);
    DoorLogLine(d, "Duplicate Messages Rejected by Quilon:" + SignedTextBlank(ul.DuplicateCount));
  }
  if (ul.NotStoredCount > 0) {
    ShowLine(d, "");
    ShowLine(d, "A total of" + SignedText(ul.NotStoredCount) + " messages could not be stored!");
    DoorLogLine(d, "Messages Not Stored by Quilon:" + SignedTextBlank(ul.NotStoredCount));
  }
  if (ul.UnrecordedCount > 0) {
    ShowLine(d, "");
    ShowLine(d, "A total of" + SignedText(ul.UnrecordedCount) +
                    " messages were stored but not recorded: do not send them again!");
    DoorLogLine(d, "Messages Stored but Not Recorded by Quilon:" + SignedTextBlank(ul.UnrecordedCount));
  }
  if (ul.ImportStatus != ImportState::NotAccepted) {
    SelectColour(d, Colour::White);
    ShowLine(d, "");
    ShowLine(d, "A total of" + SignedText(ul.ImportedCount) + " messages have been imported.");
    CallerLogWrite(d, "      Messages Uploaded to Quilon:" + SignedTextBlank(ul.ImportedCount));
    DoorLogLine(d, "Messages Uploaded to Quilon:" + SignedTextBlank(ul.ImportedCount));
    CloseCallerLogLine(d);
    if (ul.MailWaitingUpdated) {
      SelectColour(d, Colour::Cyan);
      ShowLine(d, "");
      ShowLine(d, "Mail waiting pointers have been updated!");
      DoorLogLine(d, "Mail waiting pointers have been updated!");
    }
  }
}

}  // namespace

std::string ReceiveBatchLine(const ProtocolDef& p, std::string_view target) {
  if (p.Kind != 0) return p.ReceiveCommand;
  const std::string program = TransferProgramName(p.ReceiveCommand);
  const bool xmodemSwitch =
      p.ReceiveCommand.find(" -X") != std::string::npos || p.ReceiveCommand.find(" --xmodem") != std::string::npos;
  // lrzsz's batch receivers take the name the sender gives, into the current
  // directory (the work directory); a file name would be refused.
  if ((program == "rz" || program == "lrz" || program == "rb" || program == "lrb") && !xmodemSwitch)
    return p.ReceiveCommand;
  // lrzsz's XMODEM receiver refuses a path: it gets the bare name, which is
  // the target in the work directory it runs in.
  if (program == "rx" || program == "lrx" || program == "rz" || program == "lrz") {
    size_t slash = target.find_last_of("\\/:");
    return p.ReceiveCommand + " " + std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
  }
  return p.ReceiveCommand + " " + std::string(target);
}

namespace {

// One upload: the reply packet, the hub's packet, the pointer file, or the
// check after a kind-1 transfer (also a protocol whose kind digit is 2).
void ReceiveUpload(Door& d, bool packetHere) {
  UploadFiles files = ReceiveFiles(d);
  const ProtocolDef* protocol = CurrentProtocolDef(d);
  const bool postTransfer = !d.ul.PointerFileUpload && (packetHere || (protocol && protocol->Kind == 2));
  if (packetHere) files.keep = PointerFilePath(d);
  // After a kind-1 transfer the last child was that transfer, which received the packet.
  bool withinBound = !postTransfer || d.ext.childPastBound == CallerDataLimit::None;
  if (!postTransfer) {
    ReceiveAnnounce(d, files);
    if (d.s.LocalMode) {
      if (!ReceiveLocalCopy(d, files)) return;
    } else {
      withinBound = ReceiveRemote(d, files);
    }
  }
  DoorLogLine(d, "Upload of " + files.shownName + " completed at " + TimeText(d));
  ShowLine(d, "");
  ShowLine(d, "Transfer Complete.  Now verifying and processing...");
  ShowLine(d, "");
  if (withinBound && d.ul.PointerFileUpload) return;

  if (ReceiveCallerGone(d))
    DoorLogLine(d, "The caller hung up after the transfer: what arrived is unpacked and imported");
  // The packet's size as it arrived: an archive may hold a member of its own
  // name, which the extract writes over it.
  const int64_t size = d.pf.fs->FileSize(files.target);
  int status = 0;
  if (withinBound) withinBound = ReceiveUnpack(d, files, &status);
  if (!withinBound) {
    ReceiveRefuseOversize(d, files);
    if (d.ul.PointerFileUpload) return;
  } else if (size == 0) {
    ReceiveRefuse(d, files, {"Your packet arrived empty (0 bytes); nothing was imported."},
                  "Upload of " + files.shownName + " refused: it is empty");
  } else if (size > 0 && status != 0) {
    ReceiveUnpackFailed(d, files, "exit status " + std::to_string(status), true);
  } else if (status != 0 || !ReceiveMessageFilePresent(d, files.messageFile)) {
    SelectColour(d, Colour::Red);
    ShowLine(d, "");
    ShowLine(d, d.s.CallerFirstName + ", Packet not received.");
    DoorLogLine(d, "Upload of " + files.messageFile + " unsuccessful!");
  } else if (!ReceiveMessageFileWhole(d, files.messageFile)) {
    ReceiveUnpackFailed(d, files, files.messageFile + " is shorter than its blocks say", false);
  } else {
    DoorLogLine(d, "Upload of " + files.messageFile + " successful!");
    SelectColour(d, Colour::White);
    ReceiveImport(d);
    ReceiveReports(d);
  }
  if (d.s.GoodbyeAfterDownload) EndSession(d);
  PressEnter(d);
}

}  // namespace

// The upload command U (and the pointer file).
void ReceivePacket(Door& d) { ReceiveUpload(d, false); }

// The check after a kind-1 download: its transfer brought the reply packet.
void CheckReceivedPacket(Door& d) { ReceiveUpload(d, true); }

}  // namespace qln
