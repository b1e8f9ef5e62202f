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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Reads every message base and index in 64 KB pieces; returns the byte count.
int64_t ReadBasesPlainly(const std::string& root) {
  std::vector<char> buf(65536);
  int64_t total = 0;
  for (int c = 0; c < kConferences; ++c) {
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
double Scan(test::DownloadFixture& f, int n) {
  Door& d = f.d;
  d.t.ConferenceList.clear();
  for (int c = 0; c < n; ++c) d.t.ConferenceList.push_back(int16_t(c));
  d.t.LastReadPointers = d.t.SavedLastReadPointers;
  d.s.MessagesToday = 0;
  auto t0 = std::chrono::steady_clock::now();
  BuildPacket(d);
  return Seconds(t0);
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

  double quarter = Scan(f, kConferences / 4);
  long peakQuarter = PeakKb();
  double whole = Scan(f, kConferences);
  long peakWhole = PeakKb();
  int64_t packetBytes = int64_t(std::filesystem::file_size(f.root + "/WORK/messages.dat"));

  auto t0 = std::chrono::steady_clock::now();
  int64_t read = ReadBasesPlainly(f.root);
  WritePlainly(f.root + "/WORK/plain.dat", packetBytes);
  double plain = Seconds(t0);

  std::printf("message bases: %.1f MB, packet: %.1f MB, %d messages\n", baseBytes / 1e6, packetBytes / 1e6,
              int(d.dl.PacketMessageCount));
  std::printf("scan + build (100 conferences): %.3f s; 25 conferences: %.3f s\n", whole, quarter);
  std::printf("plain reads (%.1f MB) + write: %.3f s; ratio %.2f (target <= 2)\n", read / 1e6, plain,
              whole / plain);
  std::printf("peak memory after 25 conferences: %.1f MB, after 100: %.1f MB (target < 32, flat)\n",
              peakQuarter / 1024.0, peakWhole / 1024.0);
  return 0;
}
