// config_io.cpp - the configuration file on disk: loading and saving it whole.
#include "common/config.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/replace.h"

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
    r.error = "configuration file " + DosNameWithHost(fs, name) + " not found";
    return r;
  }
  std::string bytes;
  if (!DosFile::ReadWhole(fs, name, &bytes)) {
    ConfigLoad r;
    r.unreadable = true;
    const std::string why = DosOpenProblem(fs, name);
    r.error = "cannot read the configuration file " + DosNameWithHost(fs, name) + (why.empty() ? "" : ": " + why);
    return r;
  }
  ConfigLoad r = ParseConfig(bytes, reader, cfg);
  if (!r.ok) r.error = std::string(name) + ": " + r.error;
  return r;
}

// The new text replaces the old file only when it is written whole, so a full
// disk never leaves half a configuration; the file keeps its owner, group, mode
// and hard links, so the door's user can still read it after a root sysop saved.
bool SaveConfig(const DosFs& fs, std::string_view name, const DoorConfig& cfg, const std::array<int, 1024>& translation,
                int conferenceCount, std::string* error) {
  DosResolved where = fs.Resolve(name);
  if (!where.ok) {
    if (error) *error = where.error;
    return false;
  }
  return ReplaceFile(where.hostPath, FormatConfig(cfg, translation, conferenceCount), error);
}

}  // namespace qln
