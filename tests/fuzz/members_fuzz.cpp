// members_fuzz.cpp - the names a caller's reply archive unpacks to in the
// work directory, through the sweep after the archiver and the door's
// lookup of the packet's message file.
//
// Input: one entry a line, as the archiver would leave it: a kind byte
// ('f' file, 'd' directory, 'l' symbolic link, 'h' hard link, 'p' FIFO),
// then the member's name (any bytes; '/' makes directories on the way), and
// for a link a TAB and its target. Properties: after the sweep the work
// directory holds plain files only (the sysop's own directory kept), nothing
// outside it changed, and the message file is found exactly when a plain
// file of the top level is called DEMO.MSG in any case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dosfs.h"
#include "platform/fs_tempdir.h"
#include "platform/workdir.h"

namespace {

constexpr const char* kTarget = "members";

// Every entry below dir: files by their bytes, links by their target, else the kind.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), dir, ec).string();
    if (it->is_symlink(ec))
      out[rel] = "-> " + std::filesystem::read_symlink(it->path(), ec).string();
    else if (it->is_regular_file(ec))
      out[rel] = std::to_string(std::filesystem::file_size(it->path(), ec));
    else
      out[rel] = it->is_directory(ec) ? "dir" : "other";
  }
  return out;
}

// True for a name the archiver could make inside the work directory.
bool Inside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos || name.size() > 200) return false;
  size_t at = 0;
  while (at <= name.size()) {
    const size_t end = std::min(name.find('/', at), name.size());
    const std::string part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// Makes the directories on the way to name below work.
void Parents(const std::string& work, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(work + "/" + name).parent_path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  if (size > 8192) return 0;
  test::FsTempDir t;
  t.Put("bbs/users", "the users file");
  t.Put("outside/secret", "the sysop's");
  const std::string work = t.Dir("bbs/work");
  t.Put("bbs/work/KEEP/notes", "the sysop's own");
  const std::map<std::string, std::string> outside = Tree(t.path + "/outside"), bbsBefore = Tree(t.path + "/bbs");
  const std::vector<WorkEntry> before = WorkSnapshot(work);

  const std::string_view in = fuzz::Bytes(data, size);
  bool messageFile = false;
  int entries = 0;
  for (size_t at = 0; at < in.size() && entries < 64; ++entries) {
    const size_t end = std::min(in.find('\n', at), in.size());
    const std::string line(in.substr(at, end - at));
    at = end + 1;
    if (line.size() < 2) continue;
    const char kind = line[0];
    const size_t tab = line.find('\t');
    const std::string name = line.substr(1, tab == std::string::npos ? std::string::npos : tab - 1);
    const std::string target = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    if (!Inside(name) || name.rfind("KEEP", 0) == 0) continue;
    Parents(work, name);
    const std::string path = work + "/" + name;
    if (kind == 'f') {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        (void)!write(fd, target.data(), target.size());
        close(fd);
      }
    } else if (kind == 'd') {
      mkdir(path.c_str(), 0755);
    } else if (kind == 'l' && target.find('\0') == std::string::npos) {
      (void)!symlink(target.c_str(), path.c_str());
    } else if (kind == 'h' && Inside(target)) {
      (void)!link((work + "/" + target).c_str(), path.c_str());
    } else if (kind == 'p') {
      mkfifo(path.c_str(), 0600);
    }
  }
  WorkSweep(work, before);

  for (const WorkEntry& e : WorkSnapshot(work)) {
    if (e.name == "KEEP") continue;
    QLN_FUZZ_CHECK(kTarget, WorkIsPlainFile(e), "the sweep left " + e.name);
    if (DosWildcardMatch("DEMO.MSG", e.name) && e.name.size() == 8) messageFile = true;
  }
  QLN_FUZZ_CHECK(kTarget, Tree(t.path + "/outside") == outside, "something outside the work directory changed");
  std::map<std::string, std::string> bbsAfter = Tree(t.path + "/bbs");
  for (auto it = bbsAfter.begin(); it != bbsAfter.end();)
    it = it->first.rfind("work/", 0) == 0 && it->first.rfind("work/KEEP", 0) != 0 ? bbsAfter.erase(it) : ++it;
  std::map<std::string, std::string> bbsWas = bbsBefore;
  QLN_FUZZ_CHECK(kTarget, bbsAfter == bbsWas, "the BBS's files or the sysop's directory changed");

  std::string error;
  DosFs fs(DriveMap::Parse(("C=" + t.path + "/bbs").c_str(), t.path + "/bbs", &error), t.path + "/bbs");
  const bool found = !fs.Find("C:\\WORK\\DEMO.MSG").empty();
  QLN_FUZZ_CHECK(kTarget, found == messageFile,
                 found ? "a message file is found that is not there" : "the message file is not found");
  return 0;
}
