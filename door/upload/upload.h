// upload.h - the upload: receive, unpack, import, duplicate store, pointer restore.
//
// UploadState holds what one upload leaves for its reports (the counts, the
// import status, the mail-waiting mark), the working conference selection
// that ADD and DROP change, the pointer-file request of the command R, and the
// duplicate store's cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/session/session.h"
#include "door/upload/dupstore.h"

namespace qln {

struct Door;
struct ProtocolDef;

// Where the import of a reply packet stands: not accepted (nothing imported
// yet, or a packet that names another BBS), started, or at least one message
// appended. Started and Appended mean the packet was accepted.
enum class ImportState { NotAccepted, Started, Appended };

struct UploadState {
  int32_t ImportedCount = 0;    // messages appended to the message bases
  int32_t DuplicateCount = 0;   // messages rejected as duplicates
  int32_t NotStoredCount = 0;   // replies that could not be stored (each listed with the reason)
  int32_t UnrecordedCount = 0;  // replies stored whose duplicate records are kept for later
  ImportState ImportStatus = ImportState::NotAccepted;
  bool MailWaitingUpdated = false;  // an addressee's mail-waiting flag was set
  bool PointerFileUpload = false;   // the command R: receive quilon.ptr only
  int MailLockWaitMs = 10000;       // the wait for an addressee's users-file record lock
  ConfFlags WorkingFlagged{};       // the selection while importing (ADD / DROP)
  DupStore dupStore;
};

void ReceivePacket(Door& d);  // the upload command U (and the pointer file)
// The check after a kind-1 download, whose transfer brought the reply packet:
// the upload without its announcement and transfer.
void CheckReceivedPacket(Door& d);
void RestorePointers(Door& d);  // the command R
// WorkDir\quilon.ptr: the last packet's pointer file, where R receives one.
std::string PointerFilePath(const Door& d);
// QWKDOOR.BAT's line for an upload to target (a DOS path in the work
// directory, where the receiver runs). Kind 0 appends the target: its full
// path, except for lrzsz's receivers (decided by the program's name): rz and
// rb take the sender's name and get none, rx (or rz -X) gets the bare file
// name. Any other kind: the receive command as written.
std::string ReceiveBatchLine(const ProtocolDef& p, std::string_view target);

}  // namespace qln
