// bbs_fixture.h - BbsTestDir: a scratch drive C: and a Door wired to it for the BBS data tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "door/door.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln::test {

// A fresh host directory mapped as drive C:, removed at the end of the test.
struct BbsTestDir {
  std::string root;
  std::unique_ptr<DosFs> fs;
  FakeClock clock{DateTime{2026, 12, 22, 12, 0, 0}};

  BbsTestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qlnbbs-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    std::string err;
    fs = std::make_unique<DosFs>(DriveMap::Parse(("C=" + root).c_str(), root, &err), root);
  }
  ~BbsTestDir() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string Host(const std::string& rel) const { return root + "/" + rel; }
  // Writes a host file under the root (directories made as needed).
  void Put(const std::string& rel, std::string_view bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A Door whose platform is this directory and the fake clock.
  std::unique_ptr<Door> MakeDoor() {
    auto d = std::make_unique<Door>();
    d->pf.fs = fs.get();
    d->pf.clock = &clock;
    d->cfg.NodeDir = "C:\\NODE";
    d->cfg.BbsDir = "C:\\BBS";
    d->s.HomeDir = "C:\\HOME";
    return d;
  }
};

}  // namespace qln::test
