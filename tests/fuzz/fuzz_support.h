// fuzz_support.h - what the fuzz targets share: splitting one input into
// several files, and the failure report of a property that did not hold.
//
// A target that needs more than one file takes them from one input joined by
// kFuzzSeparator (the seed writer joins its files the same way, and the
// dictionary holds the separator, so the fuzzer keeps the shape).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qln::fuzz {

inline constexpr std::string_view kFuzzSeparator = "\n==QLN==\n";

// The input as text.
inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at each separator into exactly n parts (missing ones empty,
// the last one holding the rest).
inline std::vector<std::string> Parts(std::string_view input, size_t n) {
  std::vector<std::string> out;
  while (out.size() + 1 < n) {
    size_t at = input.find(kFuzzSeparator);
    if (at == std::string_view::npos) break;
    out.emplace_back(input.substr(0, at));
    input.remove_prefix(at + kFuzzSeparator.size());
  }
  out.emplace_back(input);
  out.resize(n);
  return out;
}

// Files joined as Parts reads them back.
inline std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += kFuzzSeparator;
    out += parts[i];
  }
  return out;
}

// Stops the run at a property that does not hold: the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: property failed: %s\n", target, what.c_str());
  std::abort();
}

}  // namespace qln::fuzz

#define QLN_FUZZ_CHECK(target, cond, what)        \
  do {                                            \
    if (!(cond)) ::qln::fuzz::Fail(target, what); \
  } while (0)
