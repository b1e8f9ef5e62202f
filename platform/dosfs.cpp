// dosfs.cpp - DOS file names on the host file system: the drive map, name
// resolution with case-insensitive lookup, current directories, find and delete.
#include "platform/dosfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/cp437.h"
#include "platform/fstype.h"
#include "platform/owner.h"

namespace qln {

namespace {

// Upper case of an ASCII letter; every other byte stays.
char FsUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// True when a and b differ only in the case of ASCII letters.
bool FsEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FsUpper(a[i]) != FsUpper(b[i])) return false;
  return true;
}

bool FsIsSep(char c) { return c == '\\' || c == '/'; }

// Splits at backslashes and slashes, dropping empty parts.
void FsSplitInto(std::string_view path, std::vector<std::string>* out) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && FsIsSep(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !FsIsSep(path[j])) ++j;
    if (j > i) out->emplace_back(path.substr(i, j - i));
    i = j;
  }
}

// Takes "." and ".." out of a component list; ".." stops at the base.
std::vector<std::string> FsNormalise(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& c : in) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Joins a base host directory and components with slashes.
std::string FsJoin(const std::string& base, const std::vector<std::string>& comps) {
  std::string p = base;
  for (const auto& c : comps) {
    if (p.empty() || p.back() != '/') p += '/';
    p += c;
  }
  return p.empty() ? "/" : p;
}

// A host directory in its lexical normal form: absolute, no "." or "..", no trailing slash.
std::string FsNormalHost(const std::string& path, const std::string& relativeTo) {
  std::vector<std::string> comps;
  if (path.empty() || path[0] != '/') FsSplitInto(relativeTo, &comps);
  FsSplitInto(path, &comps);
  return FsJoin("/", FsNormalise(comps));
}

DirListing g_dirListing = nullptr;  // a test's listing, else readdir

// The entry of dir that matches name without regard to case: the exact
// spelling when it exists, else the first in byte order (whatever order the
// directory lists its names in); empty when none.
// A name with CP437 bytes above 127 is looked for in both spellings, its UTF-8
// host spelling first and then the bytes as they are. *st gets the entry's
// lstat when it is found.
std::string FsLookup(const std::string& dir, const std::string& name, struct stat* st) {
  const std::string host = Cp437HostName(name);
  const bool two = host != name;
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  for (const std::string* s : {&host, &name}) {
    if (s == &name && !two) break;
    if (lstat((prefix + *s).c_str(), st) == 0) return *s;
  }
  std::string best;
  const auto consider = [&](std::string_view n) {
    if (n == "." || n == "..") return;
    if ((FsEqualFold(n, host) || (two && FsEqualFold(n, name))) && (best.empty() || n < best)) best = n;
  };
  if (g_dirListing) {
    for (const std::string& n : g_dirListing(dir)) consider(n);
  } else {
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    while (dirent* e = readdir(d)) consider(e->d_name);
    closedir(d);
  }
  if (!best.empty() && lstat((prefix + best).c_str(), st) != 0) return {};  // gone since the listing
  return best;
}

// The DOS form of a directory below a drive root: "\A\B" from host components,
// in CP437 where they have a CP437 spelling; "\" for the root.
std::string FsDosDir(const std::vector<std::string>& comps) {
  std::string dir;
  for (const auto& c : comps) dir += "\\" + Cp437DosName(c);
  return dir.empty() ? "\\" : dir;
}

// "*"/"?" match of one name part; "?" also matches nothing at the end of the part.
bool FsMatchPart(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && FsUpper(p[pi]) == FsUpper(n[ni])))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && (p[pi] == '*' || p[pi] == '?')) ++pi;
  return pi == p.size();
}

bool FsIsDir(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DriveMap DriveMap::Parse(const char* text, const std::string& startDir, std::string* error) {
  DriveMap map;
  std::string start = FsNormalHost(startDir, "/");
  std::string_view t = text ? text : "";
  if (t.find_first_not_of(" \t") == std::string_view::npos) {
    map.roots['C' - 'A'] = start;
    return map;
  }
  std::string errors;
  size_t i = 0;
  while (i <= t.size()) {
    size_t j = t.find(';', i);
    if (j == std::string_view::npos) j = t.size();
    std::string_view entry = t.substr(i, j - i);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) {
      char letter = FsUpper(entry[0]);
      size_t eq = entry.find('=');
      std::string_view path = eq == std::string_view::npos ? "" : entry.substr(eq + 1);
      std::string_view head = entry.substr(0, eq == std::string_view::npos ? entry.size() : eq);
      // "C" or "C:" before the equals sign.
      bool headOk = (head.size() == 1 || (head.size() == 2 && head[1] == ':')) && letter >= 'A' && letter <= 'Z';
      if (!headOk || path.empty()) {
        if (!errors.empty()) errors += "; ";
        errors += "QUILON_DRIVES: malformed entry \"" + std::string(entry) + "\" (expected X=/host/dir), skipped";
      } else {
        map.roots[letter - 'A'] = FsNormalHost(std::string(path), start);
      }
    }
    i = j + 1;
  }
  if (error) *error = errors;
  return map;
}

