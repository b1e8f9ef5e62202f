// replyreader.h - ReplyReader: the messages of an uploaded packet's message file.
//
// The file is opened as a regular file only (never through a link or a
// device). Block 1 names the packet; from block 2 on each message is a header
// block and its text blocks, read one message at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/qwkheader.h"
#include "door/upload/importrules.h"
#include "platform/dosfile.h"

namespace qln {

class DosFs;

class ReplyReader {
 public:
  // Opens the message file; false (Error() says why) when it is missing or not a regular file.
  bool Open(const DosFs& fs, std::string_view path);
  const std::string& Error() const { return file_.Error(); }
  int64_t Length() const { return length_; }
  // The first 8 bytes, in upper case, contain the packet's name.
  bool NamesPacket(std::string_view packetName);
  // The first 8 bytes as text to show: trailing blanks and NULs removed, other
  // bytes outside printable ASCII as '?'.
  std::string PacketId();
  // The file holds at least one message header after block 1.
  bool HoldsMessages() const { return length_ >= 2 * kQwkBlockSize; }
  // The CRC-32 of every text that a walk will read (for the duplicate store);
  // with kludgeCaller, of each text as that caller's reply is stored (ApplyReplyKludges).
  std::vector<uint32_t> TextCrcs(const std::string* kludgeCaller = nullptr);
  // The CRC-32 of the text (as it is stored) of the message whose header lies
  // at pos: the one TextCrcs worked out for it, else worked out now.
  uint32_t TextCrcAt(int64_t pos, const std::string& text) const;

  // The next header block; false at the end of the file (or a torn last block).
  bool NextHeader(ReplyHeader* out);
  // The header just read has a block count above 0 that runs past the end of the file.
  bool RunsPastEnd() const;
  // The header just read has a block count of 0, not a number, or below 0.
  bool NoBlocks() const { return header_.Blocks <= 0; }
  // The text of the header just read; the walk moves on to the next header.
  std::string ReadText();
  // Where the header just read begins.
  int64_t Position() const { return pos_; }
  // From the header just read to the end of the file there are only blanks,
  // NUL bytes and end-of-file marks (fill after the last message).
  bool RestIsFill();
  // Whether the file is whole: no message's blocks run past its end, and no
  // part of a block follows the last one (end-of-file marks aside). The walk
  // stops where a block count is 0 or not a number, as the import does.
  bool Complete();

 private:
  // len bytes at offset through a read-ahead buffer (short at the end of the file).
  std::string ReadAt(int64_t offset, int64_t len);
  bool FillFrom(int64_t offset);

  DosFile file_;
  int64_t length_ = 0;
  std::string buf_;  // read-ahead: the bytes from bufStart_ on
  int64_t bufStart_ = -1;
  int64_t pos_ = 128;  // the next header block
  ReplyHeader header_;
  std::vector<std::pair<int64_t, uint32_t>> crcs_;  // TextCrcs's, by header position
};

}  // namespace qln
