// upload.h - the upload: receive, unpack, import, duplicate store, pointer restore.
#pragma once

namespace qln {

struct UploadState {};

}  // namespace qln