DriveMap DriveMap::FromEnvironment(const std::string& startDir, std::string* error) {
  return Parse(std::getenv("QUILON_DRIVES"), startDir, error);
}

// Where a name leads: the drive (0 for a host path), the host base it is
// relative to, and the components below it as found on disk.
struct DosFs::Located {
  char drive = 0;
  std::string base;
  std::vector<std::string> comps;
  std::string hostPath;
};

// A resolved name and the directory whose contents decided it, as it stood.
struct DosFs::ResolveCache {
  struct Entry {
    std::vector<std::string> comps;
    std::string hostPath;
    std::string dir;     // the deepest directory a component was looked up in
    bool found = false;  // the last component existed
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
  };
  std::mutex lock;
  std::unordered_map<std::string, Entry> entries;
  bool Get(const std::string& key, Entry* out);
  void Keep(const std::string& key, Entry e, const std::string& dir, const struct stat& st);
  std::unordered_map<dev_t, bool> sharedDevices;  // whether a device's file system is shared with other hosts
};

namespace {

constexpr size_t kResolveCacheMax = 4096;
// A directory changed this recently may change again within its time stamp's
// resolution unseen: its names are not kept.
constexpr int64_t kResolveRacyNs = 100 * 1000 * 1000;
// Time stamps in whole seconds (FAT keeps two) may not move for that long.
constexpr int64_t kResolveRacyCoarseNs = int64_t(2100) * 1000 * 1000;

// How long ago a time stamp was, in nanoseconds.
int64_t FsAgeNs(const timespec& now, const timespec& t) {
  return (int64_t(now.tv_sec) - t.tv_sec) * 1000000000 + (now.tv_nsec - t.tv_nsec);
}

bool FsSameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The cache key of an absolute name: its base and normalised components.
std::string FsCacheKey(const std::string& base, const std::vector<std::string>& comps) {
  std::string key = base;
  for (const auto& c : comps) {
    key += '\0';
    key += c;
  }
  return key;
}

}  // namespace

DosFs::DosFs(DriveMap map, std::string startHostDir) : map_(std::move(map)), cache_(std::make_shared<ResolveCache>()) {
  currentDirs_.fill(std::string(1, '\\'));
  hostCwd_ = FsNormalHost(startHostDir, "/");
  char drive = 0;
  std::vector<std::string> comps;
  if (MatchDrive(hostCwd_, &drive, &comps)) {
    currentDrive_ = drive;
    currentDirs_[drive - 'A'] = FsDosDir(comps);
  } else {
    currentDrive_ = 0;
  }
}

// Finds the mapped root a host path lies under (the longest; compared both as
// written and with symbolic links resolved); comps receives the rest.
bool DosFs::MatchDrive(const std::string& hostPath, char* drive, std::vector<std::string>* comps) const {
  std::string forms[2] = {FsNormalHost(hostPath, "/"), {}};
  char buf[PATH_MAX];
  if (realpath(hostPath.c_str(), buf)) forms[1] = buf;
  size_t bestLen = 0;
  bool found = false;
  for (const auto& form : forms) {
    if (form.empty()) continue;
    for (int d = 0; d < 26; ++d) {
      const std::string& root = map_.roots[d];
      if (root.empty()) continue;
      std::string roots[2] = {root, {}};
      if (realpath(root.c_str(), buf)) roots[1] = buf;
      for (const auto& r : roots) {
        if (r.empty()) continue;
        bool under = form == r || (form.size() > r.size() && form.compare(0, r.size(), r) == 0 &&
                                   (r == "/" || form[r.size()] == '/'));
        if (!under || (found && r.size() <= bestLen)) continue;
        found = true;
        bestLen = r.size();
        *drive = char('A' + d);
        comps->clear();
        FsSplitInto(std::string_view(form).substr(r.size()), comps);
      }
    }
    if (found) return true;
  }
  return false;
}

