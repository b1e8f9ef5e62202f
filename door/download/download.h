// download.h - the download: conference scan, packet files, extras, archive and send.
#pragma once

namespace qln {

struct Door;

struct DownloadState {};

void BuildAndOfferPacket(Door& d);  // the download command D
void FindNewBulletins(Door& d);     // at start-up, after the caller's statistics
// The protocol change dialog (also the caller's configuration menu key 7).
void ChangeProtocol(Door& d);

}  // namespace qln
