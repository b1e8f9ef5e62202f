// upload_bench - the import of 10,000 replies beside the message-base append
// code alone on the same messages, on the shared harness; then the import of
// 1,000 replies against an empty QlnCrc.DAT and one of 1,000,000 records whose
// last record is the CRC-32 of one reply, which must be rejected as a
// duplicate. Duplicate check and mail waiting are on.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "door/upload/import.h"
#include "support/layouts.h"
#include "tests/door/upload_fixture.h"

using namespace qln;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<test::RepMessage> Replies(int count) {
  std::vector<test::RepMessage> msgs;
  for (int i = 0; i < count; ++i) {
    test::RepMessage m;
    m.conference = std::to_string(i % 3);
    m.to = "SOMEONE ELSE";
    m.subject = "Reply " + std::to_string(i);
    m.text = "This is reply number " + std::to_string(i) + std::string(size_t(200 + i % 300), '.');
    msgs.push_back(m);
  }
  return msgs;
}

// Sets the BBS's directories (all but the work directory, which the unpacking
// has just written) ten seconds back, as those of a BBS that has been running.
// Done before the clock starts.
void AgeTree(const std::string& root) {
  timespec old[2];
  clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 10;
  old[1] = old[0];
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_directory() && e.path().filename() != "WORK") utimensat(AT_FDCWD, e.path().c_str(), old, 0);
  utimensat(AT_FDCWD, root.c_str(), old, 0);
  // Their status times cannot be set back: let them age past the resolve cache's 100 ms too.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Imports the replies into a fresh BBS whose store holds storeRecords values,
// the last of them planted's text CRC when planted is given.
double ImportSeconds(const std::vector<test::RepMessage>& msgs, uint32_t storeRecords, int32_t* imported,
                     const test::RepMessage* planted = nullptr) {
  test::UploadBbs bbs;
  bbs.PutReply(msgs);
  std::string store;
  store.reserve(size_t(storeRecords) * 4);
  for (uint32_t i = 0; i < storeRecords; ++i) store += U32Bytes(i * 2654435761u + 12345u);
  if (planted) store.replace(store.size() - 4, 4, U32Bytes(fixture::Crc32(test::RepText(planted->text))));
  bbs.Put("DOOR/QlnCrc.DAT", store);
  bbs.d.s.UpdateMailWaiting = -1;
  bbs.d.ul.ImportStatus = ImportState::Started;
  AgeTree(bbs.root);
  const auto t0 = Clock::now();
  ImportMessages(bbs.d);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  *imported = bbs.d.ul.ImportedCount;
  return s;
}

// The same messages through MessageBase::AppendMessage alone, conference by conference as they come.
double AppendSeconds(const std::vector<test::RepMessage>& msgs) {
  test::UploadBbs bbs;
  std::vector<std::string> texts;
  for (const test::RepMessage& m : msgs) texts.push_back(test::RepText(m.text));
  AgeTree(bbs.root);
  std::string err;
  const auto t0 = Clock::now();
  MessageBase mb;
  int current = -1;
  for (size_t i = 0; i < msgs.size(); ++i) {
    const int c = std::stoi(msgs[i].conference);
    if (c != current) {
      if (current >= 0) mb.WriteBaseHeader(&err);
      mb.Open(*bbs.fs, "C:\\MSGS\\CONF" + std::to_string(c), &err);
      current = c;
    }
    MessageHeader h =
        MessageHeader::Make(' ', 0, msgs[i].date, msgs[i].time, msgs[i].to, "JOHN CALLER", msgs[i].subject, false);
    mb.AppendMessage(&h, texts[i], nullptr, &err);
  }
  mb.WriteBaseHeader(&err);
  mb.Close();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Consecutive replies of one conference, as a reader packs them.
  std::vector<test::RepMessage> msgs = Replies(count);
  std::stable_sort(msgs.begin(), msgs.end(),
                   [](const test::RepMessage& a, const test::RepMessage& b) { return a.conference < b.conference; });
  int32_t imported = 0;
  // "import" or "append" as the second argument: one run of that side alone (for strace or perf).
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "import") return std::printf("%.3f s\n", ImportSeconds(msgs, 0, &imported)), 0;
  if (only == "append") return std::printf("%.3f s\n", AppendSeconds(msgs)), 0;
  using namespace bench;
  BenchCompare("import of " + std::to_string(count) + " replies",
               {"import", [&] { return ImportSeconds(msgs, 0, &imported); }},
               {"append", [&] { return AppendSeconds(msgs); }}, 2);
  std::printf("  %d imported\n", imported);

  const std::vector<test::RepMessage> small = Replies(1000);
  int32_t emptyCount = 0, fullCount = 0;
  BenchCompare("import, 1,000,000-record store",
               {"full", [&] { return ImportSeconds(small, 1000000, &fullCount, &small[500]); }},
               {"empty", [&] { return ImportSeconds(small, 0, &emptyCount); }}, 2);
  BenchCheck("planted duplicate at the store's end", fullCount == 999, fullCount == 999 ? "found" : "not found");
  return imported == count && emptyCount == 1000 && fullCount == 999 ? 0 : 1;
}
