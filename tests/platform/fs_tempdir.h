// fs_tempdir.h - a scratch directory for file-system tests, removed afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qln::test {

struct FsTempDir {
  std::string path;
  FsTempDir() {
    char tmpl[] = "/tmp/qln-fs-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~FsTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // Creates a file (and its directories) below the scratch directory.
  std::string Put(const std::string& rel, const std::string& bytes) const {
    std::string full = path + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  std::string Dir(const std::string& rel) const {
    std::string full = path + "/" + rel;
    std::filesystem::create_directories(full);
    return full;
  }
  // The bytes of a file below the scratch directory; empty when missing.
  std::string Get(const std::string& rel) const {
    std::ifstream in(path + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Has(const std::string& rel) const { return std::filesystem::exists(path + "/" + rel); }
};

}  // namespace qln::test
