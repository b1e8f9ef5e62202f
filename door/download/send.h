// send.h - archive and send: the caller's archiver, the protocol screen, QWKDOOR.BAT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/session/relay.h"

namespace qln {

struct Door;
struct ProtocolDef;

// The estimated transfer time of a packet at a connect speed.
struct TransferEstimate {
  int32_t cps = 0;
  int32_t seconds = 0;
  int32_t minutes = 0;
  int32_t rest = 0;  // seconds beyond the whole minutes
};
TransferEstimate EstimateTransfer(int64_t fileSize, int32_t connectSpeed);

// The one line of QWKDOOR.BAT: kind 0 appends the packet path to the send command.
std::string TransferBatchLine(const ProtocolDef& p, std::string_view packetPath);
// Why a download did not reach the caller, from the sender's exit status and
// what the caller's program said; empty when it did.
std::string TransferFailure(int status, const ZmodemSeen& seen);
// Whether a typed target directory for the local copy is a plain path (no
// blanks, redirection or wildcards that the command line would act on).
bool PlainCopyTarget(std::string_view path);

// The archiver's last lines of output that go into the door log when it fails.
constexpr size_t kArchiverOutputLines = 4;

// Archives the work directory into the packet file; false (with the archiver's
// status and last lines of output in the door log, and no packet file) when
// the archiver failed or made no packet.
bool ArchivePacket(Door& d);
void OfferTransfer(Door& d);

}  // namespace qln
