// qwke_fuzz.cpp - a QWKE caller's TODOOR.EXT and the kludge lines at the top
// of his reply's text.
//
// Input: one mode byte (bit 0: the rest is TODOOR.EXT; otherwise it is a
// reply's text, blank-filled to whole blocks). Properties of the area list:
// each change names its own conference, a plain number of at most five
// digits, and the changes written back as AREA lines read back the same. Of
// the kludge lines: the header's fields stay 25 characters, a text left
// alone is unchanged, a changed one is whole blocks and no longer than
// before, its top holds no From line, and a second pass changes nothing.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "door/upload/importrules.h"
#include "door/upload/kludges.h"
#include "door/upload/todoor.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char* kTarget = "qwke";

void AreaList(std::string_view bytes) {
  using namespace qln;
  const std::vector<AreaChange> changes = ParseToDoor(bytes);
  std::set<int> seen;
  std::string again;
  for (const AreaChange& c : changes) {
    QLN_FUZZ_CHECK(kTarget, c.conference >= 0 && c.conference <= 99999,
                   "conference " + std::to_string(c.conference) + " is no plain number of five digits");
    QLN_FUZZ_CHECK(kTarget, seen.insert(c.conference).second,
                   "conference " + std::to_string(c.conference) + " changes twice");
    again += "AREA " + PlainNumber(c.conference) + (c.subscribe ? " a\r\n" : " D\r\n");
  }
  const std::vector<AreaChange> back = ParseToDoor(again);
  QLN_FUZZ_CHECK(kTarget, back.size() == changes.size(), "the changes written back read back otherwise");
  for (size_t i = 0; i < back.size(); ++i)
    QLN_FUZZ_CHECK(kTarget, back[i].conference == changes[i].conference && back[i].subscribe == changes[i].subscribe,
                   "the changes written back read back otherwise");
}

void Kludges(std::string_view bytes) {
  using namespace qln;
  const std::string caller = PadRight("JOHN CALLER", 25);
  std::string text(bytes);
  text.append((128 - text.size() % 128) % 128, ' ');
  const std::string sent = text;
  ReplyHeader h;
  h.To = PadRight("SAM SYSOP", 25);
  h.Subject = PadRight("Re: your note", 25);
  const bool applied = ApplyReplyKludges(caller, &h, &text);
  QLN_FUZZ_CHECK(kTarget, h.To.size() == 25 && h.Subject.size() == 25, "a header field is not 25 characters");
  if (!applied) {
    QLN_FUZZ_CHECK(kTarget, text == sent, "a text without kludge lines was changed");
    return;
  }
  QLN_FUZZ_CHECK(kTarget, text.size() % 128 == 0, "the text is not whole blocks");
  QLN_FUZZ_CHECK(kTarget, text.size() <= sent.size(), "the text grew");
  for (const KludgeLine& l : ParseReplyKludges(text).lines)
    QLN_FUZZ_CHECK(kTarget, l.field != KludgeField::From, "a From line stays at the top");
  ReplyHeader h2 = h;
  std::string text2 = text;
  ApplyReplyKludges(caller, &h2, &text2);
  QLN_FUZZ_CHECK(kTarget, text2 == text && h2.To == h.To && h2.Subject == h.Subject, "a second pass changed it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view rest = qln::fuzz::Bytes(data + 1, size - 1);
  if (data[0] & 1)
    AreaList(rest);
  else
    Kludges(rest);
  return 0;
}
