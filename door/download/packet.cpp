// packet.cpp - the QWK packet's own files: message blocks, index records, control files.
#include "door/download/packet.h"

#include <unistd.h>

#include <algorithm>

#include "common/text.h"
#include "door/door.h"
#include "door/download/toreader.h"
#include "platform/dosfs.h"

namespace qln {

static_assert(kPacketFirstBlockText.size() <= kBlockSize, "the first block's text fits one block");

namespace {

constexpr size_t kPacketFileBuffer = 65536;

// Creates a work-directory file afresh (never through a link or other entry
// of that name); a failure marks the packet as damaged.
bool CreateWorkFile(Door& d, PacketFile& f, std::string_view name) {
  f.Close();
  f.failed = false;
  // The scan's files go by host path into the work directory resolved once per packet.
  bool open = d.dl.workHostDir.empty()
                  ? f.file.Open(*d.pf.fs, WorkPath(d, name), DosOpenMode::CreateFresh)
                  : f.file.OpenHost(d.dl.workHostDir + "/" + std::string(name), DosOpenMode::CreateFresh, false,
                                    d.pf.fs->CreateModeFor(d.dl.workHostDir + "/" + std::string(name)));
  if (open) return true;
  d.dl.writeFailed = true;
  return false;
}

// Writes a whole small file into the work directory.
void WriteWorkFile(Door& d, std::string_view name, std::string_view bytes) {
  if (!DosFile::WriteFresh(*d.pf.fs, WorkPath(d, name), bytes)) d.dl.writeFailed = true;
}

// Conference c's area line for a QWKE reader, from its record (just loaded)
// and the caller's options and rights.
ToReaderArea PacketArea(const Door& d, int c) {
  ToReaderArea a;
  a.conference = c;
  a.subscribed = d.t.ConferenceFlagged[size_t(c)];
  a.personalOnly = d.s.OnlyMessagesToYou;
  a.ownMail = d.s.ReceiveOwnMessages;
  a.echoed = d.bbs.conf.EchoFlag;
  a.readOnly = !d.t.Registered[size_t(c)] || d.bbs.conf.AddSecurity > d.s.SecurityLevel;
  a.forced = c == 0;  // joined and flagged at every load
  return a;
}

}  // namespace

void PacketFile::Write(std::string& bytes, bool all) {
  // Whole buffers only unless all is asked for, so that every write starts
  // and ends on a buffer boundary of the file; the rest waits for the next one.
  size_t size = all ? bytes.size() : bytes.size() / kPacketFileBuffer * kPacketFileBuffer;
  if (size == 0) return;
  if (!file.IsOpen() || !file.Write(std::string_view(bytes).substr(0, size))) failed = true;
  bytes.erase(0, size);
}

std::string ConferenceIndexName(int conference) {
  // All the digits: cutting 1000 to "000" would overwrite (or delete) conference 0's file.
  std::string digits = PlainNumber(conference < 0 ? -conference : conference);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits + ".NDX";
}

std::string FileNamePart(std::string_view path) {
  size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FormatControlDat(const ControlDatInput& in) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  line(in.bbsName);
  line(in.bbsLocation);
  line(in.bbsPhone);
  line(in.sysopName + ", Sysop");
  line("00001," + in.packetName);
  line(in.date + "," + in.time);
  line(in.callerName);
  line(" ");
  line("0");
  line("0");
  line(PlainNumber(int64_t(in.conferences.size()) - 1));
  for (const auto& [number, name] : in.conferences) {
    line(PlainNumber(number));
    line(name);
  }
  line(FileNamePart(in.helloFile));
  line(FileNamePart(in.newsFile));
  line(FileNamePart(in.goodbyeFile));
  return out;
}

std::string PointerFileBytes(const ConfPointers& pointers, int count) {
  count = std::clamp(count, 0, int(pointers.size()));
  std::string out;
  out.reserve(size_t(count) * 4);
  for (int c = 0; c < count; ++c) out += U32Bytes(static_cast<uint32_t>(pointers[c]));
  return out;
}

std::string WorkPath(const Door& d, std::string_view name) { return d.cfg.WorkDir + "\\" + std::string(name); }

void WritePacketControlFiles(Door& d) {
  if (!d.s.NetworkMode) {
    ControlDatInput in;
    in.bbsName = d.cfg.BbsName;
    in.bbsLocation = d.cfg.BbsLocation;
    in.bbsPhone = d.cfg.BbsPhone;
    in.sysopName = d.cfg.SysopName;
    in.packetName = d.s.PacketName;
    in.date = DateTextLong(d);
    in.time = TimeText(d);
    in.callerName = d.s.CallerName;
    in.helloFile = d.cfg.HelloFile;
    in.newsFile = d.cfg.NewsFile;
    in.goodbyeFile = d.cfg.GoodbyeFile;
    std::vector<ToReaderArea> areas;
    for (int16_t c : d.t.ConferenceList) {
      LoadConferenceRecord(d, c);
      in.conferences.emplace_back(c, d.bbs.conf.Name);
      if (d.s.QwkePackets) areas.push_back(PacketArea(d, c));
    }
    WriteWorkFile(d, "CONTROL.DAT", FormatControlDat(in));
    if (d.s.QwkePackets) WriteWorkFile(d, "TOREADER.EXT", FormatToReader(areas));
  }
  WriteWorkFile(d, "QUILON.PTR", PointerFileBytes(d.t.Pointers(d.s.NetworkMode), d.bbs.ConferenceCount));
  WriteWorkFile(d, "DOOR.ID", kDoorIdText);
}

std::string WorkHostPath(const Door& d, std::string_view name) {
  if (d.dl.workHostDir.empty()) return d.pf.fs->Resolve(WorkPath(d, name)).hostPath;
  return d.dl.workHostDir + "/" + std::string(name);
}

void CreatePersonalIndex(Door& d) { CreateWorkFile(d, d.dl.personalIndex, "PERSONAL.NDX"); }

void CreatePacketMessageFile(Door& d) {
  PacketLayout layout;
  layout.network = d.s.NetworkMode;
  if (layout.network) layout.hostConference = d.s.LocalToHost;
  d.dl.writer = PacketWriter(layout);
  d.dl.writer.Start(d.s.NetworkMode ? std::string_view(d.s.PacketName) : kPacketFirstBlockText);
  CreateWorkFile(d, d.dl.messageFile, d.s.NetworkMode ? d.s.PacketName + ".MSG" : std::string("MESSAGES.DAT"));
}

void CreateConferenceIndex(Door& d, int conference) {
  d.dl.conferenceIndex.Close();
  d.dl.conferenceIndex.failed = false;
  d.dl.conferenceIndexName = ConferenceIndexName(conference);
}

namespace {

// The conference's index file, made with its first records to be written.
void MakeConferenceIndex(Door& d) {
  PacketFile& f = d.dl.conferenceIndex;
  if (!f.IsOpen() && !f.failed && !d.dl.conferenceIndexName.empty() && !CreateWorkFile(d, f, d.dl.conferenceIndexName))
    f.failed = true;
}

}  // namespace

bool WritePacketOutput(Door& d) {
  DownloadState& dl = d.dl;
  PacketOutput& out = dl.writer.Output();
  dl.messageFile.Write(out.messages, false);
  dl.personalIndex.Write(out.personalIndex, false);
  if (out.conferenceIndex.size() >= kPacketFileBuffer) MakeConferenceIndex(d);
  dl.conferenceIndex.Write(out.conferenceIndex, false);
  if (dl.messageFile.failed || dl.personalIndex.failed || dl.conferenceIndex.failed) dl.writeFailed = true;
  return !dl.writeFailed;
}

void CloseConferenceIndex(Door& d, bool remove) {
  DownloadState& dl = d.dl;
  std::string& records = dl.writer.Output().conferenceIndex;
  if (!remove && !records.empty()) MakeConferenceIndex(d);
  const bool made = dl.conferenceIndex.IsOpen();
  if (remove) records.clear();
  dl.conferenceIndex.Write(records, true);
  if (dl.conferenceIndex.failed) dl.writeFailed = true;
  dl.conferenceIndex.Close();
  if (remove && made) ::unlink(WorkHostPath(d, dl.conferenceIndexName).c_str());
  dl.conferenceIndexName.clear();
}

void FinishPacketFiles(Door& d) {
  DownloadState& dl = d.dl;
  PacketOutput& out = dl.writer.Output();
  const std::pair<PacketFile*, std::string*> files[] = {{&dl.messageFile, &out.messages},
                                                        {&dl.personalIndex, &out.personalIndex},
                                                        {&dl.conferenceIndex, &out.conferenceIndex}};
  for (auto [f, bytes] : files) {
    // A file that could not be created has already marked the packet.
    if (f->IsOpen()) f->Write(*bytes, true);
    if (f->IsOpen() && f->failed) dl.writeFailed = true;
    bytes->clear();
    f->Close();
  }
}

}  // namespace qln
