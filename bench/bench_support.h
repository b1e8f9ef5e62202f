// bench_support.h - the benchmarks' shared harness: sides repeated until they
// are long enough to time, interleaved rounds, best and median, one line per
// target.
//
// A comparison has two sides, the system's work and the baseline it is held
// against. Each side runs once untimed (warm caches), then in every round each
// side is repeated until its timed runs add up to at least the minimum time
// (so a 1 ms side is timed over hundreds of runs, not once); the per-run time
// of the round is their mean. The two sides take turns in alternating order,
// so neither always runs on a warmer or quieter machine. The best round of
// each side is compared (other load only ever slows a run down), the medians
// are shown beside. QLN_BENCH_ROUNDS and QLN_BENCH_MIN_MS change the rounds
// (7) and the minimum (300 ms); when QLN_BENCH_SUMMARY names a file, every
// target line is appended to it as well (bench/run prints them at the end).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qln::bench {

// Throws away what the far end of a caller's pty has waiting.
inline void DrainPty(int master) {
  char buf[4096];
  for (struct pollfd p = {master, POLLIN, 0}; poll(&p, 1, 0) > 0;)
    if (read(master, buf, sizeof buf) <= 0) break;
}

// Milliseconds from the key c written at the caller's end of a pty to its
// echo (the wait ends after a second without output); -1 when it cannot be written.
inline double EchoMs(int master, char c) {
  const auto t0 = std::chrono::steady_clock::now();
  if (write(master, &c, 1) != 1) return -1;
  char buf[4096];
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0 && std::find(buf, buf + n, c) != buf + n) break;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

using Clock = std::chrono::steady_clock;

// Seconds since t0.
inline double BenchSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The absolute path of a program of the build tree the running benchmark
// belongs to ("door/quilon"), found from the benchmark's own executable so
// that any working directory will do.
inline std::string BenchProgram(const std::string& relative) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / relative).string();
}

// One side of a comparison: measure() runs the work once (or `runs` times,
// as when one set-up serves several runs) and returns the seconds it took;
// set-up it does before its clock starts is not counted.
struct BenchSide {
  std::string label;
  std::function<double()> measure;
  int runs = 1;
};

// A side the harness times itself: prepare (untimed, may be empty), then run.
inline BenchSide BenchTimed(std::string label, std::function<void()> run, std::function<void()> prepare = {}) {
  return {std::move(label), [run = std::move(run), prepare = std::move(prepare)] {
            if (prepare) prepare();
            const auto t0 = Clock::now();
            run();
            return BenchSince(t0);
          }};
}

// Per-run seconds of one side over the rounds.
struct BenchTimes {
  std::vector<double> rounds;
  int runs = 0;  // timed runs in all
  double Best() const { return rounds.empty() ? 0 : *std::min_element(rounds.begin(), rounds.end()); }
  double Median() const {
    if (rounds.empty()) return 0;
    std::vector<double> v = rounds;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

// An integer from the environment, or fallback.
inline int BenchEnv(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

// Rounds of the comparisons (QLN_BENCH_ROUNDS, default 7).
inline int BenchRounds() { return BenchEnv("QLN_BENCH_ROUNDS", 7); }

// Seconds a side must run in each round (QLN_BENCH_MIN_MS, default 300 ms).
inline double BenchMinSeconds() { return BenchEnv("QLN_BENCH_MIN_MS", 300) / 1000.0; }

// A time for people: "412 us", "12.3 ms", "1.35 s".
inline std::string BenchTime(double s) {
  char buf[32];
  if (s < 1e-3)
    std::snprintf(buf, sizeof buf, "%.0f us", s * 1e6);
  else if (s < 1)
    std::snprintf(buf, sizeof buf, "%.*f ms", s < 0.01 ? 2 : s < 0.1 ? 1 : 0, s * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

// Prints one target line, and appends it to the summary file when one is named.
inline void BenchLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (const char* path = std::getenv("QLN_BENCH_SUMMARY"); path && *path) {
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

// Runs one side for a round: repeated until it has run for min seconds, or
// for ten times that on the clock (a side whose time leaves out a wait or its
// set-up would otherwise repeat for long).
inline double BenchRound(const BenchSide& side, BenchTimes* t, double min = BenchMinSeconds()) {
  const auto t0 = Clock::now();
  double sum = 0;
  int n = 0;
  do {
    sum += side.measure();
    ++n;
  } while (sum < min && BenchSince(t0) < 10 * min);
  const int runs = n * std::max(1, side.runs);
  t->runs += runs;
  t->rounds.push_back(sum / runs);
  return sum / runs;
}

// The outcome of a comparison.
struct BenchResult {
  BenchTimes work, base;
  double ratio = 0, medianRatio = 0;
  bool met = false;
};

// Times work against base in interleaved rounds and prints the target line:
// the name, both sides' best and median per-run times, the ratio of the bests
// (and of the medians), the target ratio and whether the best ratio meets it.
// minSeconds 0 runs each side once a round.
inline BenchResult BenchCompare(const std::string& name, const BenchSide& work, const BenchSide& base,
                                double targetRatio, int rounds = BenchRounds(), double minSeconds = BenchMinSeconds()) {
  BenchResult r;
  work.measure();  // warm-up, untimed
  base.measure();
  for (int i = 0; i < rounds; ++i) {
    if (i % 2) {
      BenchRound(base, &r.base, minSeconds);
      BenchRound(work, &r.work, minSeconds);
    } else {
      BenchRound(work, &r.work, minSeconds);
      BenchRound(base, &r.base, minSeconds);
    }
  }
  r.ratio = r.base.Best() > 0 ? r.work.Best() / r.base.Best() : 0;
  r.medianRatio = r.base.Median() > 0 ? r.work.Median() / r.base.Median() : 0;
  r.met = r.ratio > 0 && r.ratio <= targetRatio;
  char line[512];
  std::snprintf(line, sizeof line,
                "%-38s %s %s (median %s) | %s %s (median %s) | ratio %.2f (median %.2f) | target <= %.2f | %s",
                name.c_str(), work.label.c_str(), BenchTime(r.work.Best()).c_str(), BenchTime(r.work.Median()).c_str(),
                base.label.c_str(), BenchTime(r.base.Best()).c_str(), BenchTime(r.base.Median()).c_str(), r.ratio,
                r.medianRatio, targetRatio, r.met ? "met" : "missed");
  BenchLine(line);
  return r;
}

// Prints the target line of a single figure held to a limit (value <= limit).
inline bool BenchValue(const std::string& name, double value, double limit, const char* unit, bool valid = true) {
  const bool met = valid && value <= limit;
  char line[512];
  if (valid)
    std::snprintf(line, sizeof line, "%-38s %.3f %s | target <= %g %s | %s", name.c_str(), value, unit, limit, unit,
                  met ? "met" : "missed");
  else
    std::snprintf(line, sizeof line, "%-38s not measured | target <= %g %s | missed", name.c_str(), limit, unit);
  BenchLine(line);
  return met;
}

// Prints the target line of a check that must hold.
inline bool BenchCheck(const std::string& name, bool holds, const std::string& what) {
  BenchLine(std::string(name) + std::string(name.size() < 38 ? 38 - name.size() : 0, ' ') + " " + what + " | " +
            (holds ? "met" : "missed"));
  return holds;
}

}  // namespace qln::bench
