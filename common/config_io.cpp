// config_io.cpp - the configuration file on disk: loading and saving it whole.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/config.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

ConfigLoad LoadConfig(const DosFs& fs, std::string_view name, ConfigReader reader, DoorConfig* cfg) {
  *cfg = DoorConfig{};
  DosResolved where = fs.Resolve(name);
  if (!where.ok) {
    // A name on a drive the map does not hold: say so, not "not found".
    ConfigLoad r;
    r.unreadable = true;
    r.error = "configuration file " + std::string(name) + ": " + where.error;
    return r;
  }
  if (!fs.Exists(name)) {
    ConfigLoad r;
    r.missing = true;
    r.error = "configuration file " + std::string(name) + " not found";
    return r;
  }
  std::string bytes;
  if (!DosFile::ReadWhole(fs, name, &bytes)) {
    ConfigLoad r;
    r.unreadable = true;
    r.error = "cannot read the configuration file " + std::string(name);
    return r;
  }
  ConfigLoad r = ParseConfig(bytes, reader, cfg);
  if (!r.ok) r.error = std::string(name) + ": " + r.error;
  return r;
}

// The new text goes to a side file first and replaces the old file only when
// it is written whole, so a full disk never leaves a half configuration.
bool SaveConfig(const DosFs& fs, std::string_view name, const DoorConfig& cfg,
                const std::array<int, 1024>& translation, int conferenceCount, std::string* error) {
  DosResolved where = fs.Resolve(name);
  if (!where.ok) {
    if (error) *error = where.error;
    return false;
  }
  const std::string text = FormatConfig(cfg, translation, conferenceCount);
  // A file reached through a symbolic link is replaced where it lives, so the
  // link (and whoever reads the file under its other name) sees the new text;
  // the new file keeps the old one's permission bits.
  std::string target = where.hostPath;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(target.c_str(), real)) target = real;
  }
  const bool existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const std::string side = target + ".new";
  {
    DosFile f;
    if (!f.OpenHost(side, DosOpenMode::Create) || (existed && ::fchmod(f.Fd(), st.st_mode & 07777) != 0) ||
        !f.Write(text) || ::fsync(f.Fd()) != 0) {
      if (error) *error = "cannot write " + side + (f.Error().empty() ? "" : ": " + f.Error());
      f.Close();
      ::unlink(side.c_str());
      return false;
    }
  }
  if (std::rename(side.c_str(), target.c_str()) != 0) {
    if (error) *error = "cannot replace " + target;
    ::unlink(side.c_str());
    return false;
  }
  return true;
}

}  // namespace qln