void DosFs::SetPrivateDir(const std::string& hostDir) {
  privateDir_ = hostDir;
  char real[PATH_MAX];
  privateReal_ = !hostDir.empty() && realpath(hostDir.c_str(), real) ? real : hostDir;
}

// 0600 for a file directly in the private directory (either spelling of it).
unsigned DosFs::CreateModeFor(const std::string& hostPath) const {
  if (privateDir_.empty()) return 0666;
  const size_t slash = hostPath.rfind('/');
  const std::string dir = slash == std::string::npos ? hostCwd_ : hostPath.substr(0, slash == 0 ? 1 : slash);
  if (dir == privateDir_ || dir == privateReal_) return 0600;
  char real[PATH_MAX];
  return realpath(dir.c_str(), real) && privateReal_ == real ? 0600 : 0666;
}

bool DosFs::IsDosName(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' && FsUpper(name[0]) >= 'A' && FsUpper(name[0]) <= 'Z';
}

bool DosFs::Place(std::string_view name, Located* out, std::vector<std::string>* compsOut) const {
  *out = Located{};
  if (name.empty()) {
    lastError_ = "Empty file name";
    return false;
  }
  // A NUL byte would cut the host name short and name another file.
  if (name.find('\0') != std::string_view::npos) {
    lastError_ = "Invalid file name (NUL byte)";
    return false;
  }
  std::vector<std::string> comps;
  if (IsDosName(name)) {
    char drive = FsUpper(name[0]);
    if (map_.roots[drive - 'A'].empty()) {
      lastError_ = std::string("Drive ") + drive + ": is not mapped (set QUILON_DRIVES, e.g. " + drive + "=/srv/bbs/" +
                   char(drive - 'A' + 'a') + ")";
      return false;
    }
    out->drive = drive;
    out->base = map_.roots[drive - 'A'];
    std::string_view rest = name.substr(2);
    if (rest.empty() || !FsIsSep(rest[0])) FsSplitInto(currentDirs_[drive - 'A'], &comps);
    FsSplitInto(rest, &comps);
  } else if (name[0] == '/' || (name[0] == '\\' && currentDrive_ == 0)) {
    out->base = "/";
    FsSplitInto(name, &comps);
  } else if (currentDrive_ != 0) {
    out->drive = currentDrive_;
    out->base = map_.roots[currentDrive_ - 'A'];
    if (name[0] != '\\') FsSplitInto(currentDirs_[currentDrive_ - 'A'], &comps);
    FsSplitInto(name, &comps);
  } else {
    out->base = "/";
    FsSplitInto(hostCwd_, &comps);
    FsSplitInto(name, &comps);
  }
  *compsOut = FsNormalise(comps);
  return true;
}

// The entry kept for key while the directory it was decided in is unchanged
// (one stat of that directory); one that is out of date is dropped.
bool DosFs::ResolveCache::Get(const std::string& key, Entry* out) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = entries.find(key);
  if (it == entries.end()) return false;
  const ResolveCache::Entry& e = it->second;
  struct stat st;
  if (stat(e.dir.c_str(), &st) == 0 && st.st_dev == e.dev && st.st_ino == e.ino && FsSameTime(st.st_mtim, e.mtime) &&
      FsSameTime(st.st_ctim, e.ctime)) {
    *out = e;
    return true;
  }
  entries.erase(it);
  return false;
}

// Keeps what a lookup in dir decided, unless dir (its stat st, taken before
// the lookup) changed too recently for a change to show in its time stamps.
void DosFs::ResolveCache::Keep(const std::string& key, Entry e, const std::string& dir, const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (dir.empty() || FsAgeNs(now, st.st_mtim) <= (st.st_mtim.tv_nsec == 0 ? kResolveRacyCoarseNs : kResolveRacyNs) ||
      FsAgeNs(now, st.st_ctim) <= (st.st_ctim.tv_nsec == 0 ? kResolveRacyCoarseNs : kResolveRacyNs))
    return;
  // Another host's node changes a shared directory without this host's stat
  // of it showing so at once: names found there are not kept. One statfs per
  // device tells.
  bool shared = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = sharedDevices.find(st.st_dev);
    if (it != sharedDevices.end())
      shared = it->second;
    else
      shared = sharedDevices[st.st_dev] = FsKindOfPath(dir).shared;
  }
  if (shared) return;
  e.dir = dir;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  e.mtime = st.st_mtim;
  e.ctime = st.st_ctim;
  std::lock_guard<std::mutex> hold(lock);
  if (entries.size() >= kResolveCacheMax) entries.clear();
  entries[key] = std::move(e);
}

