// zmodem_fuzz.cpp - the caller's bytes during a transfer, as the door's relay
// scans them for ZMODEM hex headers.
//
// Input: the byte stream; its first byte chooses where it is cut into pieces.
// Properties: the headers found do not depend on how the stream is cut; a
// sender's ZFIN means a ZFIN and a sender were seen; a header only counts
// when it is in the stream whole.
#include <cstdint>
#include <string>

#include "door/session/relay.h"
#include "fuzz/fuzz_support.h"

namespace {

qln::ZmodemSeen Scan(const std::string& s, size_t piece) {
  qln::ZmodemHeaderScan scan;
  qln::ZmodemSeen seen;
  for (size_t at = 0; at < s.size(); at += piece) scan.Feed(s.data() + at, std::min(piece, s.size() - at), &seen);
  return seen;
}

bool Same(const qln::ZmodemSeen& a, const qln::ZmodemSeen& b) {
  return a.any == b.any && a.skip == b.skip && a.rpos == b.rpos && a.fin == b.fin && a.sender == b.sender &&
         a.senderFin == b.senderFin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr const char* kTarget = "zmodem";
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 23;
  const std::string stream(qln::fuzz::Bytes(data + 1, size - 1));
  const qln::ZmodemSeen whole = Scan(stream, stream.size() + 1), cut = Scan(stream, piece);
  QLN_FUZZ_CHECK(kTarget, Same(whole, cut), "the headers found depend on how the stream was cut");
  QLN_FUZZ_CHECK(kTarget, !whole.senderFin || (whole.fin && whole.sender), "a sender's ZFIN without a ZFIN");
  const std::string start = std::string("**\x18") + 'B';  // ZPAD ZPAD ZDLE ZHEX
  QLN_FUZZ_CHECK(kTarget, !whole.any || stream.find(start) != std::string::npos, "a header where none begins");
  return 0;
}
