// bbsconfig.cpp - BbsState: the node configuration, the protocol file, the
// conference file with its security file, and the network pointer file.
#include "door/bbsdata/bbsconfig.h"

#include <algorithm>

#include "common/text.h"
#include "door/door.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

// Error-log location of the network pointer file (next to the message base's 21).

// Reads the BBS's text files as whole lines and comma-separated items.
struct BbsTextReader {
  std::string_view text;
  size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }

  // The bytes up to CR (an LF right after it is consumed) or a lone LF.
  std::string Line() {
    size_t start = pos;
    while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') ++pos;
    std::string line(text.substr(start, pos - start));
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return line;
  }

  // One item: blanks skipped; a quoted text, or up to a comma or line end
  // (a blank too for a number); then blanks and one comma or line end consumed.
  std::string Item(bool number) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::string v;
    if (pos < text.size() && text[pos] == '"') {
      size_t end = text.find('"', pos + 1);
      if (end == std::string_view::npos) end = text.size();
      v = std::string(text.substr(pos + 1, end - pos - 1));
      pos = std::min(text.size(), end + 1);
    } else {
      size_t start = pos;
      while (pos < text.size() && text[pos] != ',' && text[pos] != '\r' && text[pos] != '\n' &&
             !(number && text[pos] == ' '))
        ++pos;
      v = std::string(text.substr(start, pos - start));
    }
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
    } else {
      if (pos < text.size() && text[pos] == '\r') ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return v;
  }
};

// NodeDir + "\" + name.
std::string InNodeDir(const Door& d, std::string_view name) { return d.cfg.NodeDir + "\\" + std::string(name); }

// The network pointer file: HomeDir + "\" + PacketName + ".PTR".
std::string NetworkPointerFile(const Door& d) { return d.s.HomeDir + "\\" + d.s.PacketName + ".PTR"; }

// Loads a list file of fixed-size entries (missing or empty: no entries).
std::vector<std::string> LoadListFile(const DosFs& fs, const std::string& name, size_t entry, bool trim) {
  std::vector<std::string> out;
  std::string bytes;
  if (name.empty() || !DosFile::ReadWhole(fs, name, &bytes)) return out;
  for (size_t at = 0; at + entry <= bytes.size(); at += entry) {
    std::string_view e(bytes.data() + at, entry);
    out.push_back(trim ? TrimRightBlankNul(e) : std::string(e));
  }
  return out;
}

}  // namespace

// The protocol definitions of a protocol file's bytes.
std::vector<ProtocolDef> ParseProtocolFile(std::string_view bytes) {
  std::vector<ProtocolDef> out;
  BbsTextReader rd{bytes};
  int64_t count = ParseNumber(rd.Item(true));
  for (int64_t i = 0; i < count && !rd.AtEnd(); ++i) {
    std::string first = rd.Line();
    ProtocolDef p;
    p.Letter = first.empty() ? 0 : UpperChar(first[0]);
    p.Kind = first.size() >= 4 ? int(ParseNumber(first.substr(3, 1))) : 0;
    p.Name = first.size() > 4 ? first.substr(4, 55) : std::string();
    p.SendCommand = rd.Line().substr(0, 63);
    p.ReceiveCommand = rd.Line().substr(0, 63);
    out.push_back(std::move(p));
  }
  return out;
}

// The values the door takes from srconfig's bytes.
NodeConfigValues ParseNodeConfig(std::string_view bytes) {
  NodeConfigValues v;
  BbsTextReader rd{bytes};
  rd.Line();
  rd.Line();
  rd.Item(false);                               // text, ignored
  v.NodeNumber = ParseNumber16(rd.Item(true));  // the node number
  rd.Item(false);
  rd.Item(true);
  rd.Item(true);  // kept by the BBS, not used here
  rd.Item(true);
  v.PortName = TrimRight(rd.Item(false));
  std::string line;
  for (int i = 0; i < 86; ++i) line = rd.Line();
  v.CallerLogPath = TrimRight(line);
  for (int i = 0; i < 40; ++i) line = rd.Line();
  v.UserIndexDir = TrimRight(line);
  return v;
}

// Reads the protocol file, then srconfig. A protocol file that cannot be read
// leaves the caller no protocol: the sysop hears of it on the console, stderr
// and the error log.
void LoadNodeConfiguration(Door& d) {
  d.bbs.Protocols.clear();
  std::string bytes;
  const std::string protocolFile = TrimRight(d.cfg.ProtocolDataFile);
  if (protocolFile.empty()) {
    StartUpNote(d, "No protocol file is configured; callers cannot transfer packets.", true);
  } else if (DosFile::ReadWhole(*d.pf.fs, protocolFile, &bytes)) {
    d.bbs.Protocols = ParseProtocolFile(bytes);
  } else {
    std::string why = DosOpenProblem(*d.pf.fs, protocolFile);
    if (why.empty()) why = "read error";
    const std::string named = DosNameWithHost(*d.pf.fs, protocolFile);
    LogError(d, d.pf.fs->Exists(protocolFile) ? logerr::kReadFailed : logerr::kFileNotFound, logloc::kProtocolFile,
             named + ": " + why);
    StartUpNote(d, "The protocol file " + named + " cannot be read: " + why + "; callers cannot transfer packets.",
                true);
  }

  bytes.clear();
  if (!DosFile::ReadWhole(*d.pf.fs, InNodeDir(d, "srconfig"), &bytes)) return;
  NodeConfigValues v = ParseNodeConfig(bytes);
  d.s.NodeNumber = v.NodeNumber;
  d.bbs.PortName = v.PortName;
  d.bbs.CallerLogPath = v.CallerLogPath;
  d.bbs.UserIndexDir = v.UserIndexDir;
  if (d.s.ConnectSpeedText != "Local" && !d.bbs.PortName.empty())
    d.s.ComPort = ParseNumber16(d.bbs.PortName.substr(d.bbs.PortName.size() - 1));
}

