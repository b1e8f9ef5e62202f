// upload_bench - importing 1,000 replies against an empty QlnCrc.DAT and
// against one of 1,000,000 records, in one run. Prints both times and the ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "door/upload/import.h"
#include "tests/door/upload_fixture.h"

using namespace qln;

namespace {

// Imports the same 1,000 replies into a fresh BBS whose store holds storeRecords values.
double ImportSeconds(uint32_t storeRecords, int32_t* imported) {
  test::UploadBbs bbs;
  std::vector<test::RepMessage> msgs;
  for (int i = 0; i < 1000; ++i) {
    test::RepMessage m;
    m.conference = std::to_string(i % 3);
    m.subject = "Reply " + std::to_string(i);
    m.text = "This is reply number " + std::to_string(i) + std::string(200 + i % 300, '.');
    msgs.push_back(m);
  }
  bbs.PutReply(msgs);
  std::string store;
  store.reserve(size_t(storeRecords) * 4);
  for (uint32_t i = 0; i < storeRecords; ++i) store += U32Bytes(i * 2654435761u + 12345u);
  bbs.Put("DOOR/QlnCrc.DAT", store);

  bbs.d.ul.ImportStatus = -1;
  const auto t0 = std::chrono::steady_clock::now();
  ImportMessages(bbs.d);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *imported = bbs.d.ul.ImportedCount;
  return s;
}

}  // namespace

int main() {
  int32_t emptyCount = 0, fullCount = 0;
  ImportSeconds(0, &emptyCount);  // warm-up
  const double empty = ImportSeconds(0, &emptyCount);
  const double full = ImportSeconds(1000000, &fullCount);
  std::printf("import of 1000 replies, empty store: %.3f s (%d imported)\n", empty, emptyCount);
  std::printf("import of 1000 replies, 1,000,000-record store: %.3f s (%d imported)\n", full, fullCount);
  std::printf("ratio: %.2f (target <= 2)\n", full / empty);
  return emptyCount == 1000 && fullCount == 1000 ? 0 : 1;
}
