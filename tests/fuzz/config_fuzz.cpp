// config_fuzz.cpp - the door's configuration reader and the editor's writer.
//
// Input: a configuration file. Both readers take it as it is. For the round
// trip its control characters other than the line ends are left out first (the
// editor's load drops them from its values; no key types them); what the
// editor read is then written as the editor saves it. Properties: what is written reads back
// complete with the door's reader, and with the editor's reader gives the same
// values again (the translation table whenever a network id is set); the door
// reads each value as the editor does (an item line's first value only).
#include <cstdint>
#include <string>

#include "common/config.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char* kTarget = "config";

// The values of two configurations that must agree, by name; empty when they
// do. byDoor: b is the door's reading, which takes an item line's first value
// only (up to a blank or a comma).
std::string Difference(const qln::DoorConfig& a, const qln::DoorConfig& b, bool byDoor = false) {
  const std::pair<const char*, std::string qln::DoorConfig::*> fields[] = {
      {"BbsNetId", &qln::DoorConfig::BbsNetId},
      {"BbsLocation", &qln::DoorConfig::BbsLocation},
      {"BbsPhone", &qln::DoorConfig::BbsPhone},
      {"BbsName", &qln::DoorConfig::BbsName},
      {"SysopName", &qln::DoorConfig::SysopName},
      {"NodeDir", &qln::DoorConfig::NodeDir},
      {"BbsDir", &qln::DoorConfig::BbsDir},
      {"WorkDir", &qln::DoorConfig::WorkDir},
      {"SwapOnShell", &qln::DoorConfig::SwapOnShell},
      {"QwkePackets", &qln::DoorConfig::QwkePackets},
      {"Reserved2", &qln::DoorConfig::Reserved2},
      {"NewFilesScan", &qln::DoorConfig::NewFilesScan},
      {"ProtocolDataFile", &qln::DoorConfig::ProtocolDataFile},
      {"UpdateMailWaiting", &qln::DoorConfig::UpdateMailWaiting},
      {"HelloFile", &qln::DoorConfig::HelloFile},
      {"NewsFile", &qln::DoorConfig::NewsFile},
      {"GoodbyeFile", &qln::DoorConfig::GoodbyeFile},
      {"NodeNumber", &qln::DoorConfig::NodeNumber},
      {"MaxMessages300", &qln::DoorConfig::MaxMessages300},
      {"MaxMessages1200", &qln::DoorConfig::MaxMessages1200},
      {"MaxMessages2400", &qln::DoorConfig::MaxMessages2400},
      {"MaxMessages4800", &qln::DoorConfig::MaxMessages4800},
      {"MaxMessages9600", &qln::DoorConfig::MaxMessages9600},
      {"MaxMessages12000", &qln::DoorConfig::MaxMessages12000},
      {"RepDir", &qln::DoorConfig::RepDir},
      {"QwkDir", &qln::DoorConfig::QwkDir},
      {"SysopTagline", &qln::DoorConfig::SysopTagline},
      {"HubTagline", &qln::DoorConfig::HubTagline},
      {"SerialPortBase", &qln::DoorConfig::SerialPortBase},
      {"SerialPortIrq", &qln::DoorConfig::SerialPortIrq},
      {"CrcDupCheck", &qln::DoorConfig::CrcDupCheck},
      {"NetworkNetId", &qln::DoorConfig::NetworkNetId},
      {"HubName", &qln::DoorConfig::HubName},
  };
  for (const auto& [name, field] : fields) {
    // An item line (18-24) cannot carry a value that begins with a quote: the
    // quote opens a quoted item there. Such values are compared without it.
    const bool item = field == &qln::DoorConfig::NodeNumber || std::string_view(name).rfind("MaxMessages", 0) == 0;
    if (item && (a.*field).find('"') != std::string::npos) continue;
    if (item && byDoor && (a.*field).find_first_of(" ,") != std::string::npos) continue;
    if (a.*field != b.*field) return std::string(name) + " '" + a.*field + "' became '" + b.*field + "'";
  }
  if (a.archivers.size() != b.archivers.size()) return "the number of archivers";
  for (size_t i = 0; i < a.archivers.size(); ++i) {
    const auto& x = a.archivers[i];
    const auto& y = b.archivers[i];
    if (x.ArchiverName != y.ArchiverName || x.ExtractCommand != y.ExtractCommand || x.MakeCommand != y.MakeCommand)
      return "archiver " + std::to_string(i + 1);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  const std::string_view input = fuzz::Bytes(data, size);
  DoorConfig door;
  ParseConfig(input, ConfigReader::Door, &door);
  DoorConfig raw;
  ParseConfig(input, ConfigReader::Editor, &raw);
  std::string typed;
  for (char ch : input)
    if (static_cast<uint8_t>(ch) >= 32 || ch == '\r' || ch == '\n') typed.push_back(ch);
  DoorConfig first;
  ParseConfig(typed, ConfigReader::Editor, &first);

  const std::string written = FormatConfig(first, TranslationTable(first), 1024);
  DoorConfig byDoor;
  const ConfigLoad doorLoad = ParseConfig(written, ConfigReader::Door, &byDoor);
  QLN_FUZZ_CHECK(kTarget, doorLoad.ok, "the door cannot read what the editor wrote: " + doorLoad.error);
  DoorConfig second;
  const ConfigLoad editorLoad = ParseConfig(written, ConfigReader::Editor, &second);
  QLN_FUZZ_CHECK(kTarget, editorLoad.ok, "the editor cannot read what it wrote: " + editorLoad.error);
  const std::string diff = Difference(first, second);
  QLN_FUZZ_CHECK(kTarget, diff.empty(), "saved and read back: " + diff);
  if (!TrimRight(first.NetworkNetId).empty())
    QLN_FUZZ_CHECK(kTarget, TranslationTable(first) == TranslationTable(second), "the translation table changed");
  // The door runs on the file the editor saved: it reads what the editor shows.
  const std::string doorDiff = Difference(second, byDoor, true);
  QLN_FUZZ_CHECK(kTarget, doorDiff.empty(), "the door reads the saved file otherwise than the editor: " + doorDiff);
  return 0;
}
