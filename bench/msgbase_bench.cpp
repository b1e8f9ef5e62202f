// msgbase_bench.cpp - message base read speed against plain sequential read() of the same files.
//
// Builds a base of 30,000 messages, then times (on the shared harness, warm
// page cache) a walk of every index entry and header, and a walk that reads
// the texts of the first 10,000 messages through ViewMessageText, as the
// download's scan reads them (ReadMessageText, which copies each text into a
// string of its own, is only qlnmsg's). The raw side reads the same files
// (index and message file, or the part of it those messages span) with read()
// in 64 KiB pieces.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/msgbase.h"
#include "platform/dosfs.h"

namespace {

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
  auto build0 = qln::bench::Clock::now();
  uint32_t seed = 12345;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    size_t len = 60 + (seed >> 8) % 1400;
    std::string text(len, 'a' + char(i % 26));
    for (size_t k = 70; k < len; k += 71) text[k] = char(0xE3);
    qln::MessageHeader h =
        qln::MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "BENCH", "Message " + std::to_string(i), false);
    if (!w.AppendMessage(&h, text, nullptr, &err)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
  }
  double build = qln::bench::BenchSince(build0);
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
  walk(textCount);  // finds the span of the texts
  auto textWalk = [&] {
    qln::MessageBase mb;
    mb.Open(fs, "C:\\BIG", &err);
    qln::MessageHeader h;
    for (int32_t r = 1; r <= textCount; ++r) {
      int32_t b = mb.ReadIndexEntry(r);
      if (b == 0 || !mb.ReadMessageHeader(b, &h)) continue;
      const std::string_view t = mb.ViewMessageText(b, h.BlockCount());  // as the scan reads them
      sink += t.size() + uint8_t(t.empty() ? 0 : t.back());
    }
  };
  std::printf("base: %d messages, %lld bytes (+ %lld index), built in %.2f s (%.0f appends/s)\n", count,
              (long long)msgBytes, (long long)ndxBytes, build, count / build);
  using namespace qln::bench;
  BenchCompare("message base header walk", BenchTimed("walk", [&] { walk(0); }),
               BenchTimed("raw read", [&] { sink += RawRead(ndxPath, ndxBytes) + RawRead(msgPath, msgBytes); }), 3);
  BenchCompare(
      "message base text reads", BenchTimed("reads", textWalk),
      BenchTimed("raw read", [&] { sink += RawRead(ndxPath, int64_t(textCount) * 4) + RawRead(msgPath, textSpan); }),
      2);
  std::filesystem::remove_all(root);
  return sink == 0 ? 1 : 0;
}
