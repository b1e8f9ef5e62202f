// config.cpp - the configuration file's text: the two readers and the writer.
#include "common/config.h"

#include "common/text.h"

namespace qln {
namespace {

constexpr char kCtrlZ = 0x1A;

// A cursor over the file's bytes with the three ways of reading a line.
struct ConfigScanner {
  std::string_view bytes;
  size_t pos = 0;
  int line = 1;         // line number of the next read, for messages
  bool ranOut = false;  // a fixed line was asked for after the end

  // True at the physical end or at a Ctrl-Z where the next line would begin.
  bool AtEnd() const { return pos >= bytes.size() || bytes[pos] == kCtrlZ; }

  // Consumes a line end: CR with an optional LF, or a lone LF.
  bool EatLineEnd() {
    if (pos < bytes.size() && bytes[pos] == '\r') {
      ++pos;
      if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
      ++line;
      return true;
    }
    if (pos < bytes.size() && bytes[pos] == '\n') {
      ++pos;
      ++line;
      return true;
    }
    return false;
  }

  // A whole line: its bytes up to the line end.
  std::string WholeLine() {
    if (AtEnd()) {
      ranOut = true;
      return {};
    }
    size_t start = pos;
    while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
    std::string v(bytes.substr(start, pos - start));
    if (!EatLineEnd()) ++line;
    return v;
  }

