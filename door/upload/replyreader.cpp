// replyreader.cpp - ReplyReader: header and text of each message of a packet's message file.
#include "door/upload/replyreader.h"

#include <algorithm>

#include "common/crc32.h"
#include "common/qwkheader.h"
#include "common/text.h"
#include "door/upload/kludges.h"

namespace qln {

namespace {

constexpr int64_t kBlock = kQwkBlockSize;
constexpr int64_t kReadAhead = 256 * 1024;

// A message of blocks blocks (header included) starting at pos lies wholly in the file.
bool ReplyBlocksFit(int64_t blocks, int64_t pos, int64_t length) {
  return blocks > 0 && blocks <= (length - pos) / kBlock;
}

}  // namespace

bool ReplyReader::Open(const DosFs& fs, std::string_view path) {
  if (!file_.Open(fs, path, DosOpenMode::Read, true)) return false;
  length_ = file_.Length();
  pos_ = kBlock;
  return true;
}

bool ReplyReader::NamesPacket(std::string_view packetName) { return Contains(UpperCase(ReadAt(0, 8)), packetName); }

std::string ReplyReader::PacketId() { return PrintableAscii(TrimRightBlankNul(ReadAt(0, 8))); }

// The file is read once in large pieces, by the pre-pass and by the walk alike.
std::string ReplyReader::ReadAt(int64_t offset, int64_t len) {
  if (len <= 0 || offset < 0) return {};
  if (len > kReadAhead) return file_.ReadAt(offset, len);
  if (bufStart_ < 0 || offset < bufStart_ || offset + len > bufStart_ + int64_t(buf_.size())) {
    buf_ = file_.ReadAt(offset, kReadAhead);
    bufStart_ = offset;
  }
  const int64_t have = std::min<int64_t>(len, bufStart_ + int64_t(buf_.size()) - offset);
  return have > 0 ? buf_.substr(size_t(offset - bufStart_), size_t(have)) : std::string();
}

// The same walk as the import's, reading only what it needs.
std::vector<uint32_t> ReplyReader::TextCrcs(const std::string* kludgeCaller) {
  std::vector<uint32_t> crcs;
  crcs_.clear();
  for (int64_t pos = kBlock; pos + kBlock <= length_;) {
    const int64_t blocks = ParseNumber(ReadAt(pos + 116, 6));
    if (!ReplyBlocksFit(blocks, pos, length_)) break;
    std::string text = ReadAt(pos + kBlock, (blocks - 1) * kBlock);
    ReplyHeader h;
    if (kludgeCaller) ApplyReplyKludges(*kludgeCaller, &h, &text);
    crcs.push_back(Crc32(text));
    crcs_.emplace_back(pos, crcs.back());
    pos += blocks * kBlock;
  }
  return crcs;
}

uint32_t ReplyReader::TextCrcAt(int64_t pos, const std::string& text) const {
  const auto it = std::lower_bound(crcs_.begin(), crcs_.end(), std::make_pair(pos, uint32_t(0)));
  return it != crcs_.end() && it->first == pos ? it->second : Crc32(text);
}

bool ReplyReader::NextHeader(ReplyHeader* out) {
  if (pos_ >= length_) return false;
  const std::string block = ReadAt(pos_, kBlock);
  if (int64_t(block.size()) < kBlock) return false;  // a torn last block holds no message
  header_ = ParseReplyHeader(block);
  *out = header_;
  return true;
}

// Only fill bytes from offset to the end of the file.
bool ReplyReader::FillFrom(int64_t offset) {
  for (int64_t at = offset; at < length_; at += kReadAhead) {
    const std::string piece = ReadAt(at, std::min(kReadAhead, length_ - at));
    if (piece.empty()) return false;
    if (piece.find_first_not_of(std::string_view(" \0\x1A", 3)) != std::string::npos) return false;
  }
  return true;
}

bool ReplyReader::RestIsFill() { return FillFrom(pos_); }

bool ReplyReader::Complete() {
  int64_t pos = kBlock;
  while (pos + kBlock <= length_) {
    const int64_t blocks = ParseNumber(ReadAt(pos + 116, 6));
    if (blocks <= 0) return true;
    if (!ReplyBlocksFit(blocks, pos, length_)) return false;
    pos += blocks * kBlock;
  }
  return pos >= length_ || FillFrom(pos);
}

bool ReplyReader::RunsPastEnd() const { return header_.Blocks > 0 && !ReplyBlocksFit(header_.Blocks, pos_, length_); }

std::string ReplyReader::ReadText() {
  const int64_t textLength = (header_.Blocks - 1) * kBlock;
  std::string text = ReadAt(pos_ + kBlock, textLength);
  pos_ += kBlock + textLength;
  return text;
}

}  // namespace qln
