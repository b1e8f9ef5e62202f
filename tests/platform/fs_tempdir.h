// fs_tempdir.h - a scratch directory for file-system tests, removed afterwards.
#pragma once

#include <pwd.h>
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

// lstat of a path; zeros when it fails.
inline struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// User nobody, who stands for the door's user (or the owner of a BBS tree)
// in tests run as root.
struct Nobody {
  uid_t uid = 65534;
  gid_t gid = 65534;
  Nobody() {
    if (const passwd* p = getpwnam("nobody")) {
      uid = p->pw_uid;
      gid = p->pw_gid;
    }
  }
};

}  // namespace qln::test
