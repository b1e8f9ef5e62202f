// rebuild.h - CrcRebuild: qlncrc2's walk of every stored message into QlnCrc.DAT.
//
// Walks the conferences of the BBS conference file in order and the messages
// of each message file in stored order, and writes the CRC-32 of each text
// (the blocks after its header, as stored) into QlnCrc.DAT from its first
// byte. Values of an older, longer file stay after the new ones. The new file
// replaces the old one in a single rename, so a door that is reading it sees
// either the old or the new contents, and notices the change.
// Up to four message files are checksummed at once (the CRC, not the read,
// limits one core); values and screen lines still come in conference order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qln {

class DosFs;

struct CrcRebuild {
  std::function<void(std::string_view)> write;  // the screen (standard output)
  int64_t processed = 0;                        // messages whose value was written
  std::string error;                            // the message of a failed run
};

// The CRC-32 values of one message file, in stored order (4 bytes each, low byte first).
// A missing file contributes nothing and is never created.
void CrcRebuildMessageFile(const DosFs& fs, std::string_view messageFile, std::string* values);
// The whole run: conference file in confDir, the values into crcFile. Returns the
// exit status (0 done; 1 when the conference file is missing, empty or has a
// record length of 0, or QlnCrc.DAT cannot be written; the reason is in error and on the screen).
int RunCrcRebuild(const DosFs& fs, std::string_view confDir, std::string_view crcFile, CrcRebuild* run);

}  // namespace qln
