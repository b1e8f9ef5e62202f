// upload.h - the upload: receive, unpack, import, duplicate store, pointer restore.
#pragma once

namespace qln {

struct Door;

struct UploadState {};

void ReceivePacket(Door& d);     // the upload command U (and the kind-1 check, the pointer file)
void RestorePointers(Door& d);   // the command R

}  // namespace qln
