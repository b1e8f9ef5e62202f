// bbsconfig.h - the BBS's conference, node and protocol configuration as the door holds it.
//
// Read once at start-up (node configuration, protocol file, conference file,
// security file, network pointer file); LoadConferenceRecord is called by
// whoever needs a conference's data and leaves its values here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/conffile.h"
#include "common/msgbase.h"

namespace qln {

struct Door;

struct ProtocolDef {
  char Letter = 0;             // upper case
  int Kind = 0;                // 0: the door appends the packet path; 1: bidirectional; other: as written
  std::string Name;            // up to 55
  std::string SendCommand;     // up to 63
  std::string ReceiveCommand;  // up to 63
};

struct BbsState {
  ConferenceFile conferenceFile;          // open for the session
  int16_t ConferenceCount = 0;            // N
  std::vector<int16_t> RequiredSecurity;  // per conference (security file)
  std::vector<bool> OpenToAll;            // per conference (security file: a non-zero word)
  // Loaded with conference 0's record (the import reads conference records itself).
  std::vector<std::string> DirectoryList;  // 96-byte entries
  std::vector<std::string> BulletinList;   // 30-byte paths, trailing blanks removed
  std::string UploadListing;
  uint8_t UploadListingSecurity = 0;
  // The conference loaded last.
  int16_t loadedConference = -1;
  ConferenceRecord conf;
  // The base header read last by ReadBaseHeader(Door&, c) (high and low message numbers).
  BaseHeader base;
  // Node configuration.
  std::string CallerLogPath;
  std::string UserIndexDir;  // ends with a backslash
  std::string PortName;      // "COM2"
  // Protocols.
  std::vector<ProtocolDef> Protocols;
  int CurrentProtocol = 0;  // 1-based index into Protocols, 0 = none
  char ProtocolLetter = 0;  // 0 = none
};

// What the door takes from the node configuration "srconfig".
struct NodeConfigValues {
  int16_t NodeNumber = 0;
  std::string PortName;  // "COM2"
  std::string CallerLogPath;
  std::string UserIndexDir;  // ends with a backslash
};

std::vector<ProtocolDef> ParseProtocolFile(std::string_view bytes);
NodeConfigValues ParseNodeConfig(std::string_view bytes);
void LoadNodeConfiguration(Door& d);  // protocol file, then srconfig
void LoadConferenceFile(Door& d);     // N, security file, network pointers
void LoadConferenceRecord(Door& d, int c);
void SaveNetworkPointers(Door& d);
void SelectProtocol(Door& d, char letter);  // empty (0) keeps the current one
const ProtocolDef* CurrentProtocolDef(const Door& d);

}  // namespace qln