  // One item; a number item also ends at a blank. Trailing blanks and one
  // comma (or the line end) after the value are consumed.
  std::string Item(bool number) {
    while (pos < bytes.size() && bytes[pos] == ' ') ++pos;
    std::string v;
    if (pos < bytes.size() && bytes[pos] == '"') {
      // A missing closing quote ends the value at the line end, not at the
      // next quote somewhere further down the file.
      size_t start = ++pos;
      while (pos < bytes.size() && bytes[pos] != '"' && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
      v.assign(bytes.substr(start, pos - start));
      if (pos < bytes.size() && bytes[pos] == '"') ++pos;
    } else {
      size_t start = pos;
      while (pos < bytes.size() && bytes[pos] != ',' && bytes[pos] != '\r' && bytes[pos] != '\n' &&
             !(number && bytes[pos] == ' '))
        ++pos;
      v.assign(bytes.substr(start, pos - start));
    }
    while (pos < bytes.size() && bytes[pos] == ' ') ++pos;
    if (pos < bytes.size() && bytes[pos] == ',')
      ++pos;
    else
      EatLineEnd();
    return v;
  }

  // Whether the cursor stands at the start of a line (the last item ended it).
  bool AtLineStart() const {
    return pos == 0 || pos >= bytes.size() || bytes[pos - 1] == '\n' || bytes[pos - 1] == '\r';
  }

  // Skips what is left of the current line; true when something was there.
  bool SkipRestOfLine() {
    bool any = false;
    while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') {
      if (bytes[pos] != ' ') any = true;
      ++pos;
    }
    if (!EatLineEnd()) ++line;
    return any;
  }
};

// An item line (18-25): the first item counts; anything after it on the same
// line is skipped with a warning so that the following lines stay in place.
std::string ItemLine(ConfigScanner& in, bool number, ConfigLoad& r) {
  if (in.AtEnd()) {
    in.ranOut = true;
    return {};
  }
  const int line = in.line;
  std::string v = in.Item(number);
  if (!in.AtLineStart()) {
    if (in.SkipRestOfLine()) r.warnings.push_back("line " + std::to_string(line) + ": only the first value is used");
  } else {
    in.line = line + 1;
  }
  return v;
}

// D:WORK -> D:\WORK (a backslash after the drive); an empty value becomes a
// lone backslash. Only a value that starts with a drive is repaired: the
// insertion would break any other name (\QWK, a host path /srv/qwk), and a
// repaired value reads back the same.
std::string RepairWorkDir(const std::string& dir) {
  if (dir.empty()) return "\\";
  if (dir.size() < 2 || dir[1] != ':' || (dir.size() >= 3 && dir[2] == '\\')) return dir;
  return dir.substr(0, 2) + "\\" + dir.substr(2);
}

// The two numbers of one translation line; false when it holds fewer.
bool TranslationLine(std::string_view line, int64_t* mine, int64_t* host) {
  ConfigScanner in{line};
  std::string a = in.Item(true);
  std::string b = in.Item(true);
  if (a.empty() || b.empty()) return false;
  *mine = ParseNumber(a);
  *host = ParseNumber(b);
  return true;
}

}  // namespace

// Reads the lines in their order with the rules of the given program.
ConfigLoad ParseConfig(std::string_view bytes, ConfigReader reader, DoorConfig* cfg) {
  const bool door = reader == ConfigReader::Door;
  ConfigLoad r;
  *cfg = DoorConfig{};
  ConfigScanner in{bytes};

  std::string* const fixed[] = {&cfg->BbsNetId,         &cfg->BbsLocation,       &cfg->BbsPhone,  &cfg->BbsName,
                                &cfg->SysopName,        &cfg->NodeDir,           &cfg->BbsDir,    &cfg->WorkDir,
                                &cfg->SwapOnShell,      &cfg->QwkePackets,       &cfg->Reserved2, &cfg->NewFilesScan,
                                &cfg->ProtocolDataFile, &cfg->UpdateMailWaiting, &cfg->HelloFile, &cfg->NewsFile,
                                &cfg->GoodbyeFile};
  for (std::string* v : fixed) *v = in.WholeLine();
  cfg->SwapOnShell = UpperCase(cfg->SwapOnShell);
  // Line 10 held no setting before the QWKE default: a text other than Y or N
  // (an empty line is N) is read by its first letter, and said so.
  const std::string qwke = UpperCase(TrimRight(cfg->QwkePackets));
  if (!qwke.empty() && qwke != "Y" && qwke != "N")
    r.warnings.push_back("QWKE Packets for Callers who have not chosen (line 10): \"" + TrimRight(cfg->QwkePackets) +
                         "\" read as " + (QwkeDefaultOn(*cfg) ? "Y" : "N"));

  cfg->NodeNumber = ItemLine(in, door, r);
  for (std::string* v : {&cfg->MaxMessages300, &cfg->MaxMessages1200, &cfg->MaxMessages2400, &cfg->MaxMessages4800,
                         &cfg->MaxMessages9600, &cfg->MaxMessages12000})
    *v = ItemLine(in, false, r);

  int64_t n = ParseNumber(ItemLine(in, true, r));
  if (n < 0) {
    r.warnings.push_back("archiver count " + std::to_string(n) + " read as 0");
    n = 0;
  }
  if (n > kMaxArchivers)
    r.warnings.push_back("archiver count " + std::to_string(n) + ": only the first " + std::to_string(kMaxArchivers) +
                         " archivers are used");
  bool stopped = false;  // the editor met an empty name
  for (int64_t i = 0; i < n && !in.ranOut; ++i) {
    ArchiverDef a;
    a.ArchiverName = in.WholeLine();
    a.ExtractCommand = in.WholeLine();
    a.MakeCommand = in.WholeLine();
    if (!door && !stopped && TrimRight(a.ArchiverName).empty()) {
      stopped = true;
      if (i + 1 < n)
        r.warnings.push_back("archiver " + std::to_string(i + 1) +
                             " has no name: it and the archivers after it are dropped");
    }
    if (!stopped && i < kMaxArchivers) cfg->archivers.push_back(std::move(a));
  }

  for (std::string* v : {&cfg->RepDir, &cfg->QwkDir, &cfg->SysopTagline, &cfg->HubTagline, &cfg->SerialPortBase,
                         &cfg->SerialPortIrq, &cfg->CrcDupCheck})
    *v = in.WholeLine();
  const bool complete = !in.ranOut;

  if (complete && !in.AtEnd()) {
    cfg->NetworkNetId = in.WholeLine();
    cfg->HubName = in.WholeLine();
    in.ranOut = false;  // B2 may be missing; it is optional like B1
    if (!door || !TrimRight(cfg->NetworkNetId).empty()) {
      while (!in.AtEnd()) {
        const int line = in.line;
        std::string text = in.WholeLine();
        if (TrimRight(text).empty()) continue;
        int64_t mine = 0, host = 0;
        if (!TranslationLine(text, &mine, &host)) {
          r.warnings.push_back("line " + std::to_string(line) + ": a translation needs two numbers");
          continue;
        }
        if (mine < 0 || mine >= kTranslationSize) {
          r.warnings.push_back("line " + std::to_string(line) + ": conference numbers must lie in 0 to " +
                               std::to_string(kTranslationSize - 1) + "; the translation is dropped");
          continue;
        }
        if (host < 0 || host > kMaxHostConference) {
          r.warnings.push_back("line " + std::to_string(line) + ": the hub's conference numbers must lie in 0 to " +
                               std::to_string(kMaxHostConference) + "; the translation is dropped");
          continue;
        }
        cfg->translation.emplace_back(int(mine), int(host));
      }
    }
  }

  cfg->WorkDir = RepairWorkDir(cfg->WorkDir);
  const size_t cut = door ? 58 : 54;
  if (cfg->SysopTagline.size() > cut) cfg->SysopTagline.resize(cut);
  if (cfg->HubTagline.size() > cut) cfg->HubTagline.resize(cut);

  if (!complete) {
    r.ok = false;
    r.error = "the configuration file ends early (at line " + std::to_string(in.line) +
              "); it must hold lines 1 to 25, the archiver lines and seven more lines";
  } else {
    r.ok = true;
  }
  return r;
}

bool QwkeDefaultOn(const DoorConfig& cfg) { return UpperCase(cfg.QwkePackets).substr(0, 1) == "Y"; }

// The 1024-entry table from the pairs; later pairs win.
std::array<int, 1024> TranslationTable(const DoorConfig& cfg) {
  std::array<int, 1024> t;
  t.fill(-1);
  for (const auto& [mine, host] : cfg.translation)
    if (mine >= 0 && mine < kTranslationSize) t[mine] = host;
  return t;
}

namespace {

// The text of an item line (18-24) that reads back as the value: a value that
// holds a comma or begins with a blank (a quoted item in the file it came
// from) is written in quotes again.
std::string ItemLineText(const std::string& v) {
  const bool plain = v.find(',') == std::string::npos && (v.empty() || v[0] != ' ');
  if (plain || v.find('"') != std::string::npos) return v;
  return "\"" + v + "\"";
}

}  // namespace

// The file's text as the editor writes it.
std::string FormatConfig(const DoorConfig& cfg, const std::array<int, 1024>& translation, int conferenceCount) {
  std::string out;
  auto line = [&out](std::string_view v) {
    out.append(v);
    out.append("\r\n");
  };
  for (const std::string* v :
       {&cfg.BbsNetId, &cfg.BbsLocation, &cfg.BbsPhone, &cfg.BbsName, &cfg.SysopName, &cfg.NodeDir, &cfg.BbsDir,
        &cfg.WorkDir, &cfg.SwapOnShell, &cfg.QwkePackets, &cfg.Reserved2, &cfg.NewFilesScan, &cfg.ProtocolDataFile,
        &cfg.UpdateMailWaiting, &cfg.HelloFile, &cfg.NewsFile, &cfg.GoodbyeFile})
    line(*v);
  for (const std::string* v : {&cfg.NodeNumber, &cfg.MaxMessages300, &cfg.MaxMessages1200, &cfg.MaxMessages2400,
                               &cfg.MaxMessages4800, &cfg.MaxMessages9600, &cfg.MaxMessages12000})
    line(ItemLineText(*v));
  size_t n = 0;
  while (n < cfg.archivers.size() && n < size_t(kMaxArchivers) && !TrimRight(cfg.archivers[n].ArchiverName).empty())
    ++n;
  line(SignedTextBlank(int64_t(n)));
  for (size_t i = 0; i < n; ++i) {
    line(cfg.archivers[i].ArchiverName);
    line(cfg.archivers[i].ExtractCommand);
    line(cfg.archivers[i].MakeCommand);
  }
  for (const std::string* v : {&cfg.RepDir, &cfg.QwkDir, &cfg.SysopTagline, &cfg.HubTagline, &cfg.SerialPortBase,
                               &cfg.SerialPortIrq, &cfg.CrcDupCheck, &cfg.NetworkNetId, &cfg.HubName})
    line(*v);
  if (!TrimRight(cfg.NetworkNetId).empty()) {
    const int count = conferenceCount < kTranslationSize ? conferenceCount : kTranslationSize;
    for (int c = 0; c < count; ++c)
      if (translation[c] != -1) line(SignedTextBlank(c) + "," + SignedTextBlank(translation[c]));
  }
  return out;
}

}  // namespace qln
