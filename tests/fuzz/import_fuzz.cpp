// import_fuzz.cpp - a caller's reply packet or a hub's packet through the
// import into a throw-away BBS of four conferences, each holding two
// messages already, a duplicate store with their values, and mail waiting
// pointers updated.
//
// Input: one mode byte (bit 0: a hub's packet in network mode), then the
// message file. Properties: every base can still be walked block by block to
// its end, its high number and its active count rose by exactly the messages
// appended to it, it is not left LOCKED, each new message is found by its
// number, the counts add up to what the import reports, and the duplicate
// store gained one record per imported message.
#include <cstdint>
#include <string>

#include "common/crc32.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "door/door.h"
#include "door/support/harness.h"
#include "door/upload/import.h"
#include "door/upload_fixture.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char* kTarget = "import";

// Walks the base by block counts; the number of messages, or -1 when it loses its way.
int WalkCount(const std::string& file) {
  if (file.size() % qln::kBlockSize != 0) return -1;
  int count = 0;
  for (size_t pos = qln::kBlockSize; pos < file.size(); ++count) {
    const int blocks = static_cast<uint8_t>(file[pos + 9]);
    if (blocks < 1 || pos + size_t(blocks) * qln::kBlockSize > file.size()) return -1;
    pos += size_t(blocks) * qln::kBlockSize;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  if (size < 1) return 0;
  const bool hub = data[0] & 1;
  test::UploadBbs bbs(4);
  Door& d = bbs.d;
  d.s.UpdateMailWaiting = true;
  std::string store;
  for (int c = 0; c < 4; ++c) {
    MessageBase mb;
    std::string error;
    if (!mb.Open(*bbs.fs, "C:\\MSGS\\CONF" + PlainNumber(c), &error)) return 0;
    for (int m = 0; m < 2; ++m) {
      const std::string text = "Stored before " + PlainNumber(c * 2 + m) + "\xE3";
      MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "SOMEONE", "Before", false);
      int32_t n = 0;
      if (!mb.AppendMessage(&h, text, &n, &error)) return 0;
      store += U32Bytes(Crc32(test::RepText(text.substr(0, text.size() - 1))));
    }
  }
  bbs.Put("DOOR/QlnCrc.DAT", store);
  if (hub) {
    d.s.NetUploadRequest = -1;
    d.s.NetworkMode = -1;
    d.s.HostToLocal[17] = 1;
    d.s.HostToLocal[18] = 2;
    d.s.HostToLocal[0] = 0;
  }
  bbs.Put(hub ? "WORK/MESSAGES.DAT" : "WORK/DEMO.MSG", std::string(fuzz::Bytes(data + 1, size - 1)));

  BaseHeader before[4];
  for (int c = 0; c < 4; ++c) before[c] = bbs.Base(c);
  d.ul.ImportStatus = ImportState::Started;
  bbs.h.Run([&] { ImportMessages(d); });

  int appended = 0;
  for (int c = 0; c < 4; ++c) {
    const std::string file = bbs.Get("MSGS/CONF" + PlainNumber(c));
    const int messages = WalkCount(file);
    QLN_FUZZ_CHECK(kTarget, messages >= 0, "conference " + PlainNumber(c) + " cannot be walked by block counts");
    const BaseHeader after = bbs.Base(c);
    const int32_t added = after.HighMessageNumber - before[c].HighMessageNumber;
    QLN_FUZZ_CHECK(kTarget, added == messages - 2,
                   "conference " + PlainNumber(c) + ": high number rose by " + PlainNumber(added) + " for " +
                       PlainNumber(messages - 2) + " messages");
    QLN_FUZZ_CHECK(kTarget, after.ActiveMessageCount - before[c].ActiveMessageCount == added,
                   "conference " + PlainNumber(c) + ": the active count does not follow the messages");
    QLN_FUZZ_CHECK(kTarget, file.compare(16, 6, "LOCKED") != 0, "conference " + PlainNumber(c) + " is left LOCKED");
    appended += added;
    MessageBase mb;
    std::string error;
    QLN_FUZZ_CHECK(kTarget, mb.Open(*bbs.fs, "C:\\MSGS\\CONF" + PlainNumber(c), &error), "a base no longer opens");
    for (int32_t n = before[c].HighMessageNumber + 1; n <= after.HighMessageNumber; ++n) {
      MessageHeader h;
      const int32_t block = mb.FindMessage(n);
      QLN_FUZZ_CHECK(kTarget, block > 0 && mb.ReadMessageHeader(block, &h) && h.Number() == n,
                     "message " + PlainNumber(n) + " is not where its index record says");
    }
  }
  QLN_FUZZ_CHECK(kTarget, appended == d.ul.ImportedCount,
                 "appended " + PlainNumber(appended) + ", reported " + PlainNumber(d.ul.ImportedCount));
  if (!hub) {
    const size_t now = bbs.Get("DOOR/QlnCrc.DAT").size();
    QLN_FUZZ_CHECK(kTarget, now == store.size() + size_t(appended) * 4,
                   "the duplicate store did not gain one record per message");
  }
  return 0;
}
