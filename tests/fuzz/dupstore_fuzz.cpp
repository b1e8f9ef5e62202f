// dupstore_fuzz.cpp - a damaged duplicate store QlnCrc.DAT under the
// import's lookups and appends.
//
// Input: three parts: the file as found (any length: a torn last record
// from a stopped writer), the values looked up (4 bytes each), and what the
// file is rewritten with in place before a second round of lookups.
// Properties: a lookup finds a value exactly when a whole record of the file
// as it stands holds it; an added value lands after the last whole record
// (the torn one written over) and is found at once; the file then holds
// whole records only.
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>

#include "common/text.h"
#include "door/upload/dupstore.h"
#include "fuzz/fuzz_support.h"
#include "platform/fs_tempdir.h"

namespace {

constexpr const char* kTarget = "dupstore";

// The whole records of a file's bytes.
std::set<uint32_t> Records(const std::string& bytes) {
  std::set<uint32_t> values;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) values.insert(qln::GetU32(bytes.data() + at));
  return values;
}

// Every asked value looked up: each must be found exactly when the file holds it.
void LookUpAll(qln::DupStore& st, const std::string& path, const std::vector<uint32_t>& asked,
               const std::string& bytes) {
  const std::set<uint32_t> held = Records(bytes);
  for (uint32_t v : asked) {
    bool found = false;
    QLN_FUZZ_CHECK(kTarget, qln::DupStoreContains(st, path, v, &found), "a readable store could not be read");
    QLN_FUZZ_CHECK(kTarget, found == (held.count(v) > 0),
                   "value " + std::to_string(v) + (found ? " found, not in the file" : " in the file, not found"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  const std::vector<std::string> parts = fuzz::Parts(fuzz::Bytes(data, size), 3);
  // Up to 8 KB a file is covered by the store's copies of its first and last
  // 4 KB, by which it notices a rewrite in place; beyond, a change in the
  // middle goes unseen by design.
  if (parts[0].size() > 8192 || parts[1].size() > 4096 || parts[2].size() > 8192) return 0;
  std::vector<uint32_t> asked;
  for (size_t at = 0; at + 4 <= parts[1].size(); at += 4) asked.push_back(GetU32(parts[1].data() + at));
  test::FsTempDir dir;
  const std::string path = dir.Put("QlnCrc.DAT", parts[0]);

  DupStore st;
  DupStorePrepare(st, asked);
  LookUpAll(st, path, asked, parts[0]);

  // Rewritten in place (the same inode), as a careless tool would.
  dir.Put("QlnCrc.DAT", parts[2]);
  LookUpAll(st, path, asked, parts[2]);

  const uint32_t added = asked.empty() ? 0x12345678u : asked.back() ^ 0x5A5A5A5Au;
  QLN_FUZZ_CHECK(kTarget, DupStoreLock(st, path, 1000), "the store could not be locked");
  QLN_FUZZ_CHECK(kTarget, DupStoreAdd(st, path, added), "a value could not be added");
  DupStoreUnlock(st);
  const std::string after = dir.Get("QlnCrc.DAT");
  const size_t whole = parts[2].size() / 4 * 4;
  QLN_FUZZ_CHECK(kTarget, after.size() == whole + 4 && after.compare(0, whole, parts[2], 0, whole) == 0,
                 "the added record is not right after the last whole one");
  QLN_FUZZ_CHECK(kTarget, GetU32(after.data() + whole) == added, "the added record holds another value");
  bool found = false;
  QLN_FUZZ_CHECK(kTarget, DupStoreContains(st, path, added, &found) && found, "the added value is not found");
  DupStoreClose(st);
  return 0;
}
