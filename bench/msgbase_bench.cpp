// msgbase_bench.cpp - message base read speed against plain sequential read() of the same files.
//
// Builds a base of 30,000 messages, then times (best of several runs, warm
// page cache) a walk of every index entry and header, and a walk that also
// reads the texts of the first 10,000 messages. The raw figure reads the same
// files (index and message file, or the part of it those messages span) with
// read() in 64 KiB pieces.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/msgbase.h"
#include "platform/dosfs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Reads up to limit bytes of a file with plain read() calls; returns a checksum.
uint64_t RawRead(const std::string& path, int64_t limit) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<char> buf(64 * 1024);
  uint64_t sum = 0;
  int64_t done = 0;
  while (done < limit) {
    ssize_t n = read(fd, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), limit - done)));
    if (n <= 0) break;
    sum += uint8_t(buf[0]) + uint8_t(buf[size_t(n) - 1]);
    done += n;
  }
  close(fd);
  return sum;
}

template <class F>
double Best(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    best = std::min(best, Seconds(a, Clock::now()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 30000;
  int textCount = std::min(count, 10000);
  std::string root = (std::filesystem::temp_directory_path() / ("qlnbench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(root);
  std::string err;
  qln::DosFs fs(qln::DriveMap::Parse(("C=" + root).c_str(), root, &err), root);

  // The base: texts of 1 to 12 blocks, reproducible.
  if (!qln::MessageBase::Create(fs, "C:\\BIG", &err)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
  qln::MessageBase w;
  if (!w.Open(fs, "C:\\BIG", &err)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
  auto build0 = Clock::now();
  uint32_t seed = 12345;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    size_t len = 60 + (seed >> 8) % 1400;
    std::string text(len, 'a' + char(i % 26));
    for (size_t k = 70; k < len; k += 71) text[k] = char(0xE3);
    qln::MessageHeader h = qln::MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "BENCH", "Message " + std::to_string(i), false);
    if (!w.AppendMessage(&h, text, nullptr, &err)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
  }
  double build = Seconds(build0, Clock::now());
  w.Close();
  std::string msgPath = root + "/BIG", ndxPath = root + "/BIG.NDX";
  int64_t msgBytes = int64_t(std::filesystem::file_size(msgPath));
  int64_t ndxBytes = int64_t(std::filesystem::file_size(ndxPath));

  uint64_t sink = 0;
  int64_t textSpan = 0;
  auto walk = [&](int texts) {
    qln::MessageBase mb;
    mb.Open(fs, "C:\\BIG", &err);
    qln::MessageHeader h;
    for (int32_t r = 1; r <= mb.LastRecord(); ++r) {
      int32_t b = mb.ReadIndexEntry(r);
      if (b == 0 || !mb.ReadMessageHeader(b, &h)) continue;
      sink += h.raw[9];
      if (r <= texts) {
        std::string t = mb.ReadMessageText(b, h.BlockCount());
        sink += t.size();
        textSpan = int64_t(b + h.BlockCount() - 1) * qln::kBlockSize;
      }
    }
  };
  const int runs = 7;
  walk(textCount);  // warms the page cache and finds the span of the texts
  double headerWalk = Best(runs, [&] { walk(0); });
  double rawAll = Best(runs, [&] { sink += RawRead(ndxPath, ndxBytes) + RawRead(msgPath, msgBytes); });
  auto textWalk = [&] {
    qln::MessageBase mb;
    mb.Open(fs, "C:\\BIG", &err);
    qln::MessageHeader h;
    for (int32_t r = 1; r <= textCount; ++r) {
      int32_t b = mb.ReadIndexEntry(r);
      if (b == 0 || !mb.ReadMessageHeader(b, &h)) continue;
      sink += mb.ReadMessageText(b, h.BlockCount()).size();
    }
  };
  double texts = Best(runs, textWalk);
  double rawTexts = Best(runs, [&] { sink += RawRead(ndxPath, int64_t(textCount) * 4) + RawRead(msgPath, textSpan); });

  std::printf("base: %d messages, %lld bytes (+ %lld index), built in %.2f s (%.0f appends/s)\n", count,
              (long long)msgBytes, (long long)ndxBytes, build, count / build);
  std::printf("header walk: %.4f s, %.0f messages/s; raw read of the files %.4f s; ratio %.2f (target <= 3)\n",
              headerWalk, count / headerWalk, rawAll, headerWalk / rawAll);
  std::printf("text reads:  %.4f s, %.0f messages/s; raw read of the same span %.4f s; ratio %.2f (target <= 2)\n",
              texts, textCount / texts, rawTexts, texts / rawTexts);
  std::filesystem::remove_all(root);
  return sink == 0 ? 1 : 0;
}
