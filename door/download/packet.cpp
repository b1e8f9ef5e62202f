// packet.cpp - the QWK packet's own files: message blocks, index records, control files.
#include "door/download/packet.h"

#include <algorithm>
#include <cstring>

#include "common/mbf.h"
#include "common/qwkheader.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/dosfs.h"

namespace qln {

static_assert(kPacketFirstBlockText.size() <= kBlockSize, "the first block's text fits one block");

namespace {

constexpr char kTearLine[] = "\xE3---";

constexpr size_t kPacketFileBuffer = 65536;

// Creates a work-directory file afresh (never through a link or other entry
// of that name); a failure marks the packet as damaged.
bool CreateWorkFile(Door& d, PacketFile& f, std::string_view name) {
  f.Close();
  f.failed = false;
  // The scan's files go by host path into the work directory resolved once per packet.
  bool open = d.dl.workHostDir.empty()
                  ? f.file.Open(*d.pf.fs, WorkPath(d, name), DosOpenMode::CreateFresh)
                  : f.file.OpenHost(d.dl.workHostDir + "/" + std::string(name), DosOpenMode::CreateFresh);
  if (open) return true;
  d.dl.writeFailed = true;
  return false;
}

// Writes a whole small file into the work directory.
void WriteWorkFile(Door& d, std::string_view name, std::string_view bytes) {
  if (!DosFile::WriteFresh(*d.pf.fs, WorkPath(d, name), bytes)) d.dl.writeFailed = true;
}

// The length of a stored text without its trailing blanks, looked at eight
// bytes at a time (a text's last block is mostly padding).
size_t StoredTextEnd(std::string_view text) {
  static const char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  size_t end = text.size();
  while (end >= 8 && std::memcmp(text.data() + end - 8, kBlanks, 8) == 0) end -= 8;
  while (end > 0 && text[end - 1] == ' ') --end;
  return end;
}

}  // namespace

void PacketFile::Put(std::string_view bytes) {
  pending += bytes;
  if (pending.size() < kPacketFileBuffer) return;
  // Whole buffers only, so that every write starts and ends on a buffer
  // boundary of the file; the rest waits for the next one.
  size_t whole = pending.size() / kPacketFileBuffer * kPacketFileBuffer;
  if (!file.IsOpen() || !file.Write(std::string_view(pending).substr(0, whole))) failed = true;
  pending.erase(0, whole);
}

bool PacketFile::Flush() {
  if (!pending.empty()) {
    if (!file.IsOpen() || !file.Write(pending)) failed = true;
    pending.clear();
  }
  return !failed;
}

void PacketFile::Close() {
  Flush();
  file.Close();
}

bool PacketPrivateStatus(char status) { return std::string_view("*+~`%^!#$").find(status) != std::string_view::npos; }

size_t AppendPacketText(std::string& out, std::string_view storedText, std::string_view tagText) {
  size_t start = out.size();
  std::string_view text = storedText.substr(0, StoredTextEnd(storedText));
  std::string_view tail = text.size() > 256 ? text.substr(text.size() - 256) : text;
  out += text;
  if (tail.find(kTearLine) == std::string_view::npos) out += "\xE3--- ";
  out += "\xE3 \xFE Quillon 4.1 ";
  out += tagText;
  size_t length = out.size() - start;
  out.append((kBlockSize - length % kBlockSize) % kBlockSize, ' ');
  return out.size() - start;
}

std::string PacketMessageText(std::string_view storedText, std::string_view tagText) {
  std::string text;
  AppendPacketText(text, storedText, tagText);
  return text;
}

void FillPacketHeader(char* block, const MessageHeader& h, int32_t numberField, int conference, int blocks) {
  auto raw = [&h](size_t offset, size_t width) {
    return std::string(reinterpret_cast<const char*>(h.raw.data()) + offset, width);
  };
  QwkHeader q;
  const char status = h.Status();
  q.Status = status == '+' ? '-' : status;
  q.NumberField = PlainNumber(numberField);
  q.Date = raw(10, 8);  // as stored
  q.Time = raw(18, 5);
  q.To = raw(23, 25);
  q.From = raw(58, 25);
  q.Subject = raw(83, 25);
  const int32_t ref = h.ReferenceNumber();
  if (ref > 0) q.ReferenceField = PlainNumber(ref);
  q.BlocksField = PlainNumber(blocks);
  q.Conference = static_cast<uint16_t>(conference);
  QwkHeaderEncodeInto(q, block);
}

std::string PacketIndexRecord(int32_t block, int conference) {
  std::string rec(5, '\0');
  PutMbf(&rec[0], block);
  rec[4] = static_cast<char>(conference & 0xFF);
  return rec;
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
    for (int16_t c : d.t.ConferenceList) {
      LoadConferenceRecord(d, c);
      in.conferences.emplace_back(c, d.bbs.conf.Name);
    }
    WriteWorkFile(d, "CONTROL.DAT", FormatControlDat(in));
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
  std::string name = d.s.NetworkMode ? d.s.PacketName + ".MSG" : std::string("MESSAGES.DAT");
  if (!CreateWorkFile(d, d.dl.messageFile, name)) return;
  std::string first =
      d.s.NetworkMode ? PadRight(d.s.PacketName, kBlockSize) : PadRight(kPacketFirstBlockText, kBlockSize);
  d.dl.messageFile.Put(first);
}

void CreateConferenceIndex(Door& d, int conference) {
  d.dl.conferenceIndexName = ConferenceIndexName(conference);
  CreateWorkFile(d, d.dl.conferenceIndex, d.dl.conferenceIndexName);
}

void AppendIndexRecord(Door& d, PacketFile& index, int32_t block, int conference) {
  if (!index.IsOpen()) d.dl.writeFailed = true;
  index.Put(PacketIndexRecord(block, conference));
  if (index.failed) d.dl.writeFailed = true;
}

int WritePacketMessage(Door& d, const MessageHeader& h, std::string_view storedText, int conference) {
  PacketFile& f = d.dl.messageFile;
  if (!f.IsOpen()) d.dl.writeFailed = true;
  const std::string& tag = d.s.NetworkMode ? d.s.HubTagline : d.s.SysopTagline;
  int32_t numberField = d.s.NetworkMode ? d.s.LocalToHost[std::clamp(conference, 0, kMaxConferences)] : h.Number();
  // The header goes in front of the text once the text's length is known.
  size_t headerAt = f.pending.size();
  f.pending.append(kBlockSize, ' ');
  int blocks = int(AppendPacketText(f.pending, storedText, tag) / kBlockSize) + 1;
  FillPacketHeader(f.pending.data() + headerAt, h, numberField, conference, blocks);
  f.Put({});
  if (f.failed) d.dl.writeFailed = true;
  d.dl.NextBlock += blocks;
  return blocks;
}

}  // namespace qln
