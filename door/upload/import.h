// import.h - ImportMessages: the session's side of the reply import.
//
// The engine (importer.h) does the work; this adapter opens the packet's
// message file, hands the engine the door's files, rights and selection, and
// shows and logs what the engine reports.
#pragma once

#include "door/upload/importer.h"
#include "door/upload/importrules.h"

namespace qln {

struct Door;

// The listing text of a reply that was not stored (it fits the subject's column).
const char* ImportNotStoredText(NotStoredReason why);

// Walks the unpacked message file and appends its messages (reply mode, or
// host mode when NetUploadRequest is set). Leaves the counts in Door::ul.
void ImportMessages(Door& d);

}  // namespace qln