// Opens the conference file for the session; security file; network pointers.
void LoadConferenceFile(Door& d) {
  d.bbs.conferenceFile.Open(*d.pf.fs, InNodeDir(d, "qlconf.@@@"));
  int n = d.bbs.conferenceFile.Count();
  // The per-conference tables hold conferences 0 to 1023.
  if (n > kMaxConferences)
    d.logs.doorLogNotes.push_back("The conference file holds " + std::to_string(n) +
                                  " conferences; the door takes 0 to " + std::to_string(kMaxConferences - 1) +
                                  " and leaves out " + std::to_string(kMaxConferences) +
                                  (n - 1 > kMaxConferences ? " to " + std::to_string(n - 1) : std::string()));
  d.bbs.ConferenceCount = int16_t(std::clamp(n, 0, kMaxConferences));
  n = d.bbs.ConferenceCount;
  d.bbs.RequiredSecurity.assign(kMaxConferences + 1, 0);
  d.bbs.OpenToAll.assign(kMaxConferences + 1, false);
  if (n == 0) return;

  DosFile sec;
  if (sec.Open(*d.pf.fs, InNodeDir(d, "qlconf.sec"), DosOpenMode::Read)) {
    std::string b = sec.ReadAt(0, int64_t(n) * 4);
    for (int c = 0; c < n && size_t(c) * 4 + 4 <= b.size(); ++c) {
      d.bbs.RequiredSecurity[c] = GetI16(b.data() + c * 4);
      d.bbs.OpenToAll[c] = GetI16(b.data() + c * 4 + 2) != 0;
    }
  }

  if (d.s.NetworkMode) {
    DosFile ptr;
    std::string b;
    if (ptr.Open(*d.pf.fs, NetworkPointerFile(d), DosOpenMode::OpenAlways))
      b = ptr.ReadAt(0, int64_t(n) * 4);
    else
      LogError(d, logerr::kFileNotFound, logloc::kNetworkPointers);  // the pointers start from 0
    for (int c = 0; c < n; ++c) {
      int32_t v = size_t(c) * 4 + 4 <= b.size() ? GetI32(b.data() + c * 4) : 0;
      d.t.NetworkPointers[c] = v;
      d.t.SavedLastReadPointers[c] = v;
    }
  }
}

// Reads conference c's record; conference 0's also loads the directory and bulletin lists.
void LoadConferenceRecord(Door& d, int c) {
  d.bbs.conferenceFile.Read(c, &d.bbs.conf);
  d.bbs.loadedConference = int16_t(c);
  d.bbs.UploadListingSecurity = d.bbs.conf.UploadListSecurity;
  if (c != 0) return;
  d.bbs.DirectoryList = LoadListFile(*d.pf.fs, d.bbs.conf.DirListFile, 96, false);
  d.bbs.BulletinList = LoadListFile(*d.pf.fs, d.bbs.conf.BulletinListFile, 30, true);
  d.bbs.UploadListing = d.bbs.conf.UploadListFile;
}

// Writes the N network pointers from the first byte of the pointer file.
void SaveNetworkPointers(Door& d) {
  if (!d.s.NetworkMode) return;
  std::string b;
  const int n = std::min<int>(d.bbs.ConferenceCount, kMaxConferences);
  for (int c = 0; c < n; ++c) b += U32Bytes(uint32_t(d.t.NetworkPointers[c]));
  DosFile ptr;
  // A failed write would send the hub everything again next time: the error log says so.
  if (!ptr.Open(*d.pf.fs, NetworkPointerFile(d), DosOpenMode::OpenAlways) || !ptr.WriteAt(0, b))
    LogError(d, logerr::kWriteFailed, logloc::kNetworkPointers);
}

// The first protocol whose letter equals the given one; 0 keeps the current one.
void SelectProtocol(Door& d, char letter) {
  if (letter == 0) return;
  letter = UpperChar(letter);
  d.bbs.CurrentProtocol = 0;
  d.bbs.ProtocolLetter = 0;
  for (size_t i = 0; i < d.bbs.Protocols.size(); ++i) {
    if (d.bbs.Protocols[i].Letter != letter) continue;
    d.bbs.CurrentProtocol = int(i) + 1;
    d.bbs.ProtocolLetter = letter;
    return;
  }
}

// The current protocol, or nullptr when none is current.
const ProtocolDef* CurrentProtocolDef(const Door& d) {
  int i = d.bbs.CurrentProtocol;
  if (i < 1 || size_t(i) > d.bbs.Protocols.size()) return nullptr;
  return &d.bbs.Protocols[size_t(i) - 1];
}

}  // namespace qln