bool DosFs::Locate(std::string_view name, Located* out, bool* fromCache, bool* knownMissing, bool* unlooked) const {
  std::vector<std::string> comps;
  if (!Place(name, out, &comps)) return false;
  const std::string key = FsCacheKey(out->base, comps);
  ResolveCache::Entry e;
  if (cache_->Get(key, &e)) {
    out->comps = std::move(e.comps);
    out->hostPath = std::move(e.hostPath);
    if (fromCache) *fromCache = e.found;
    if (knownMissing) *knownMissing = !e.found;
    return true;
  }
  // The directory of the last component, when a walk resolved it before:
  // the walk goes on from there, not from the drive root. A name to be
  // opened as written takes its last component unlooked-up there.
  std::string path = out->base;
  size_t start = 0;
  std::vector<std::string> written;  // the names as written, for the keys of a walk's directories
  // The parent's key is the name's own without its last component.
  const bool parentKept = comps.size() > 1 && cache_->Get(key.substr(0, key.rfind('\0')), &e) && e.found;
  if (!(parentKept && unlooked != nullptr)) written = comps;
  if (parentKept) {
    std::copy(e.comps.begin(), e.comps.end(), comps.begin());
    path = std::move(e.hostPath);
    start = comps.size() - 1;
    if (unlooked != nullptr) {
      comps.back() = Cp437HostName(comps.back());
      out->hostPath = FsJoin(path, {comps.back()});
      out->comps = std::move(comps);
      *unlooked = true;
      return true;
    }
  }
  // Walk down, matching each existing component without regard to case. Each
  // component costs one lstat (and a stat only when it is a symbolic link);
  // the stat of the deepest directory looked in, taken before the lookup,
  // is what a cached result is checked against. Each directory found on the
  // way is kept too, checked against the directory it was found in.
  std::string lookedIn;  // the deepest directory a component was looked up in
  struct stat dirSt {
  }, lookedInSt{};
  bool parentExists = stat(path.c_str(), &dirSt) == 0 && S_ISDIR(dirSt.st_mode);
  bool lastFound = false;
  for (size_t k = start; k < comps.size(); ++k) {
    std::string& c = comps[k];
    struct stat st {};
    std::string found;
    if (parentExists) {
      lookedIn = path;
      lookedInSt = dirSt;
      found = FsLookup(path, c, &st);
    }
    lastFound = !found.empty();
    if (found.empty()) {
      parentExists = false;
      c = Cp437HostName(c);  // a new name is made in UTF-8
    } else {
      c = found;
    }
    path = FsJoin(path, {c});
    if (parentExists) {
      if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) st.st_mode = 0;
      parentExists = S_ISDIR(st.st_mode);
      dirSt = st;
      if (parentExists && k + 1 < comps.size()) {
        const std::vector<std::string> prefix(comps.begin(), comps.begin() + long(k) + 1);
        const std::vector<std::string> prefixKey(written.begin(), written.begin() + long(k) + 1);
        cache_->Keep(FsCacheKey(out->base, prefixKey), ResolveCache::Entry{prefix, path, {}, true}, lookedIn,
                     lookedInSt);
      }
    }
  }
  out->comps = std::move(comps);
  out->hostPath = path;
  cache_->Keep(key, ResolveCache::Entry{out->comps, out->hostPath, {}, lastFound}, lookedIn, lookedInSt);
  return true;
}

void DosFs::ForgetResolved(std::string_view name) const {
  Located loc;
  std::vector<std::string> comps;
  if (!Place(name, &loc, &comps)) return;
  std::lock_guard<std::mutex> hold(cache_->lock);
  cache_->entries.erase(FsCacheKey(loc.base, comps));
  if (comps.size() > 1) comps.pop_back();
  cache_->entries.erase(FsCacheKey(loc.base, comps));  // and its directory's
}

DosResolved DosFs::Resolve(std::string_view name) const {
  DosResolved r;
  Located loc;
  if (!Locate(name, &loc, &r.fromCache, &r.knownMissing)) {
    r.error = lastError_;
    return r;
  }
  r.ok = true;
  r.hostPath = std::move(loc.hostPath);
  return r;
}

DosResolved DosFs::ResolveToOpen(std::string_view name) const {
  DosResolved r;
  Located loc;
  if (!Locate(name, &loc, &r.fromCache, &r.knownMissing, &r.unlooked)) {
    r.error = lastError_;
    return r;
  }
  r.ok = true;
  r.hostPath = std::move(loc.hostPath);
  return r;
}

