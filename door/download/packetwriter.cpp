// packetwriter.cpp - PacketWriter: a packet's message blocks and index records, built in memory.
#include "door/download/packetwriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/mbf.h"
#include "common/qwkheader.h"
#include "common/text.h"

namespace qln {

namespace {

// Builds the packet in memory as a run of 128-byte blocks. Start puts down block 1, and Add then
// appends a header block and text blocks for a message, with index records outside network mode.
// Block numbers come from nextBlock_, not from the buffer's size, so the session may empty the
// buffers between calls.
constexpr char kTearLine[] = "\xE3---";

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

// Neither view may point into out, which can move while it grows.
size_t AppendPacketText(std::string& out, std::string_view storedText, std::string_view tagText) {
  size_t start = out.size();
  std::string_view text = storedText.substr(0, StoredTextEnd(storedText));
  std::string_view tail = text.size() > 256 ? text.substr(text.size() - 256) : text;
  out += text;
  // Looks at the last 256 bytes only; a tear line further up does not count, and a new one is
  // added.
  if (tail.find(kTearLine) == std::string_view::npos) out += "\xE3--- ";
  out += "\xE3 \xFE Quillon 4.1 ";
  out += tagText;
  size_t length = out.size() - start;
  // 300 bytes get 84 blanks and make 384, three blocks; the outer remainder keeps a length of
  // exactly 256 from gaining an empty block.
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
    return std::string_view(reinterpret_cast<const char*>(h.raw.data()) + offset, width);
  };
  // The numbers' digits, each in room of its own (no string per field).
  char number[12], reference[12], count[12];
  auto digits = [](char(&buf)[12], int64_t v) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string_view(buf, size_t(r.ptr - buf));
  };
  QwkHeaderView q;
  const char status = h.Status();
  q.Status = status == '+' ? '-' : status;
  q.NumberField = digits(number, numberField);
  q.Date = raw(10, 8);  // as stored
  q.Time = raw(18, 5);
  q.To = raw(23, 25);
  q.From = raw(58, 25);
  q.Subject = raw(83, 25);
  const int32_t ref = h.ReferenceNumber();
  if (ref > 0) q.ReferenceField = digits(reference, ref);
  q.BlocksField = digits(count, blocks);
  q.Conference = static_cast<uint16_t>(conference);
  QwkHeaderEncodeInto(q, block);
}

std::string PacketIndexRecord(int32_t block, int conference) {
  std::string rec(5, '\0');
  PutMbf(&rec[0], block);
  // Conferences 256 apart share this byte: 300 is stored as 44.
  rec[4] = static_cast<char>(conference & 0xFF);
  return rec;
}

void PacketWriter::Start(std::string_view firstBlockText) {
  out_.messages += PadRight(firstBlockText, kBlockSize);
  nextBlock_ = 2;
}

int PacketWriter::Add(const PacketMessage& m) {
  if (!layout_.network) {
    const std::string record = PacketIndexRecord(nextBlock_, m.conference);
    out_.conferenceIndex += record;
    if (m.personal) out_.personalIndex += record;
  }
  const int32_t numberField = layout_.network
                                  ? layout_.hostConference[size_t(std::clamp(m.conference, 0, kMaxConferences))]
                                  : m.header->Number();
  // The header goes in front of the text once the text's length is known.
  std::string& blocks = out_.messages;
  const size_t headerAt = blocks.size();
  blocks.append(kBlockSize, ' ');
  const int count = int(AppendPacketText(blocks, m.text, m.tag) / kBlockSize) + 1;
  FillPacketHeader(blocks.data() + headerAt, *m.header, numberField, m.conference, count);
  nextBlock_ += count;
  return count;
}

}  // namespace qln
