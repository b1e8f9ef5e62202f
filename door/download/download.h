// download.h - the download: conference scan, packet files, extras, archive and send.
#pragma once

namespace qln {

struct DownloadState {};

}  // namespace qln
