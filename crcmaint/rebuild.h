// rebuild.h - CrcRebuild: qlncrc2's walk of every stored message into QlnCrc.DAT.
//
// Walks the conferences of the BBS conference file in order and the messages
// of each message file in stored order, and writes the CRC-32 of each text
// (the blocks after its header, as stored) into QlnCrc.DAT from its first
// byte. Values of an older, longer file stay after the new ones. The new file
// replaces the old one whole (ReplaceFile: owner, group, mode and hard links
// kept, so the door's user can still append to it after a root rebuild).
// On a terminal the conference names overwrite each other at row 10; on a pipe
// or in a log each is a plain line.
// The store's lock is held from before the walk until the new file is in
// place, so no node records a reply meanwhile into a file about to be replaced.
// Up to four message files are checksummed at once (the CRC, not the read,
// limits one core); values and screen lines still come in conference order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qln {

class DosFs;

struct CrcRebuild {
  std::function<void(std::string_view)> write;  // the screen (standard output)
  std::function<void(std::string_view)> warn;   // errors and warnings, one line each (standard error)
  bool plain = false;                           // plain lines, no screen control (a pipe, a log)
  int storeWaitMs = 30000;                      // the wait for a node that holds QlnCrc.DAT's lock
  int64_t processed = 0;                        // messages whose value was written
  std::string error;                            // the message of a failed run
  std::vector<std::string> unread;              // the message files named but not read, with the reason
};

// The whole run: conference file in confDir, the values into crcFile. Returns the
// exit status (0 done; 1 when the conference file cannot be read, is empty or has a
// record length of 0, when no message at all was read (QlnCrc.DAT is then left as
// it was), when a node keeps QlnCrc.DAT locked past storeWaitMs, or when
// QlnCrc.DAT cannot be written; the reason, naming the file, is in
// error and on warn). Message files that are named but cannot be read are warned
// about (the first few) and listed in unread.
int RunCrcRebuild(const DosFs& fs, std::string_view confDir, std::string_view crcFile, CrcRebuild* run);

}  // namespace qln
