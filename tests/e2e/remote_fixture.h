// remote_fixture.h - RemoteSessionTest: the real quilon with a remote caller
// on COM1 (a pseudo-terminal driven by remote_session.py on qlnterm), on a
// BBS tree built by the generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln::test {

using RemoteRun = RunResult;

// Runs a caller script of tests/e2e against the real quilon on a generated
// tree: script QUILON HOMEDIR DRIVES STEPS...
inline RemoteRun RunScript(const std::string& script, const GenResult& gen, const std::vector<std::string>& steps) {
  std::vector<std::string> args = {std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives};
  args.insert(args.end(), steps.begin(), steps.end());
  return RunPython("e2e/" + script, args);
}

struct RemoteSessionTest : ::testing::Test {
  std::string root;
  GenResult gen;

  // Skips when the terminal scripts cannot run; a subclass calls it first.
  void SetUp() override {
    if (std::string m = MissingPrograms({}); !m.empty()) GTEST_SKIP() << m;
  }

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
  RemoteRun Run(const std::vector<std::string>& steps) { return RunScript("remote_session.py", gen, steps); }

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
