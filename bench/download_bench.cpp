// download_bench.cpp - the download's scan and packet build against plain file I/O.
//
// A BBS of 100 conferences x 1000 messages (about 100 MB of message bases),
// the caller flagged in all of them, every other message private to someone
// else (so half are selected). Times the scan and packet build (no archiver)
// against plain sequential reads of the same message bases plus writing one
// file of the packet's size, on the shared harness. Peak memory is read after a quarter
// of the conferences and after all of them, to show it does not grow with the
// packet.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "door/download/scan.h"
#include "tests/door/download_fixture.h"

using namespace qln;

namespace {

constexpr int kConferences = 100;
constexpr int kMessages = 1000;
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Reads the first n message bases and indexes in 64 KB pieces; returns the byte count.
int64_t ReadBasesPlainly(const std::string& root, int n) {
  std::vector<char> buf(65536);
  int64_t total = 0;
  for (int c = 0; c < n; ++c) {
    for (const char* ext : {"", ".NDX"}) {
      std::ifstream in(root + "/MSGS/C" + std::to_string(c) + ext, std::ios::binary);
      while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) total += in.gcount();
    }
  }
  return total;
}

void WritePlainly(const std::string& path, int64_t size) {
  std::vector<char> buf(65536, ' ');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int64_t done = 0; done < size; done += int64_t(buf.size()))
    out.write(buf.data(), std::streamsize(std::min<int64_t>(int64_t(buf.size()), size - done)));
}

// Selects the first n conferences and empties the work directory, as the door's scan starts.
void PrepareScan(test::DownloadFixture& f, int n) {
  Door& d = f.d;
  d.t.ConferenceList.clear();
  for (int c = 0; c < n; ++c) d.t.ConferenceList.push_back(int16_t(c));
  d.t.LastReadPointers = d.t.SavedLastReadPointers;
  d.s.MessagesToday = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.root + "/WORK")) std::filesystem::remove(e.path());
}

// The scan and build of the first n conferences against plain reads of the
// conferences it walked and one write of the packet's size.
void Measure(test::DownloadFixture& f, int n, const char* what) {
  Door& d = f.d;
  PrepareScan(f, n);
  BuildPacket(d);
  int walked = 0;
  for (int c = 0; c < n; ++c) walked += d.t.LastReadPointers[c] != d.t.SavedLastReadPointers[c];
  const int messages = d.dl.PacketMessageCount;
  const int64_t packetBytes = int64_t(std::filesystem::file_size(f.root + "/WORK/MESSAGES.DAT"));
  using namespace bench;
  BenchCompare(std::string("download scan+build, ") + what,
               BenchTimed(
                   "scan", [&] { BuildPacket(d); }, [&] { PrepareScan(f, n); }),
               BenchTimed(
                   "plain",
                   [&] {
                     ReadBasesPlainly(f.root, walked);
                     WritePlainly(f.root + "/WORK/plain.dat", packetBytes);
                   },
                   [&] { std::filesystem::remove(f.root + "/WORK/plain.dat"); }),
               2);
  std::printf("  %d conferences walked, %d messages, packet %.1f MB, peak %.1f MB\n", walked, messages,
              packetBytes / 1e6, PeakKb() / 1024.0);
}

}  // namespace

int main() {
  test::DownloadFixture f;
  Door& d = f.d;
  std::string text;
  for (int line = 0; line < 12; ++line) text += "A line of an ordinary message, some seventy characters long.\xE3";
  std::vector<std::pair<std::string, std::string>> confs;
  int64_t baseBytes = 0;
  for (int c = 0; c < kConferences; ++c) {
    std::vector<test::TestMessage> msgs(kMessages);
    for (int i = 0; i < kMessages; ++i) {
      msgs[i].number = i + 1;
      msgs[i].text = text;
      if (i % 2) {
        msgs[i].to = "MARY OTHER";
        msgs[i].status = '*';
      }
    }
    std::string name = "MSGS/C" + std::to_string(c);
    f.WriteBase(name, 1, kMessages, msgs);
    confs.emplace_back("C:\\MSGS\\C" + std::to_string(c), "Conference " + std::to_string(c));
    baseBytes += int64_t(std::filesystem::file_size(f.root + "/" + name));
  }
  f.WriteConferences(confs);
  for (int c = 0; c < kConferences; ++c) d.t.ConferenceFlagged[c] = true;
  d.s.IncludeMailToAll = -1;
  d.s.DailyMessageLimit = 32767;

  std::printf("message bases: %.1f MB in %d conferences of %d messages, every other one selected\n", baseBytes / 1e6,
              kConferences, kMessages);
  // A packet holds at most 32,767 messages (16-bit counters): the full run stops there.
  Measure(f, kConferences / 4, "25 conf");
  Measure(f, kConferences / 2, "50 conf");
  Measure(f, kConferences, "100 conf (limit)");
  return 0;
}
