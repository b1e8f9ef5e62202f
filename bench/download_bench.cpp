// download_bench.cpp - the download's scan and packet build against plain file I/O.
//
// A BBS of 100 conferences x 1000 messages (about 100 MB of message bases),
// the caller flagged in all of them, every other message private to someone
// else (so half are selected). Times the scan and packet build (no archiver)
// and, in the same run, plain sequential reads of the same message bases plus
// writing one file of the packet's size. Peak memory is read after a quarter
// of the conferences and after all of them, to show it does not grow with the
// packet.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/download/scan.h"
#include "tests/door/download_fixture.h"

using namespace qln;

namespace {

constexpr int kConferences = 100;
constexpr int kMessages = 1000;
constexpr int kPasses = 5;  // timed passes of each side; the best counts

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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

// One scan of the first n conferences; returns the seconds it took.
double ScanOnce(test::DownloadFixture& f, int n) {
  Door& d = f.d;
  d.t.ConferenceList.clear();
  for (int c = 0; c < n; ++c) d.t.ConferenceList.push_back(int16_t(c));
  d.t.LastReadPointers = d.t.SavedLastReadPointers;
  d.s.MessagesToday = 0;
  // Each pass starts from an empty work directory, as the door's does.
  for (const auto& e : std::filesystem::directory_iterator(f.root + "/WORK")) std::filesystem::remove(e.path());
  auto t0 = std::chrono::steady_clock::now();
  BuildPacket(d);
  return Seconds(t0);
}

struct Run {
  double scan = 1e9, plain = 1e9;
  int walked = 0;
  int messages = 0;
  int64_t packetBytes = 0;
  long peakKb = 0;
};

// The best of five scans of the first n conferences, and the best of five
// plain passes over the conferences the scan walked (five, so that a busy
// machine disturbs neither side's figure much).
Run Measure(test::DownloadFixture& f, int n) {
  Run r;
  for (int i = 0; i < kPasses; ++i) r.scan = std::min(r.scan, ScanOnce(f, n));
  r.peakKb = PeakKb();
  Door& d = f.d;
  for (int c = 0; c < n; ++c) r.walked += d.t.LastReadPointers[c] != d.t.SavedLastReadPointers[c];
  r.messages = d.dl.PacketMessageCount;
  r.packetBytes = int64_t(std::filesystem::file_size(f.root + "/WORK/messages.dat"));
  for (int i = 0; i < kPasses; ++i) {
    std::filesystem::remove(f.root + "/WORK/plain.dat");
    auto t0 = std::chrono::steady_clock::now();
    ReadBasesPlainly(f.root, r.walked);
    WritePlainly(f.root + "/WORK/plain.dat", r.packetBytes);
    r.plain = std::min(r.plain, Seconds(t0));
  }
  return r;
}

void Report(const char* what, const Run& r) {
  std::printf("%s: %d conferences walked, %d messages, packet %.1f MB\n", what, r.walked, r.messages,
              r.packetBytes / 1e6);
  std::printf("  scan + build %.3f s, plain reads + write %.3f s, ratio %.2f (target <= 2), peak %.1f MB\n",
              r.scan, r.plain, r.scan / r.plain, r.peakKb / 1024.0);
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
  for (int c = 0; c < kConferences; ++c) d.t.ConferenceFlagged[c] = -1;
  d.s.IncludeMailToAll = -1;
  d.s.DailyMessageLimit = 32767;

  std::printf("message bases: %.1f MB in %d conferences of %d messages, every other one selected\n",
              baseBytes / 1e6, kConferences, kMessages);
  // A packet holds at most 32,767 messages (16-bit counters): the full run stops there.
  Report("25 conferences", Measure(f, kConferences / 4));
  Report("50 conferences", Measure(f, kConferences / 2));
  Report("100 conferences (stops at the limit)", Measure(f, kConferences));
  return 0;
}
