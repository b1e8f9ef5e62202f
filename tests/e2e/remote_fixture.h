// remote_fixture.h - RemoteSessionTest: the real quilon with a remote caller
// on COM1 (a pseudo-terminal driven by remote_session.py and rendered by
// pyte), on a BBS tree built by the generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/gen/gen.h"

namespace qln::test {

struct RemoteRun {
  int status = -1;   // the script's
  std::string out;   // the caller's final screen and the door's status
};

// A word for a command line run by popen.
inline std::string ShellQuote(const std::string& s) {
  std::string q(1, '\'');
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// Runs a caller script of tests/e2e (python3 with pyte) against the real
// quilon on a generated tree: script QUILON HOMEDIR DRIVES STEPS...
inline RemoteRun RunScript(const std::string& script, const GenResult& gen, const std::vector<std::string>& steps) {
  std::string cmd = "/usr/bin/python3";
  std::vector<std::string> words = {std::string(QLN_SOURCE_DIR) + "/tests/e2e/" + script,
                                    std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives};
  words.insert(words.end(), steps.begin(), steps.end());
  for (const std::string& word : words) {
    cmd += ' ';
    cmd += ShellQuote(word);
  }
  RemoteRun r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct RemoteSessionTest : ::testing::Test {
  std::string root;
  GenResult gen;

  // Builds the tree; options.dir is set here.
  void Generate(GenOptions o) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qln-remote-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    o.dir = root;
    o.remoteCaller = true;
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    ASSERT_TRUE(gen.ok) << gen.error;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }

  // One call: the steps of remote_session.py (KEYS=TEXT).
  RemoteRun Run(const std::vector<std::string>& steps) {
    return RunScript("remote_session.py", gen, steps);
  }

  // The host path of a DOS name on drive C:, spelt as the generator wrote it.
  std::string HostOf(const std::string& dosName) const {
    std::string rel = dosName.substr(3);
    for (char& c : rel)
      if (c == '\\') c = '/';
    return gen.cHost + "/" + rel;
  }
  std::string File(const std::string& dosName) const {
    std::ifstream in(HostOf(dosName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void PutFile(const std::string& dosName, const std::string& bytes) const {
    std::ofstream(HostOf(dosName), std::ios::binary) << bytes;
  }
};

}  // namespace qln::test
