// packet.cpp - the QWK packet's own files: message blocks, index records, control files.
#include "door/download/packet.h"

#include <algorithm>

#include "common/mbf.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/dosfs.h"

namespace qln {

const char kQmailBlock[] =
    "Produced by Qmail...Copyright (c) 1987 by Sparkware.  All Rights Reserved       "
    "Above for Compatibility with Qmail              ";
static_assert(sizeof(kQmailBlock) == kBlockSize + 1, "the first block is one block long");

namespace {

constexpr char kLineEnd = '\xE3';
constexpr char kTearLine[] = "\xE3---";

// Puts text left-aligned into a blank-filled field, cut to the width.
void PutField(std::string& block, size_t offset, size_t width, std::string_view text) {
  std::string field = PadRight(text, width);
  block.replace(offset, width, field);
}

constexpr size_t kPacketFileBuffer = 65536;

// Opens a work-directory file afresh; a failure marks the packet as damaged.
bool CreateWorkFile(Door& d, PacketFile& f, std::string_view name) {
  f.Close();
  f.failed = false;
  if (f.file.Open(*d.pf.fs, WorkPath(d, name), DosOpenMode::Create)) return true;
  d.dl.writeFailed = true;
  return false;
}

// Writes a whole small file into the work directory.
void WriteWorkFile(Door& d, std::string_view name, std::string_view bytes) {
  if (!DosFile::WriteWhole(*d.pf.fs, WorkPath(d, name), bytes)) d.dl.writeFailed = true;
}

}  // namespace

void PacketFile::Put(std::string_view bytes) {
  pending += bytes;
  if (pending.size() >= kPacketFileBuffer) Flush();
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

bool PacketPrivateStatus(char status) {
  return std::string_view("*+~`%^!#$").find(status) != std::string_view::npos;
}

std::string PacketTagLine(std::string_view tagText) {
  return std::string("\xE3 \xFE Quillon 4.1 ") + std::string(tagText);
}

std::string PacketMessageText(std::string_view storedText, std::string_view tagText) {
  size_t end = storedText.find_last_not_of(' ');
  std::string text(storedText.substr(0, end == std::string_view::npos ? 0 : end + 1));
  std::string_view tail(text);
  if (tail.size() > 256) tail = tail.substr(tail.size() - 256);
  if (tail.find(kTearLine) == std::string_view::npos) text += "\xE3--- ";
  text += PacketTagLine(tagText);
  size_t padded = (text.size() + kBlockSize - 1) / kBlockSize * kBlockSize;
  text.resize(padded, ' ');
  return text;
}

std::string PacketMessageHeader(const MessageHeader& h, int32_t numberField, int conference,
                                int blocks) {
  std::string block(kBlockSize, ' ');
  block[0] = h.Status() == '+' ? '-' : h.Status();
  PutField(block, 1, 7, PlainNumber(numberField));
  PutField(block, 8, 8, h.Date());
  PutField(block, 16, 5, h.Time());
  PutField(block, 21, 25, h.To());
  PutField(block, 46, 25, h.From());
  PutField(block, 71, 25, h.Subject());
  int32_t ref = h.ReferenceNumber();
  if (ref > 0) PutField(block, 108, 8, PlainNumber(ref));
  PutField(block, 116, 6, PlainNumber(blocks));
  block[122] = '\xE1';
  PutU16(&block[123], static_cast<uint16_t>(conference));
  return block;
}

std::string PacketIndexRecord(int32_t block, int conference) {
  std::string rec(5, '\0');
  PutMbf(&rec[0], block);
  rec[4] = static_cast<char>(conference & 0xFF);
  return rec;
}

std::string ConferenceIndexName(int conference) {
  std::string digits = PlainNumber(conference < 0 ? -conference : conference);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits.substr(digits.size() - 3) + ".NDX";
}

std::string FileNamePart(std::string_view path) {
  size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FormatControlDat(Door& d, const std::vector<std::pair<int, std::string>>& conferences) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  line(d.cfg.BbsName);
  line(d.cfg.BbsLocation);
  line(d.cfg.BbsPhone);
  line(d.cfg.SysopName + ", Sysop");
  line("00001," + d.s.PacketName);
  line(DateTextLong(d) + "," + TimeText(d));
  line(d.s.CallerName);
  line(" ");
  line("0");
  line("0");
  line(PlainNumber(int64_t(conferences.size()) - 1));
  for (const auto& [number, name] : conferences) {
    line(PlainNumber(number));
    line(name);
  }
  line(FileNamePart(d.cfg.HelloFile));
  line(FileNamePart(d.cfg.NewsFile));
  line(FileNamePart(d.cfg.GoodbyeFile));
  return out;
}

std::string PointerFileBytes(const ConfPointers& pointers, int count) {
  count = std::clamp(count, 0, int(pointers.size()));
  std::string out;
  out.reserve(size_t(count) * 4);
  for (int c = 0; c < count; ++c) out += U32Bytes(static_cast<uint32_t>(pointers[c]));
  return out;
}

std::string WorkPath(Door& d, std::string_view name) {
  return d.cfg.WorkDir + "\\" + std::string(name);
}

void WritePacketControlFiles(Door& d) {
  if (!d.s.NetworkMode) {
    std::vector<std::pair<int, std::string>> conferences;
    for (int16_t c : d.t.ConferenceList) {
      LoadConferenceRecord(d, c);
      conferences.emplace_back(c, d.bbs.conf.Name);
    }
    WriteWorkFile(d, "control.dat", FormatControlDat(d, conferences));
  }
  WriteWorkFile(d, "quilon.ptr",
                PointerFileBytes(d.t.Pointers(d.s.NetworkMode), d.bbs.ConferenceCount));
  WriteWorkFile(d, "DOOR.ID", kDoorIdText);
}

void CreatePersonalIndex(Door& d) { CreateWorkFile(d, d.dl.personalIndex, "personal.ndx"); }

void CreatePacketMessageFile(Door& d) {
  std::string name = d.s.NetworkMode ? d.s.PacketName + ".MSG" : std::string("messages.dat");
  if (!CreateWorkFile(d, d.dl.messageFile, name)) return;
  std::string first = d.s.NetworkMode ? PadRight(d.s.PacketName, kBlockSize)
                                      : std::string(kQmailBlock, kBlockSize);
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
  const std::string& tag = d.s.NetworkMode ? d.s.HubTagline : d.s.SysopTagline;
  std::string text = PacketMessageText(storedText, tag);
  int blocks = int(text.size() / kBlockSize) + 1;
  int32_t numberField = d.s.NetworkMode ? d.s.LocalToHost[std::clamp(conference, 0, kMaxConferences)]
                                        : h.Number();
  if (!d.dl.messageFile.IsOpen()) d.dl.writeFailed = true;
  d.dl.messageFile.Put(PacketMessageHeader(h, numberField, conference, blocks));
  d.dl.messageFile.Put(text);
  if (d.dl.messageFile.failed) d.dl.writeFailed = true;
  d.dl.NextBlock += blocks;
  return blocks;
}

}  // namespace qln
