// stubs.cpp - placeholders until the real code lands; delete each one you implement.
#include "common/config.h"

namespace qln {

ConfigLoad LoadConfig(const DosFs&, std::string_view, ConfigReader, DoorConfig*) { return {}; }
ConfigLoad ParseConfig(std::string_view, ConfigReader, DoorConfig*) { return {}; }
bool SaveConfig(const DosFs&, std::string_view, const DoorConfig&, const std::array<int, 1024>&, int,
                std::string*) { return false; }
std::string FormatConfig(const DoorConfig&, const std::array<int, 1024>&, int) { return {}; }
std::array<int, 1024> TranslationTable(const DoorConfig&) { std::array<int, 1024> t; t.fill(-1); return t; }

}  // namespace qln
