// msgbase_fuzz.cpp - the message base reader and the append on a damaged base.
//
// Input: the message file, then (after the separator) its index. The walk
// reads every header and text the index names; then one message is appended.
// Properties: a read never fails outside the file (the sanitizers watch), and
// when the append succeeds the new message is found by its number with its
// text, and the base header's high number is that number.
#include <cstdint>
#include <string>

#include "common/msgbase.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "platform/dosfs.h"
#include "platform/fs_tempdir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "msgbase";
  const auto parts = fuzz::Parts(fuzz::Bytes(data, size), 2);
  test::FsTempDir dir;
  dir.Put("BASE", parts[0]);
  dir.Put("BASE.NDX", parts[1]);
  std::string error;
  DosFs fs(DriveMap::Parse(("C=" + dir.path).c_str(), dir.path, &error), dir.path);

  MessageBase mb;
  if (!mb.Open(fs, "C:\\BASE", &error)) return 0;
  const int32_t last = mb.LastRecord();
  QLN_FUZZ_CHECK(kTarget, last >= 0 && last <= 32767, "the walk's last record is out of range");
  for (int32_t r = MessageBase::FirstRecordAfter(0, mb.Header().LowMessageNumber); r <= last; ++r) {
    const int32_t block = mb.ReadIndexEntry(r);
    if (block <= 0) continue;
    MessageHeader h;
    if (!mb.ReadMessageHeader(block, &h)) continue;
    std::string_view text = mb.ViewMessageText(block, h.BlockCount());
    QLN_FUZZ_CHECK(kTarget, text.size() <= size_t(h.BlockCount()) * kBlockSize, "a text longer than its blocks");
  }

  MessageHeader h = MessageHeader::Make(' ', 0, "12-25-26", "10:00", "ALL", "FUZZ", "Appended", false);
  const std::string text = "appended text\xE3";
  int32_t number = 0;
  const bool appended = mb.AppendMessage(&h, text, &number, &error, 100);
  mb.Close();
  if (!appended) return 0;
  BaseHeader base;
  QLN_FUZZ_CHECK(kTarget, MessageBase::ReadBaseHeader(fs, "C:\\BASE", &base, &error), "the header cannot be read back");
  QLN_FUZZ_CHECK(kTarget, base.HighMessageNumber == number, "the high number is not the appended message's");
  MessageBase again;
  QLN_FUZZ_CHECK(kTarget, again.Open(fs, "C:\\BASE", &error), "the base no longer opens");
  const int32_t block = again.FindMessage(number);
  MessageHeader back;
  QLN_FUZZ_CHECK(kTarget, block > 0 && again.ReadMessageHeader(block, &back), "the appended message is not found");
  QLN_FUZZ_CHECK(kTarget, back.Number() == number, "the appended message has another number");
  const std::string got = again.ReadMessageText(block, back.BlockCount());
  QLN_FUZZ_CHECK(kTarget, got.compare(0, text.size(), text) == 0, "the appended text does not read back");
  return 0;
}
