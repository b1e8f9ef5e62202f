// session_fuzz.cpp - a remote caller's own bytes through a whole session of
// the door on a generated BBS: the greeting, menu keys, line input, the
// prompts, the settings screens, the chat, the transfers' questions.
//
// Input: the caller's bytes, cut at each separator into the chunks that
// arrive one per wait (a burst, typed ahead or pasted); when they run out the
// caller says nothing more and the idle time-out ends the call. Properties:
// the session ends; no file outside the work directory changes but those the
// door keeps (the caller's own users record among them, every other record
// byte for byte); the programs started are the configured ones and get no
// argument the caller typed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "door/bbsdata/userrec.h"
#include "door/door.h"
#include "door/session/startup.h"
#include "door/support/harness.h"
#include "fuzz/fuzz_support.h"
#include "support/doorsown.h"
#include "tools/gen/gen.h"

namespace {

constexpr const char* kTarget = "session";

// Every regular file below dir but the work directory's, by its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (!e.is_regular_file() || rel.rfind("c/QUILON/WORK/", 0) == 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  if (size > 16384) return 0;
  test::DoorHarness h(true, "c");
  GenOptions o;
  o.dir = h.dir.path;
  o.conferences = 3;
  o.messages = 5;
  o.now = h.clock.Now();
  o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
  const GenResult gen = GenerateBbs(o);
  QLN_FUZZ_CHECK(kTarget, gen.ok, "the generator failed: " + gen.error);
  std::string info = h.Get(gen.nodeDir + "\\PCBOARD.SYS");
  info[125] = '0';  // no port: the harness's line is the caller's
  h.Put(gen.nodeDir + "\\PCBOARD.SYS", info);
  h.fs->ChangeDir(gen.homeDos);
  const std::map<std::string, std::string> before = Files(h.dir.path);

  std::string_view in = fuzz::Bytes(data, size);
  for (int chunks = 0; !in.empty() && chunks < 64; ++chunks) {
    const size_t at = in.find(fuzz::kFuzzSeparator);
    h.lineScript.emplace_back(in.substr(0, at));
    in.remove_prefix(at == std::string_view::npos ? in.size() : at + fuzz::kFuzzSeparator.size());
  }
  h.Run([&] { RunDoor(h.d, "QUILON.CFG"); });

  const std::map<std::string, std::string> after = Files(h.dir.path);
  for (const auto& [name, bytes] : after) {
    if (qln::test::DoorsOwnFiles().count(name)) continue;
    QLN_FUZZ_CHECK(kTarget, before.count(name), name + " is new");
    QLN_FUZZ_CHECK(kTarget, before.at(name) == bytes, name + " changed");
  }
  for (const auto& [name, bytes] : before) QLN_FUZZ_CHECK(kTarget, after.count(name), name + " is gone");
  const std::string& users = before.at("c/PCB/users");
  const std::string& now = after.at("c/PCB/users");
  QLN_FUZZ_CHECK(kTarget, now.size() == users.size(), "the users file changed its size");
  const size_t own = size_t(gen.callerRecord - 1) * kUserRecordLength;
  QLN_FUZZ_CHECK(kTarget,
                 now.compare(0, own, users, 0, own) == 0 &&
                     now.compare(own + kUserRecordLength, std::string::npos, users, own + kUserRecordLength) == 0,
                 "another user's record changed");
  for (const ProcessSpec& run : h.runner.runs) {
    for (const std::string& arg : run.args)
      QLN_FUZZ_CHECK(kTarget, arg.size() < 3 || std::string(fuzz::Bytes(data, size)).find(arg) == std::string::npos,
                     "the program " + run.program + " got the caller's " + arg);
  }
  return 0;
}