DosResolved DosFs::ResolveIn(const std::string& hostDir, std::string_view name, bool asWritten) const {
  DosResolved r;
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("\\/\0", 3)) != name.npos) {
    r.error = "Not a single name";
    return r;
  }
  const std::string c(name);
  if (asWritten) {
    r.ok = r.unlooked = true;
    r.hostPath = FsJoin(hostDir, {Cp437HostName(c)});
    return r;
  }
  struct stat st;
  const std::string found = FsLookup(hostDir, c, &st);
  r.ok = true;
  r.hostPath = FsJoin(hostDir, {found.empty() ? Cp437HostName(c) : found});
  return r;
}

std::string DosFs::CurrentDir(char drive) const {
  char d = FsUpper(drive);
  if (d < 'A' || d > 'Z') return "\\";
  return currentDirs_[d - 'A'];
}

std::string DosFs::CurrentDosPath() const {
  if (currentDrive_ == 0) return hostCwd_;
  return std::string(1, currentDrive_) + ":" + currentDirs_[currentDrive_ - 'A'];
}

std::string DosFs::CurrentHostDir() const { return hostCwd_; }

// Makes hostDir the process's working directory and the current host directory.
bool DosFs::EnterHostDir(const std::string& hostDir) {
  if (chdir(hostDir.c_str()) != 0) {
    lastError_ = "Cannot change to " + hostDir + ": " + std::strerror(errno);
    return false;
  }
  hostCwd_ = hostDir;
  return true;
}

bool DosFs::ChangeDrive(char drive) {
  char d = FsUpper(drive);
  if (d < 'A' || d > 'Z' || map_.roots[d - 'A'].empty()) {
    lastError_ = std::string("Drive ") + (d >= 'A' && d <= 'Z' ? d : '?') + ": is not mapped (set QUILON_DRIVES)";
    return false;
  }
  Located loc;
  std::string dos = std::string(1, d) + ":";
  if (!Locate(dos, &loc)) return false;
  if (!FsIsDir(loc.hostPath) || !EnterHostDir(loc.hostPath)) {
    // The remembered directory is gone: fall back to the drive's root.
    currentDirs_[d - 'A'] = "\\";
    if (!EnterHostDir(map_.roots[d - 'A'])) return false;
  }
  currentDrive_ = d;
  return true;
}

bool DosFs::ChangeDir(std::string_view name) {
  Located loc;
  if (!Locate(name, &loc)) return false;
  if (!FsIsDir(loc.hostPath)) {
    lastError_ = "Invalid directory: " + std::string(name);
    return false;
  }
  char drive = loc.drive;
  std::vector<std::string> comps = loc.comps;
  if (drive == 0 && !MatchDrive(loc.hostPath, &drive, &comps)) {
    // A host directory under no mapped root: no drive is current any more.
    if (!EnterHostDir(loc.hostPath)) return false;
    currentDrive_ = 0;
    return true;
  }
  const std::string dir = FsDosDir(comps);
  if (loc.drive == 0 || drive == currentDrive_) {
    if (!EnterHostDir(loc.hostPath)) return false;
    currentDrive_ = drive;
  }
  currentDirs_[drive - 'A'] = dir;
  return true;
}

bool DosFs::MakeDir(std::string_view name) {
  Located loc;
  if (!Locate(name, &loc)) return false;
  if (!MakeDirectoryOwned(loc.hostPath, 0777)) {
    lastError_ = "Cannot make directory " + std::string(name) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool DosFs::MakeDirs(std::string_view name) {
  Located loc;
  if (!Locate(name, &loc)) return false;
  std::string path = loc.base;
  for (const auto& c : loc.comps) {
    path = FsJoin(path, {c});
    if (FsIsDir(path)) continue;
    if (!MakeDirectoryOwned(path, 0777) && !(errno == EEXIST && FsIsDir(path))) {
      lastError_ = "Cannot make directory " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool DosFs::Exists(std::string_view name) const {
  Located loc;
  struct stat st;
  return Locate(name, &loc) && stat(loc.hostPath.c_str(), &st) == 0;
}

bool DosFs::IsDirectory(std::string_view name) const {
  Located loc;
  return Locate(name, &loc) && FsIsDir(loc.hostPath);
}

int64_t DosFs::FileSize(std::string_view name) const {
  Located loc;
  struct stat st;
  if (!Locate(name, &loc) || stat(loc.hostPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

bool DosFs::Delete(std::string_view name) {
  Located loc;
  if (!Locate(name, &loc)) return false;
  struct stat st;
  // Files and links only: a directory, device or FIFO is not a DOS file.
  if (lstat(loc.hostPath.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    lastError_ = "File not found: " + std::string(name);
    return false;
  }
  if (unlink(loc.hostPath.c_str()) != 0) {
    lastError_ = "Cannot delete " + std::string(name) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<DosFindEntry> DosFs::Find(std::string_view pattern) const {
  std::vector<DosFindEntry> found;
  auto [dirPart, filePart] = DosSplitName(pattern);
  if (filePart.empty()) return found;
  Located loc;
  if (!Locate(dirPart.empty() ? "." : std::string_view(dirPart), &loc)) return found;
  DIR* d = opendir(loc.hostPath.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !DosWildcardMatch(filePart, n)) continue;
    DosFindEntry entry;
    entry.name = n;
    entry.hostPath = FsJoin(loc.hostPath, {entry.name});
    struct stat st;
    if (stat(entry.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entry.size = st.st_size;
    struct tm tm;
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    entry.year = tm.tm_year + 1900;
    entry.month = tm.tm_mon + 1;
    entry.day = tm.tm_mday;
    entry.hour = tm.tm_hour;
    entry.minute = tm.tm_min;
    entry.second = tm.tm_sec;
    found.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(found.begin(), found.end(), [](const DosFindEntry& a, const DosFindEntry& b) { return a.name < b.name; });
  return found;
}

int DosFs::DeleteMatching(std::string_view pattern) {
  int count = 0;
  for (const auto& e : Find(pattern)) {
    if (unlink(e.hostPath.c_str()) == 0)
      ++count;
    else
      lastError_ = "Cannot delete " + e.hostPath + ": " + std::strerror(errno);
  }
  return count;
}

void SetDirListingForTest(DirListing listing) { g_dirListing = listing; }

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  size_t pd = pattern.rfind('.');
  if (pd == std::string_view::npos) return FsMatchPart(pattern, name);
  size_t nd = name.rfind('.');
  std::string_view nn = nd == std::string_view::npos ? name : name.substr(0, nd);
  std::string_view ne = nd == std::string_view::npos ? std::string_view() : name.substr(nd + 1);
  return FsMatchPart(pattern.substr(0, pd), nn) && FsMatchPart(pattern.substr(pd + 1), ne);
}

std::pair<std::string, std::string> DosSplitName(std::string_view name) {
  size_t cut = name.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    if (DosFs::IsDosName(name)) return {std::string(name.substr(0, 2)), std::string(name.substr(2))};
    return {std::string(), std::string(name)};
  }
  std::string_view dir = name.substr(0, cut);
  // Keep the root separator ("\", "C:\", "/") so the directory still names the root.
  bool root = dir.empty() || (dir.size() == 2 && DosFs::IsDosName(dir));
  return {std::string(root ? name.substr(0, cut + 1) : dir), std::string(name.substr(cut + 1))};
}

// The DOS name followed by its host path in parentheses.
std::string DosNameWithHost(const DosFs& fs, std::string_view name) {
  if (!DosFs::IsDosName(name) && !name.empty() && name[0] == '/') return std::string(name);
  DosResolved r = fs.Resolve(name);
  return r.ok ? std::string(name) + " (" + r.hostPath + ")" : std::string(name);
}

bool DosSameName(std::string_view a, std::string_view b) {
  const std::string ha = Cp437HostName(std::string(a)), hb = Cp437HostName(std::string(b));
  return FsEqualFold(a, b) || FsEqualFold(ha, b) || FsEqualFold(a, hb) || FsEqualFold(ha, hb);
}

std::string StartDirectory(std::string* error) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf)) return buf;
  const int err = errno;
  if (error)
    *error = std::string("the current directory cannot be found (") + std::strerror(err) +
             (err == ENOENT ? "; it was removed" : "") + "): change to the door's directory and start again";
  return {};
}

// The reason an open fails, by resolving the name and asking the kernel.
std::string DosOpenProblem(const DosFs& fs, std::string_view name, bool forWrite) {
  DosResolved r = fs.Resolve(name);
  if (!r.ok) return r.error;
  struct stat st {};
  if (stat(r.hostPath.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (access(r.hostPath.c_str(), forWrite ? R_OK | W_OK : R_OK) != 0) return std::strerror(errno);
  return {};
}

}  // namespace qln
